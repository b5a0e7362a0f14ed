// Socket on POSIX. Sends pass MSG_NOSIGNAL: a peer that went away must give
// an error, never a SIGPIPE that would end the host process.
#include "Socket.h"
#include "SocketAddress.h"

#include "../threads/ThreadGuard.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

namespace {

// Connects, sends, receives and waits on non-blocking descriptors: connectWithin makes the socket,
// sendSome and receiveSome move what is possible now, and waitFor sleeps until there is more to
// do. The waits, sends and receives go on by themselves after a signal. A Waker is a pipe whose
// reading end joins the poll of waitFor or connectWithin; wake() puts a byte in, and waits keep
// ending at once until drain() takes it out.
int fd(SocketHandle socket) { return static_cast<int>(socket); }

// poll, going on after an interruption with what is left of the time.
VELKIRC_FORCED_STOP_FRAME int pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // With a negative timeout the deadline is never looked at and a retry again waits without
    // limit. With 500 ms and a signal after 200, the retry gets about 300; a deadline already
    // passed gives 0, one last look without waiting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = ::poll(fds, count, timeoutMs);
        if (rc >= 0 || errno != EINTR) return rc;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<long long>(left, 0));
        }
    }
}

}  // namespace

SocketHandle connectWithin(const Address& address, std::uint16_t port, int timeoutMs, const Waker* abort) {
    // not inherited by the host's children; never blocks
    const int s = ::socket(systemFamily(address.family), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s < 0) return kNoSocket;
    sockaddr_storage remote;
    const socklen_t length = static_cast<socklen_t>(socketAddress(address, port, remote));
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), length) == 0) return s;
    if (errno == EINPROGRESS || errno == EINTR) {
        // poll skips an entry whose descriptor is -1, so without an abort Waker just the socket is
        // watched.
        pollfd done[2] = {{s, POLLOUT, 0}, {abort != nullptr ? static_cast<int>(abort->in_) : -1, POLLIN, 0}};
        int error = 0;
        socklen_t size = sizeof error;
        // A failed connect makes the socket ready too, so SO_ERROR has the last word. A wake-up
        // wins over a connection that finished at the same moment.
        if (pollFor(done, 2, std::max(timeoutMs, 0)) > 0 && done[1].revents == 0 && done[0].revents != 0 &&
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            return s;
        }
    }
    ::close(s);
    return kNoSocket;
}

long sendSome(SocketHandle socket, const char* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::send(fd(socket), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// A return of 0 is the peer's end of file, so having nothing to read yet needs kWouldBlock as a
// value of its own.
long receiveSome(SocketHandle socket, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::recv(fd(socket), buffer, capacity, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

void endSending(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void closeSocket(SocketHandle socket) { ::close(fd(socket)); }

Waker::Waker() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    in_ = ends[0];
    out_ = ends[1];
}

Waker::~Waker() {
    if (in_ >= 0) ::close(static_cast<int>(in_));
    if (out_ >= 0) ::close(static_cast<int>(out_));
}

bool Waker::ready() const { return in_ >= 0; }

void Waker::wake() {
    const char byte = 1;
    if (out_ >= 0) {
        // a full pipe already wakes the wait
        [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(out_), &byte, 1);
    }
}

void Waker::drain() {
    char drained[64];
    // The pipe is non-blocking, so reading it once empty fails and ends the loop instead of
    // hanging.
    while (in_ >= 0 && ::read(static_cast<int>(in_), drained, sizeof drained) > 0) {
    }
}

VELKIRC_FORCED_STOP_FRAME Readiness waitFor(SocketHandle socket, bool read, bool write, const Waker& waker, int timeoutMs) {
    const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    // a socket watched for nothing is left out: poll would still report its hang-up
    pollfd waits[2] = {{events != 0 ? fd(socket) : -1, events, 0}, {static_cast<int>(waker.in_), POLLIN, 0}};
    Readiness ready;
    if (pollFor(waits, waker.in_ >= 0 ? 2 : 1, timeoutMs) <= 0) return ready;
    const short got = waits[0].revents;
    // Hang-up and error count as ready, so that the caller's next receive or send meets and
    // reports them.
    ready.readable = read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = write && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
    ready.woken = waits[1].revents != 0;
    return ready;
}

}  // namespace net
