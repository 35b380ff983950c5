// POSIX serial device backend: a termios port in raw mode, held exclusively.
// The descriptor is non-blocking; every wait is a poll() with a bound, so a
// missing robot or a vanished adapter never hangs the caller.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "backends/backend.h"
#include "backends/poll_wait.h"
#include "note/notes.h"
#include "printable.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

// send() may wait this long beyond the bytes' own time on the line for the
// driver to take them (a stalled USB adapter, flow control).
constexpr int kSendSlackMs = 500;

void note(const std::string& path, const char* what, int error) {
    ostrelio::note(Note::failure, base::printable(path),
                   std::string(what) + ": " + std::strerror(error), error);
}

// The usual cause of EACCES on a serial device: the user is not in the
// group that owns it (dialout on most distributions).
void note_permission_fix(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    const group* owner = getgrgid(st.st_gid);
    if (!owner || !owner->gr_name) return;
    const std::string group = owner->gr_name;
    ostrelio::note(Note::advice, "",
                   base::printable(path) + " belongs to group " + group +
                       "; add your user to it (sudo usermod -aG " + group +
                       " $USER) and log in again");
}

bool speed_code(std::uint32_t baud, speed_t* code) {
    static const struct {
        std::uint32_t baud;
        speed_t code;
    } kSpeeds[] = {
        {9600, B9600},   {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    const auto* s = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                 [baud](const auto& entry) { return entry.baud == baud; });
    if (s == std::end(kSpeeds)) return false;
    *code = s->code;
    return true;
}

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

// Mark/space parity (Linux): a port another program left in it must not
// keep it, since the robot sends even parity.
#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

// Parity is the only integrity check a byte has on this line: ICS replies
// carry no checksum and controller replies are judged without theirs. So
// the port checks it (INPCK) and drops a byte that arrived with a parity or
// framing error (IGNPAR); the reply comes short and the library says so.
// A break is dropped too (IGNBRK): IGNPAR alone would read it as 0x00.
constexpr tcflag_t kInputChecks = INPCK | IGNPAR | IGNBRK;

// Raw mode as cfmakeraw does it, with the input checks above, then the
// frame format. Reads never block in the driver (VMIN = VTIME = 0);
// waiting is done with poll().
void make_raw(termios* t, speed_t speed, const LineSettings& s) {
    t->c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY);
    t->c_iflag |= kInputChecks;
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &=
        ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | kStickParity | CSTOPB | CRTSCTS | HUPCL);
    t->c_cflag |= size_flag(s.data_bits) | CLOCAL | CREAD;
    if (s.stop_bits == 2) t->c_cflag |= CSTOPB;
    if (s.parity == 'E' || s.parity == 'O') t->c_cflag |= PARENB;
    if (s.parity == 'O') t->c_cflag |= PARODD;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
}

// USB adapters hold received bytes for up to 16 ms unless asked not to.
// Drivers without the request (ptys, some adapters) simply refuse it.
void ask_low_latency(int fd) {
#ifdef __linux__
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &serial);
#else
    (void)fd;
#endif
}

bool is_pseudo_terminal(int fd) {
#ifdef __linux__
    constexpr unsigned kPtySlaveMajorFirst = 136;  // Unix98 pty slaves: 136 to 143
    constexpr unsigned kPtySlaveMajorLast = 143;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
#else
    (void)fd;
    return false;
#endif
}

constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

// The kernel's struct termios (TCGETS, TCSETS) on the architectures whose
// layout is the generic one.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define OSTRELIO_KERNEL_TERMIOS 1
struct KernelTermios {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};
#endif

// What the device is, from sysfs: a USB adapter (its driver's latency
// timer, where it has one), a pseudo-terminal, or another serial port.
struct DeviceKind {
    int kind = OLINE_KIND_SERIAL;
    int latency_timer_ms = 0;
};

DeviceKind device_kind(int fd, const std::string& path) {
    if (is_pseudo_terminal(fd)) return {OLINE_KIND_PTY, 0};
#ifdef __linux__
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return {};
    const std::string name = std::strrchr(resolved, '/') + 1;
    const std::string device = "/sys/class/tty/" + name + "/device";
    char subsystem[PATH_MAX];
    const ssize_t n = readlink((device + "/subsystem").c_str(), subsystem, sizeof subsystem - 1);
    if (n <= 0) return {};
    subsystem[n] = '\0';
    const char* last = std::strrchr(subsystem, '/');
    const std::string bus = last ? last + 1 : subsystem;
    if (bus != "usb-serial" && bus != "usb") return {};
    DeviceKind usb{OLINE_KIND_USB, 0};
    if (FILE* f = std::fopen((device + "/latency_timer").c_str(), "re")) {
        char text[16] = {};
        char* end = nullptr;
        const long ms = std::fgets(text, sizeof text, f) ? std::strtol(text, &end, 10) : -1;
        usb.latency_timer_ms =
            end && end != text && ms >= 0 && ms <= 255 ? static_cast<int>(ms) : -1;
        std::fclose(f);
    }
    return usb;
#else
    (void)path;
    return {};
#endif
}

class TtyBackend final : public Backend {
public:
    TtyBackend(int fd, std::string path, bool tty_exclusive, const termios& found)
        : fd_(fd),
          path_(std::move(path)),
          owner_(getpid()),
          tty_exclusive_(tty_exclusive),
          found_(found),
          device_(device_kind(fd_, path_)) {}
    TtyBackend(const TtyBackend&) = delete;
    TtyBackend& operator=(const TtyBackend&) = delete;

    ~TtyBackend() override {
        // The settings and TIOCEXCL belong to the tty, not the descriptor: a
        // forked child dropping its inherited copy must not touch them for
        // its parent. The tty gets back what it had, so that a mistyped
        // device (a console, another program's line) is not left raw at
        // 8E1; on a line that is gone this fails, and there is nothing left
        // to restore.
        if (getpid() == owner_) {
            (void)tcsetattr(fd_, TCSANOW, &found_);
            if (tty_exclusive_) (void)ioctl(fd_, TIOCNXCL);
        }
        close(fd_);  // the last copy to close drops the flock
    }

    bool configure(const LineSettings& settings) override {
        speed_t speed;
        if (!speed_code(settings.baud, &speed)) {
            ostrelio::note(Note::failure, path_,
                           "unsupported speed " + std::to_string(settings.baud) + " baud");
            return false;
        }
        termios t{};
        if (tcgetattr(fd_, &t) != 0) {
            note(path_, "cannot read the line settings", errno);
            return false;
        }
        make_raw(&t, speed, settings);
        const bool set = tcsetattr(fd_, TCSANOW, &t) == 0;
        const int set_error = errno;
        termios back{};
        if (tcgetattr(fd_, &back) != 0) {
            note(path_, "cannot read the line settings back", errno);
            return false;
        }
        // glibc reports EINVAL when the driver dropped part of the frame
        // format; the read-back tells which part.
        if (!set && set_error != EINVAL) {
            note(path_, "cannot set the line settings", set_error);
            return false;
        }
        if (!took_settings(back, t)) {
            ostrelio::note(Note::failure, path_,
                           "the driver refused " + std::to_string(settings.baud) + " baud, " +
                               std::to_string(settings.data_bits) + " data bits, " +
                               std::to_string(settings.stop_bits) + " stop bits, parity " +
                               settings.parity);
            return false;
        }
        ask_low_latency(fd_);
        baud_ = settings.baud;
        settings_ = back;
#ifdef OSTRELIO_KERNEL_TERMIOS
        configured_ = ioctl(fd_, TCGETS, &kernel_settings_) == 0;
#else
        configured_ = true;
#endif
        wake_count_ = back.c_cc[VMIN];
        return true;
    }

    bool send(const unsigned char* data, std::size_t n) override {
        // At most 12 bits a byte (start, 8 data, parity, 2 stop).
        const auto line_ms = static_cast<long long>(n) * 12 * 1000 / baud_;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kSendSlackMs + line_ms);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd_, data + done, n - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                note(path_, "write failed", errno);
                return false;
            }
            short revents = 0;
            const int r = wait_for(fd_, POLLOUT, deadline, &revents);
            if (r < 0 || (revents & kLineGone)) {
                note(path_, "line gone while sending", r < 0 ? errno : EIO);
                return false;
            }
            if (r == 0) {
                ostrelio::note(Note::failure, path_,
                               "driver took " + std::to_string(done) + " of " + std::to_string(n) +
                                   " bytes in time");
                return false;
            }
        }
        return true;
    }

    // The driver's wake-up count (VMIN, with no inter-byte timer): poll()
    // on the tty then reports it readable once that many bytes are in, one
    // wake-up for an echo that comes in several pieces. Reads stay
    // non-blocking, so what is there is always handed out.
    void expect(std::size_t count) override {
        const auto wanted = static_cast<cc_t>(std::min<std::size_t>(count, kMaxWakeCount));
        if (!configured_ || wanted == wake_count_ || wanted == 0) return;
        if (set_wake_count(wanted)) wake_count_ = wanted;
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        short revents = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        const int r = wait_for(fd_, POLLIN, deadline, &revents);
        if (r < 0) return gone(errno);
        // Fewer bytes than the wake-up count came in time: those there are.
        if (r == 0) return wake_count_ > 1 ? read_some(out, cap) : 0;
        // A hung-up line may still hold bytes; hand them out first.
        if (revents & POLLIN) {
            const ssize_t n = read(fd_, out, cap);
            if (n > 0) return static_cast<long>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return gone(errno);
            }
        }
        // With VMIN = 0 a read of 0 means "nothing" and also "peer gone":
        // only the poll flags tell them apart.
        if (revents & kLineGone) return gone(EIO);
        return 0;
    }

    bool clear_input() override { return flush(TCIFLUSH, "cannot clear the receive queue"); }
    bool clear_output() override { return flush(TCOFLUSH, "cannot clear the send queue"); }
    int kind() const override { return device_.kind; }
    int latency_timer_ms() const override { return device_.latency_timer_ms; }

private:
    // Speed and frame format as asked (odd or even included), and no
    // mark/space parity. Pseudo-terminals have no parity and drop PARENB,
    // though they keep PARODD; nothing goes over a wire there, so they pass
    // without PARENB.
    bool took_settings(const termios& back, const termios& asked) const {
        constexpr tcflag_t kFrame = CSIZE | CSTOPB | PARODD | kStickParity;
        return cfgetospeed(&back) == cfgetospeed(&asked) &&
               cfgetispeed(&back) == cfgetispeed(&asked) &&
               (back.c_cflag & kFrame) == (asked.c_cflag & kFrame) &&
               ((back.c_cflag & PARENB) == (asked.c_cflag & PARENB) || is_pseudo_terminal(fd_));
    }

    // One system call where the kernel's own termios layout is known (the
    // C library's tcsetattr reads the settings before and after it).
    bool set_wake_count(cc_t count) {
#ifdef OSTRELIO_KERNEL_TERMIOS
        KernelTermios k = kernel_settings_;
        k.c_cc[VMIN] = count;
        return ioctl(fd_, TCSETS, &k) == 0;
#else
        termios t = settings_;
        t.c_cc[VMIN] = count;
        return tcsetattr(fd_, TCSANOW, &t) == 0;
#endif
    }

    long read_some(unsigned char* out, std::size_t cap) {
        const ssize_t n = read(fd_, out, cap);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return gone(errno);
        return 0;
    }

    long gone(int error) {
        note(path_, "line gone", error);
        return -1;
    }

    bool flush(int queue, const char* what) {
        if (tcflush(fd_, queue) == 0) return true;
        note(path_, what, errno);
        return false;
    }

    int fd_;
    std::string path_;
    std::uint32_t baud_ = 115200;
    pid_t owner_;         // the process that took the port
    bool tty_exclusive_;  // TIOCEXCL was set
    termios found_;       // the settings the tty had when it was opened
    DeviceKind device_;
    // VMIN as set: make_raw sets 0 (no count), expect() the count waited for.
    static constexpr std::size_t kMaxWakeCount = 255;
    cc_t wake_count_ = 0;
    termios settings_{};  // as configure() left them, for expect()
#ifdef OSTRELIO_KERNEL_TERMIOS
    KernelTermios kernel_settings_{};
#endif
    bool configured_ = false;
};

// A program may hold the port's lock for a moment without using the line:
// halvo-sim takes it for a few system calls to tidy up after a client that
// died. An open waits this long for such a holder; one that keeps the lock
// is still refused, soon enough for a user who started a second program.
constexpr auto kLockGrace = std::chrono::milliseconds(100);

// 0 once the flock is ours, else the errno that refused it.
int lock_within_grace(int fd) {
    const auto deadline = Clock::now() + kLockGrace;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error != EWOULDBLOCK || Clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes the device for this process alone. flock keeps out every program
// that asks for the lock, and dies with its holder, however that ends.
// TIOCEXCL also refuses plain open() calls of others (root excepted), but
// it belongs to the tty and outlives a killed holder as long as the tty
// does. A serial port's tty goes with its last close, so there the flag
// dies with us too. A pseudo-terminal's lives as long as its master is
// open: a killed client would lock every ordinary user out of a simulator
// that is still serving, so a pty is held by the flock alone (it belongs to
// the simulator's user in any case). *tty_exclusive tells which was done.
bool take_exclusively(int fd, const std::string& path, bool* tty_exclusive) {
    const int error = lock_within_grace(fd);
    if (error != 0) {
        note(path, error == EWOULDBLOCK ? "in use by another process" : "cannot lock", error);
        return false;
    }
    *tty_exclusive = !is_pseudo_terminal(fd) && ioctl(fd, TIOCEXCL) == 0;
    return true;
}

}  // namespace

std::unique_ptr<Backend> open_serial(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        note(path, error == EBUSY ? "in use by another process" : "cannot open", error);
        if (error == EACCES) note_permission_fix(path);
        return nullptr;
    }
    if (!isatty(fd)) {
        note(path, "not a serial device", errno);
        close(fd);
        return nullptr;
    }
    bool tty_exclusive = false;
    if (!take_exclusively(fd, path, &tty_exclusive)) {
        close(fd);
        return nullptr;
    }
    // Read once the port is ours, so that what is restored at close is what
    // no other user of the library was changing.
    termios found{};
    if (tcgetattr(fd, &found) != 0) {
        note(path, "cannot read the line settings", errno);
        if (tty_exclusive) (void)ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    return std::make_unique<TtyBackend>(fd, path, tty_exclusive, found);
}

}  // namespace ostrelio
