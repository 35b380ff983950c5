// The reference for the library's rate over the tty: the same exchanges
// written straight on termios with nothing else in the loop (no purge, no
// timed read polling the clock, no receive buffer): write the request, then
// read the echo and the reply with blocking reads.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_cli.h"

namespace {

const char kUsage[] =
    "usage: bench_raw_loop [--call ack|analog|pos] [--servos N] [--seconds S | --calls N]\n"
    "\n"
    "Opens OSTRELIO_COM3 raw at 115200 baud 8E1 and, N times or for S seconds\n"
    "(default 1 s), writes the acknowledge packet and reads 8 bytes (echo and\n"
    "reply), the two memory reads of analog port 1 and 15 bytes each, or an\n"
    "ICS position command (7500) to each of servos 1-N (default 1) and 6\n"
    "bytes each, one motion frame; then\n"
    "prints\n"
    "  call NAME exchanges N seconds S rate EXCHANGES_PER_SECOND\n"
    "Run it under halvo-sim: halvo-sim -- bench_raw_loop --call ack\n";

struct Exchange {
    unsigned char request[10];
    std::size_t size;
    std::size_t back;         // echo and reply
    std::size_t check_index;  // a reply byte that tells a valid reply
    unsigned char check_value;
};

// The acknowledge packet; its reply carries 0x06 in byte 2.
constexpr Exchange kAck = {{0x04, 0xFE, 0x06, 0x08}, 4, 8, 2, 0x06};
// Memory reads of 2 bytes at 0x0024 and 0x000E, the two words of analog
// port 1; a reply carries the command 0x00 in byte 1.
constexpr Exchange kAnalog[] = {
    {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50}, 10, 15, 1, 0x00},
    {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x02, 0x3A}, 10, 15, 1, 0x00},
};

void os_error(const char* what) {
    std::fprintf(stderr, "bench_raw_loop: %s: %s\n", what, std::strerror(errno));
}

// Raw 8E1 at 115200; a read returns what has come, or 0 after 1 s of quiet.
int open_port(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        os_error(path);
        return -1;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARODD | CRTSCTS);
    t.c_cflag |= PARENB | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 10;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    // A pty has no parity and drops PARENB; glibc then reports EINVAL,
    // though everything else was set (from the second client of one pty on).
    if ((tcsetattr(fd, TCSANOW, &t) != 0 && errno != EINVAL) || tcflush(fd, TCIOFLUSH) != 0) {
        os_error(path);
        return -1;
    }
    return fd;
}

bool exchange(int fd, const Exchange& e) {
    for (std::size_t done = 0; done < e.size;) {
        const ssize_t w = write(fd, e.request + done, e.size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            os_error("write");
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    unsigned char in[32] = {};
    for (std::size_t got = 0; got < e.back;) {
        const ssize_t r = read(fd, in + got, e.back - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            os_error("read");
            return false;
        }
        if (r == 0) {
            std::fprintf(stderr, "bench_raw_loop: no reply within 1 s\n");
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    if (in[e.size + e.check_index] != e.check_value) {
        std::fprintf(stderr, "bench_raw_loop: the robot refused the request\n");
        return false;
    }
    return true;
}

// A position command to servo id; its reply starts with the ID.
Exchange position_command(int id) {
    return {{static_cast<unsigned char>(0x80 | id), 0x3A, 0x4C},
            3,
            6,
            0,
            static_cast<unsigned char>(id)};
}

}  // namespace

int main(int argc, char** argv) {
    bench::RunOptions options;
    const int parsed = bench::parse_options(
        argc, argv,
        bench::kTakesCall | bench::kTakesSeconds | bench::kTakesCalls | bench::kTakesServos, kUsage,
        &options);
    if (parsed >= 0) return parsed;
    const char* path = std::getenv("OSTRELIO_COM3");
    if (!path || !*path) {
        std::fprintf(stderr,
                     "bench_raw_loop: OSTRELIO_COM3 names no port (run it under halvo-sim)\n");
        return 1;
    }
    const int fd = open_port(path);
    if (fd < 0) return 1;

    const bool measured = bench::measure_rate(options, [&options, fd] {
        if (options.call == bench::Call::kAck) return exchange(fd, kAck) ? 1 : -1;
        if (options.call == bench::Call::kPos) {
            for (int id = 1; id <= options.servos; ++id)
                if (!exchange(fd, position_command(id))) return -1;
            return options.servos;
        }
        for (const Exchange& e : kAnalog)
            if (!exchange(fd, e)) return -1;
        return 2;
    });
    if (!measured) return 1;
    close(fd);
    return 0;
}
