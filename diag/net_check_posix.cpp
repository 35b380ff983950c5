/*
 * Resolves the host, tries its addresses in the resolver's order, and on the first that connects
 * listens for the server's opening bytes. The addresses share one time budget, which starts only
 * once the name is resolved; the greeting wait comes on top of it. One NetLook gathers the result,
 * so a later success overwrites what failed attempts left in it. The sockets are non-blocking, and
 * the waiting is done in poll.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "net_check.h"

namespace halvo::diag_core {
namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string address_text(const sockaddr* address) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (getnameinfo(
            address, address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
            host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + service
                                          : std::string(host) + ":" + service;
}

// A non-blocking connect waited for; 0, or the errno it ended with
// (ETIMEDOUT when the wait ran out).
int connect_within(int fd, const addrinfo* a, int wait_ms) {
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    // A negative timeout would make poll wait forever, so a spent budget (500 ms allowed, 520
    // gone: -20) becomes a look without waiting.
    const int ready = poll(&p, 1, wait_ms < 0 ? 0 : wait_ms);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int error = 0;
    socklen_t size = sizeof error;
    // The socket turns writable when the connect fails as well as when it succeeds; SO_ERROR tells
    // which, 0 meaning connected.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

void read_greeting(int fd, int greeting_ms, NetLook* look) {
    unsigned char first[128];
    pollfd p{fd, POLLIN, 0};
    // Silence, an error and a server that closes at once all leave the greeting at kSilent.
    if (poll(&p, 1, greeting_ms) <= 0) return;
    const ssize_t n = recv(fd, first, sizeof first, 0);
    if (n <= 0) return;
    // 0xFF is telnet's IAC byte, which starts every negotiation command.
    if (first[0] == 0xFF) {
        look->greeting = NetLook::Greeting::kTelnet;
        return;
    }
    look->greeting = NetLook::Greeting::kText;
    look->text.assign(reinterpret_cast<const char*>(first), static_cast<std::size_t>(n));
    // "busy\r\n" becomes "busy"; a greeting of line ends alone leaves an empty text, still marked
    // kText.
    while (!look->text.empty() && (look->text.back() == '\n' || look->text.back() == '\r'))
        look->text.pop_back();
}

}  // namespace

NetLook look_at_network_port(const std::string& host, const std::string& port, int timeout_ms,
                             int greeting_ms) {
    NetLook look;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        look.outcome = resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL
                           ? NetLook::Outcome::kUnknownHost
                           : NetLook::Outcome::kFailed;
        look.detail = gai_strerror(resolved);
        return look;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    const Clock::time_point start = Clock::now();
    // Stands, with an empty detail, when no address even yields a socket.
    look.outcome = NetLook::Outcome::kFailed;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Each address gets what the earlier ones left: of 1000 ms, a refusal after 300 leaves 700
        // for the next.
        const int error = connect_within(fd, a, timeout_ms - ms_since(start));
        const std::string where = address_text(a->ai_addr);
        if (error == 0) {
            look.outcome = NetLook::Outcome::kConnected;
            look.connect_ms = ms_since(start);
            look.detail = where;
            read_greeting(fd, greeting_ms, &look);
            close(fd);
            return look;
        }
        close(fd);
        // The last address's failure is the one told, a refusal before
        // anything else: something is there, and it says no.
        if (error == ECONNREFUSED) {
            look.outcome = NetLook::Outcome::kRefused;
            look.detail = where;
        } else if (look.outcome != NetLook::Outcome::kRefused) {
            look.outcome =
                error == ETIMEDOUT ? NetLook::Outcome::kNoAnswer : NetLook::Outcome::kFailed;
            look.detail = where + ": " + std::strerror(error);
        }
        if (ms_since(start) >= timeout_ms) break;
    }
    return look;
}

}  // namespace halvo::diag_core
