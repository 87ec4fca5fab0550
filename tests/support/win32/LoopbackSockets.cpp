/*
 * Loopback TCP helpers for tests, built on Winsock. Every socket comes from NewSocket, which
 * starts Winsock on first use, and is passed out as the opaque LoopbackSocket, with kNoSocket
 * standing for none. Listening, accepted and connected sockets are switched to non-blocking.
 * Callers therefore wait with WaitForReading or WaitForSocket before ReceiveOnSocket or
 * SendOnSocket, and treat SocketWouldBlock as a sign to try again. FreeLoopbackPort only reports a
 * port that the system picked, and closes its socket before returning.
 */
#include "support/LoopbackSockets.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// Winsock, started once for the process. Under Wine these are the host's
// sockets: a server here and nginx on the Linux side share 127.0.0.1.
namespace {

void StartWinsock()
{
    // A failed start is remembered as well, so each later call throws instead of calling
    // WSAStartup again.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("Winsock did not start");
}

// Port 0 lets bind choose any free port, which getsockname then reads back.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET Handle(LoopbackSocket socket)
{
    return static_cast<SOCKET>(socket);
}

SOCKET NewSocket()
{
    StartWinsock();
    // The sockets are made non-inheritable, so child processes started by tests do not hold them
    // open.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

void MakeNonBlocking(SOCKET socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

} // namespace

void KeepLoopbackOffProxies()
{
    // no_proxy is set only when neither spelling is already present, so an existing setting of
    // either kind stays as it is.
    if (std::getenv("no_proxy") == nullptr && std::getenv("NO_PROXY") == nullptr)
        _putenv_s("no_proxy", "127.0.0.1,localhost");
}

std::uint16_t FreeLoopbackPort()
{
    const SOCKET socket = NewSocket();
    auto address = Loopback(0);
    int length = sizeof address;
    // The steps short-circuit: bind, then getsockname to learn the port the system gave. The
    // socket is closed before any throw or return.
    const bool ok = socket != INVALID_SOCKET &&
                    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (socket != INVALID_SOCKET)
        ::closesocket(socket);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

LoopbackSocket ListenOnLoopback(int backlog, std::uint16_t& port, const char* who)
{
    const SOCKET socket = NewSocket();
    auto address = Loopback(0);
    int length = sizeof address;
    // Each step runs only if the one before worked. On any failure the socket is closed before the
    // throw, and the message names the caller through who.
    if (socket == INVALID_SOCKET || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, backlog) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
        throw std::runtime_error(std::string(who) + " cannot listen");
    }
    // The port goes out through the reference and the socket as the return value.
    MakeNonBlocking(socket);
    port = ntohs(address.sin_port);
    return static_cast<LoopbackSocket>(socket);
}

bool LoopbackPortAnswers(std::uint16_t port)
{
    const SOCKET socket = NewSocket();
    if (socket == INVALID_SOCKET)
        return false;
    const auto address = Loopback(port);
    // This is a blocking connect, so it is true only when something accepts on the port. The probe
    // socket is closed either way.
    const bool ok = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(socket);
    return ok;
}

LoopbackSocket AcceptOnLoopback(LoopbackSocket listener)
{
    // On a non-blocking listener this also gives kNoSocket when no connection is waiting, not only
    // on error.
    const SOCKET socket = ::accept(Handle(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return kNoSocket;
    MakeNonBlocking(socket);
    return static_cast<LoopbackSocket>(socket);
}

LoopbackSocket ConnectToLoopback(std::uint16_t port)
{
    const SOCKET socket = NewSocket();
    if (socket == INVALID_SOCKET)
        return kNoSocket;
    const auto address = Loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return kNoSocket;
    }
    MakeNonBlocking(socket);
    return static_cast<LoopbackSocket>(socket);
}

void SendWithoutDelay(LoopbackSocket socket)
{
    const BOOL on = TRUE;
    ::setsockopt(Handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SocketWouldBlock()
{
    const int error = ::WSAGetLastError();
    // WSAEINTR is treated like would-block, so the caller simply tries again.
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

void WaitForReading(const LoopbackSocket* sockets, bool* ready, std::size_t count, int milliseconds)
{
    // WSAPoll takes no empty entries: those are left out and mapped back.
    std::vector<WSAPOLLFD> entries;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = false;
        if (sockets[i] != kNoSocket) {
            entries.push_back(WSAPOLLFD {Handle(sockets[i]), POLLRDNORM, 0});
            index.push_back(i);
        }
    }
    // With nothing to poll, the wait still takes its full time, so a caller's loop does not spin.
    if (entries.empty()) {
        ::Sleep(static_cast<DWORD>(milliseconds));
        return;
    }
    // A timeout or a poll error leaves every ready flag false.
    if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), milliseconds) <= 0)
        return;
    for (std::size_t k = 0; k < entries.size(); ++k)
        ready[index[k]] = (entries[k].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

bool WaitForSocket(LoopbackSocket socket, bool forWriting, int milliseconds)
{
    const SHORT events = forWriting ? POLLWRNORM : POLLRDNORM;
    WSAPOLLFD entry {Handle(socket), events, 0};
    if (::WSAPoll(&entry, 1, milliseconds) <= 0)
        return false;
    // A peer that closed makes the socket readable (recv then gives 0).
    if (!forWriting && (entry.revents & POLLHUP) != 0)
        return true;
    // For writing, an error or invalid-socket event means not ready, even when the write event is
    // also set.
    return (entry.revents & events) != 0 && (entry.revents & (POLLERR | POLLNVAL)) == 0;
}

std::int64_t SendOnSocket(LoopbackSocket socket, const char* data, std::size_t size)
{
    // The size is narrowed to int for Winsock. The result is the byte count, 0 when the peer has
    // closed, or SOCKET_ERROR.
    return ::send(Handle(socket), data, static_cast<int>(size), 0);
}

std::int64_t ReceiveOnSocket(LoopbackSocket socket, char* buffer, std::size_t size)
{
    return ::recv(Handle(socket), buffer, static_cast<int>(size), 0);
}

void CloseSocket(LoopbackSocket socket)
{
    // Closing kNoSocket does nothing, so callers may close without checking first.
    if (socket != kNoSocket)
        ::closesocket(Handle(socket));
}
