/*
 * POSIX side of the loopback socket helpers: a LoopbackSocket is a file descriptor cast to that
 * type, and kNoSocket means none. Ports are obtained by binding to port 0 and reading back the
 * port the kernel assigned. Listeners, accepted sockets and connected sockets are all
 * non-blocking, so callers pair SendOnSocket and ReceiveOnSocket with WaitForSocket or
 * WaitForReading and check SocketWouldBlock after a failed call.
 */
#include "support/LoopbackSockets.h"

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Fd(LoopbackSocket socket)
{
    return static_cast<int>(socket);
}

} // namespace

void KeepLoopbackOffProxies()
{
    // Only when neither spelling is set, so a value the user already chose wins; the overwrite
    // argument of 0 leaves any existing value as it is.
    if (std::getenv("no_proxy") == nullptr && std::getenv("NO_PROXY") == nullptr)
        setenv("no_proxy", "127.0.0.1,localhost", 0);
}

std::uint16_t FreeLoopbackPort()
{
    // Binding to port 0 makes the kernel choose a free port. The socket is closed before
    // returning, so the port is free only at that moment, which is why callers that start servers
    // retry.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

LoopbackSocket ListenOnLoopback(int backlog, std::uint16_t& port, const char* who)
{
    // A non-blocking listener lets AcceptOnLoopback return at once when no connection is pending.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error(std::string(who) + " cannot listen");
    }
    // port is written only on success; on failure the function throws and port keeps its old
    // value.
    port = ntohs(address.sin_port);
    return fd;
}

bool LoopbackPortAnswers(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto address = Loopback(port);
    // A blocking connect: success means something is listening there, and a refused connection
    // gives false.
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

LoopbackSocket AcceptOnLoopback(LoopbackSocket listener)
{
    // accept4 sets close-on-exec and non-blocking on the new socket in one step; when nothing is
    // pending it fails and kNoSocket comes back.
    const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kNoSocket : fd;
}

LoopbackSocket ConnectToLoopback(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoSocket;
    const auto address = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return kNoSocket;
    }
    // Switched to non-blocking only after connect, so the connect itself waits until the
    // connection is established.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void SendWithoutDelay(LoopbackSocket socket)
{
    const int one = 1;
    // Turns off Nagle's algorithm, so small writes are sent at once instead of being held back to
    // merge with later ones.
    setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool SocketWouldBlock()
{
    // EINTR also counts, so an interrupted call is simply tried again like one that would have
    // blocked.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void WaitForReading(const LoopbackSocket* sockets, bool* ready, std::size_t count, int milliseconds)
{
    std::vector<pollfd> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        // poll ignores entries with a negative descriptor, so kNoSocket slots stay not ready.
        entries[i] = pollfd {sockets[i] == kNoSocket ? -1 : Fd(sockets[i]), POLLIN, 0};
        ready[i] = false;
    }
    // On a timeout or an error, every ready flag stays false.
    if (poll(entries.data(), entries.size(), milliseconds) <= 0)
        return;
    for (std::size_t i = 0; i < count; ++i)
        ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool WaitForSocket(LoopbackSocket socket, bool forWriting, int milliseconds)
{
    const short events = forWriting ? POLLOUT : POLLIN;
    pollfd entry {Fd(socket), events, 0};
    if (poll(&entry, 1, milliseconds) <= 0)
        return false;
    // True only when the requested event is reported without POLLERR or POLLNVAL, so a failed or
    // invalid socket gives false.
    return (entry.revents & events) != 0 && (entry.revents & (POLLERR | POLLNVAL)) == 0;
}

std::int64_t SendOnSocket(LoopbackSocket socket, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the test process.
    return send(Fd(socket), data, size, MSG_NOSIGNAL);
}

std::int64_t ReceiveOnSocket(LoopbackSocket socket, char* buffer, std::size_t size)
{
    // 0 means the peer closed in an orderly way; -1 with SocketWouldBlock() true means no data
    // yet.
    return recv(Fd(socket), buffer, size, 0);
}

void CloseSocket(LoopbackSocket socket)
{
    // kNoSocket is skipped, so closing an empty slot does nothing.
    if (socket != kNoSocket)
        close(Fd(socket));
}
