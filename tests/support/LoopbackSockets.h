#pragma once

#include <cstddef>
#include <cstdint>

// TCP on 127.0.0.1 for the test servers, over the system's socket calls
// (posix/LoopbackSockets.cpp, win32/LoopbackSockets.cpp). Listening and
// accepted sockets are non-blocking and not inherited by child processes.
// Any thread; one socket is used by one thread at a time.

using LoopbackSocket = std::intptr_t;
inline constexpr LoopbackSocket kNoSocket = -1;

// A proxy configured for the user's session must not stand between the
// client under test and a server on 127.0.0.1: no_proxy is set when unset.
void KeepLoopbackOffProxies();
// A free TCP port on 127.0.0.1 at the time of the call.
std::uint16_t FreeLoopbackPort();
// A socket listening on a free port of 127.0.0.1, and that port; throws
// std::runtime_error naming who asked when none can be had.
LoopbackSocket ListenOnLoopback(int backlog, std::uint16_t& port, const char* who);
// True when something accepts connections on 127.0.0.1:port.
bool LoopbackPortAnswers(std::uint16_t port);
// A connection waiting on listener, or kNoSocket.
LoopbackSocket AcceptOnLoopback(LoopbackSocket listener);
// A connection to 127.0.0.1:port, made non-blocking once made; kNoSocket
// when refused.
LoopbackSocket ConnectToLoopback(std::uint16_t port);
// Sends small writes at once (no Nagle delay), as a relay must.
void SendWithoutDelay(LoopbackSocket socket);
// Whether the last send or receive on this thread failed only because the
// socket was not ready (or was interrupted): try again after a wait.
bool SocketWouldBlock();
// Waits up to milliseconds until socket can be read (or written): true then,
// false on time-out or when the socket failed.
bool WaitForSocket(LoopbackSocket socket, bool forWriting, int milliseconds);
// Waits up to milliseconds until one of count sockets has something to read,
// has been closed by its peer or failed; ready[i] says which. kNoSocket
// entries are left out.
void WaitForReading(const LoopbackSocket* sockets, bool* ready, std::size_t count, int milliseconds);
// The bytes sent or received, 0 when the peer closed (receiving), negative
// on failure. Sending never raises a signal.
std::int64_t SendOnSocket(LoopbackSocket socket, const char* data, std::size_t size);
std::int64_t ReceiveOnSocket(LoopbackSocket socket, char* buffer, std::size_t size);
void CloseSocket(LoopbackSocket socket);
