// The reference for the library's rate over raw TCP: the acknowledge
// exchange written straight on a socket to ser2net, with nothing else in
// the loop (no purge, no echo check, no receive buffer): send the request,
// then read the echo and the reply with blocking reads. Nagle off and quick
// acknowledgements, as the library has them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_cli.h"

namespace {

const char kUsage[] =
    "usage: bench_socket_loop --port N [--seconds S | --calls N]\n"
    "\n"
    "Connects to 127.0.0.1:N (ser2net's raw TCP port in front of halvo-sim) and,\n"
    "N times or for S seconds (default 1 s), sends the acknowledge packet and\n"
    "reads 8 bytes (echo and reply); then prints\n"
    "  call ack exchanges N seconds S rate EXCHANGES_PER_SECOND\n";

const unsigned char kAck[] = {0x04, 0xFE, 0x06, 0x08};

void os_error(const char* what) {
    std::fprintf(stderr, "bench_socket_loop: %s: %s\n", what, std::strerror(errno));
}

bool exchange(int fd) {
    if (send(fd, kAck, sizeof kAck, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kAck)) {
        os_error("send");
        return false;
    }
    unsigned char in[8] = {};
    for (std::size_t got = 0; got < sizeof in;) {
        const ssize_t r = recv(fd, in + got, sizeof in - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0)
                std::fprintf(stderr, "bench_socket_loop: the server closed the connection\n");
            else os_error("recv");
            return false;
        }
        got += static_cast<std::size_t>(r);
        const int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    if (in[6] != 0x06) {
        std::fprintf(stderr, "bench_socket_loop: the robot refused the request\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // --port N first, the shared options after it.
    if (argc < 3 || std::strcmp(argv[1], "--port") != 0) {
        if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int port = std::atoi(argv[2]);
    if (port < 1 || port > 65535) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    argv[2] = argv[0];
    bench::RunOptions options;
    const int parsed = bench::parse_options(
        argc - 2, argv + 2, bench::kTakesSeconds | bench::kTakesCalls, kUsage, &options);
    if (parsed >= 0) return parsed;

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        os_error(("connect to 127.0.0.1:" + std::to_string(port)).c_str());
        return 1;
    }
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool measured = bench::measure_rate(options, [fd] { return exchange(fd) ? 1 : -1; });
    close(fd);
    return measured ? 0 : 1;
}
