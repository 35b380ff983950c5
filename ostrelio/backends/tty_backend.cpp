// POSIX serial device backend: a termios port in raw mode, held exclusively.
// The descriptor is non-blocking; every wait is a poll() with a bound, so a
// missing robot or a vanished adapter never hangs the caller.
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/backend.h"
#include "backends/poll_wait.h"
#include "note/notes.h"
#include "printable.h"
#include "serial/device_open.h"
#include "serial/low_latency.h"
#include "serial/pty.h"
#include "serial/raw_termios.h"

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
    if (serial::is_pseudo_terminal(fd)) return {OLINE_KIND_PTY, 0};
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
        if (!serial::speed_code(settings.baud, &speed)) {
            ostrelio::note(Note::failure, path_,
                           "unsupported speed " + std::to_string(settings.baud) + " baud");
            return false;
        }
        termios t{};
        if (tcgetattr(fd_, &t) != 0) {
            note(path_, "cannot read the line settings", errno);
            return false;
        }
        serial::make_raw(&t, speed, settings);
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
        (void)serial::ask_low_latency(fd_);  // drivers without it simply refuse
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
    // Speed and frame format as asked (odd or even included), no
    // mark/space parity, and parity checked. Nothing goes over a wire on a
    // pseudo-terminal, so one passes without the parity bit it drops.
    bool took_settings(const termios& back, const termios& asked) const {
        return serial::not_kept(back, asked, serial::is_pseudo_terminal(fd_)) == serial::kKeptAll;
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
    // VMIN as set: serial::make_raw sets 0 (no count), expect() the count waited for.
    static constexpr std::size_t kMaxWakeCount = 255;
    cc_t wake_count_ = 0;
    termios settings_{};  // as configure() left them, for expect()
#ifdef OSTRELIO_KERNEL_TERMIOS
    KernelTermios kernel_settings_{};
#endif
    bool configured_ = false;
};

// Holds the device for this process alone. The flock (serial::open_locked)
// keeps out every program that asks for the lock, and dies with its holder,
// however that ends. TIOCEXCL also refuses plain open() calls of others (root excepted), but
// it belongs to the tty and outlives a killed holder as long as the tty
// does. A serial port's tty goes with its last close, so there the flag
// dies with us too. A pseudo-terminal's lives as long as its master is
// open: a killed client would lock every ordinary user out of a simulator
// that is still serving, so a pty is held by the flock alone (it belongs to
// the simulator's user in any case). True when TIOCEXCL was set.
bool take_exclusively(int fd) {
    return !serial::is_pseudo_terminal(fd) && ioctl(fd, TIOCEXCL) == 0;
}

}  // namespace

std::unique_ptr<Backend> open_serial(const std::string& path) {
    using Failed = serial::OpenedDevice::Failed;
    const serial::OpenedDevice device = serial::open_locked(path);
    const int error = device.error;
    switch (device.failed) {
        case Failed::kNothing: break;
        case Failed::kOpen:
            note(path, error == EBUSY ? "in use by another process" : "cannot open", error);
            if (error == EACCES) note_permission_fix(path);
            return nullptr;
        case Failed::kNotTerminal: note(path, "not a serial device", error); return nullptr;
        case Failed::kLock:
            note(path, error == EWOULDBLOCK ? "in use by another process" : "cannot lock", error);
            return nullptr;
    }
    const int fd = device.fd;
    const bool tty_exclusive = take_exclusively(fd);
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
