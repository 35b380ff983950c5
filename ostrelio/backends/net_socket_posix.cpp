// POSIX sockets: non-blocking, every wait a poll() with a bound.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "backends/net_resolve.h"
#include "backends/net_socket.h"
#include "backends/poll_wait.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

std::string reason(int error) {
    switch (error) {
        case ECONNREFUSED: return "connection refused";
        case ECONNRESET: return "connection reset";
        case ETIMEDOUT: return "timed out";
        case EPIPE: return "connection closed";
        default: return std::strerror(error);
    }
}

// Linux delays the acknowledgement of what it received by up to 40 ms. A
// server with Nagle on (ser2net unless its accepter says tcp(nodelay)) holds
// its next small segment until that acknowledgement comes: each exchange of
// several segments (a purge answer, then the echo) would wait for it. The
// flag lasts until the system next delays an acknowledgement, so it is set
// after every read.
void acknowledge_now(int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)fd;
#endif
}

// A connection whose far end went away without a word (a host switched
// off, a tunnel whose network went) is found within seconds, not hours:
// probes after 5 s of silence, and bytes sent that no acknowledgement
// answers for 10 s end the connection. A server that is only slow (its
// host acknowledges) is left alone; the board layer's own echo watch finds
// a stopped one.
void keep_alive(int fd) {
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle_s = 5;
    const int interval_s = 2;
    const int probes = 3;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#ifdef TCP_USER_TIMEOUT
    const unsigned unacknowledged_ms = 10000;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms,
                     sizeof unacknowledged_ms);
#endif
}

// One attempt on one address; the descriptor, or -1 with errno's reason.
int connect_one(const addrinfo& ai, Clock::time_point deadline, std::string* problem,
                int* error_out) {
    const int fd =
        socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) {
        *error_out = errno;
        *problem = reason(errno);
        return -1;
    }
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        *error_out = errno;
        *problem = reason(errno);
        close(fd);
        return -1;
    }
    short revents = 0;
    const int r = wait_for(fd, POLLOUT, deadline, &revents);
    int error = 0;
    socklen_t len = sizeof error;
    if (r == 0) {
        error = ETIMEDOUT;
    } else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        error = errno;
    }
    if (error != 0) {
        *error_out = error;
        *problem = reason(error);
        close(fd);
        return -1;
    }
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    keep_alive(fd);
    return fd;
}

}  // namespace

std::unique_ptr<NetSocket> NetSocket::connect(const NetAddress& address, int timeout_ms,
                                              std::string* problem, int* error) {
    *error = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Resolved resolved;
    if (!resolve(address, timeout_ms, &resolved, problem)) return nullptr;
    for (const addrinfo* ai = resolved.list; ai; ai = ai->ai_next) {
        const int fd = connect_one(*ai, deadline, problem, error);
        if (fd >= 0)
            return std::unique_ptr<NetSocket>(new NetSocket(static_cast<std::uintptr_t>(fd)));
        if (Clock::now() >= deadline) break;
    }
    return nullptr;
}

NetSocket::~NetSocket() { close(static_cast<int>(handle_)); }

bool NetSocket::send_all(const unsigned char* data, std::size_t n, int timeout_ms,
                         std::string* problem) {
    const int fd = static_cast<int>(handle_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *problem = reason(errno);
            return false;
        }
        short revents = 0;
        const int r = wait_for(fd, POLLOUT, deadline, &revents);
        if (r < 0) {
            *problem = reason(errno);
            return false;
        }
        if (r == 0) {
            *problem = "the connection took " + std::to_string(done) + " of " + std::to_string(n) +
                       " bytes in time";
            return false;
        }
    }
    return true;
}

long NetSocket::receive(unsigned char* out, std::size_t cap, int timeout_ms, std::string* problem) {
    const int fd = static_cast<int>(handle_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A read that may wait usually finds nothing yet: poll first. One that
    // may not (emptying the input) only reads.
    bool may_read = timeout_ms == 0;
    for (;;) {
        if (!may_read) {
            short revents = 0;
            const int r = wait_for(fd, POLLIN, deadline, &revents);
            if (r < 0) {
                *problem = reason(errno);
                return -1;
            }
            if (r == 0) return 0;
        }
        const ssize_t n = recv(fd, out, cap, 0);
        if (n > 0) {
            acknowledge_now(fd);
            return static_cast<long>(n);
        }
        if (n == 0) {
            *problem = "connection closed by the server";
            return -1;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            *problem = reason(errno);
            return -1;
        }
        if (errno != EINTR && timeout_ms == 0) return 0;
        may_read = errno == EINTR;
    }
}

}  // namespace ostrelio
