// The raw port on POSIX: a termios descriptor, held with flock as the
// board layer holds it, its settings saved at open and put back on request.
#include <fcntl.h>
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

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "raw_port.h"

namespace halvo::diag_core {
namespace {

using Clock = std::chrono::steady_clock;

// halvo-sim takes a pty's lock for a moment to tidy up after a client; a
// lock held longer than this belongs to a user of the port.
constexpr auto kLockGrace = std::chrono::milliseconds(150);

// Tries the lock without blocking, about every 5 ms until the grace period ends. The deadline is
// looked at only after a failed try, so there is at least one attempt. A lock freed after 12 ms is
// taken at about the third retry; an error other than EWOULDBLOCK ends the wait at once.
bool lock_within_grace(int fd) {
    const auto deadline = Clock::now() + kLockGrace;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// set_robot_line drops its even-parity demand when this is true. A descriptor that cannot be
// examined, or a platform other than Linux, counts as a real line, so parity is then still
// demanded.
bool is_pseudo_terminal(int fd) {
#ifdef __linux__
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // Unix98 pty slaves
#else
    (void)fd;
    return false;
#endif
}

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
// Zero turns the mask in set_robot_line and its mark/space check into no-ops where the platform
// lacks the flag.
constexpr tcflag_t kStickParity = 0;
#endif

// Owns the descriptor from construction to destruction. The lock is held throughout except between
// let_go and a successful take_back, and the descriptor stays open in that gap, so the saved
// settings still apply to it.
class PosixPort final : public RawPort {
public:
    PosixPort(int fd, const termios& saved) : fd_(fd), saved_(saved) {
#ifdef __linux__
        // Some drivers, pseudo-terminals among them, do not answer this request. The flag then
        // stays false and restore leaves the serial record alone.
        has_serial_ = ioctl(fd_, TIOCGSERIAL, &saved_serial_) == 0;
#endif
    }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;
    // Closing does not put the settings back; a caller that wants them back calls restore first.
    ~PosixPort() override { close(fd_); }

    // A flock lock belongs to the open file description, so even a second open in this same
    // process is kept out until this unlocks.
    void let_go() override { (void)flock(fd_, LOCK_UN); }
    bool take_back() override { return lock_within_grace(fd_); }

    bool restore() override {
        bool ok = tcsetattr(fd_, TCSANOW, &saved_) == 0;
#ifdef __linux__
        // The ioctl stands before "&& ok" so that it runs even when tcsetattr failed; the result
        // is true only if both worked.
        if (has_serial_) ok = ioctl(fd_, TIOCSSERIAL, &saved_serial_) == 0 && ok;
#endif
        return ok;
    }

    bool set_robot_line(std::string* problem, std::string* note) override {
        // Starting from the saved settings keeps whatever is not named below, such as the other
        // control characters.
        termios t = saved_;
        // Replies are binary, so input translation and software flow control must be off: with
        // IXON set, for instance, the bytes 0x11 and 0x13 would be swallowed as start and stop
        // signals.
        t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                            IXON | IXOFF | IXANY);
        // INPCK with IGNPAR drops a byte that arrives with bad parity, so damage shows up as a
        // short reply and not as a wrong value.
        t.c_iflag |= INPCK | IGNPAR | IGNBRK;
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // CSIZE is a field of several bits and must be cleared before CS8 is set. Clearing PARODD
        // while PARENB is set below selects even parity.
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | kStickParity | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
        // With both at zero a read returns at once with what is there; the waiting is done by poll
        // in exchange.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        // EINVAL is let through because the settings read back below decide what the driver really
        // kept. tcsetattr may also report success when only some changes were made.
        if (tcsetattr(fd_, TCSANOW, &t) != 0 && errno != EINVAL) {
            *problem = std::string("the driver refused the settings: ") + std::strerror(errno);
            return false;
        }
        termios back{};
        if (tcgetattr(fd_, &back) != 0) {
            *problem = std::string("cannot read the settings back: ") + std::strerror(errno);
            return false;
        }
        // Each entry begins with a space and ends with a comma, so removing the last character
        // leaves "the driver did not keep 115200 baud, even parity".
        std::string refused;
        if (cfgetospeed(&back) != B115200 || cfgetispeed(&back) != B115200)
            refused += " 115200 baud,";
        if ((back.c_cflag & CSIZE) != CS8) refused += " 8 data bits,";
        if (back.c_cflag & CSTOPB) refused += " 1 stop bit,";
        if (back.c_cflag & kStickParity) refused += " plain (not mark/space) parity,";
        if (!(back.c_iflag & INPCK)) refused += " parity checking,";
        const bool pty = is_pseudo_terminal(fd_);
        if (!pty && ((back.c_cflag & (PARENB | PARODD)) != PARENB)) refused += " even parity,";
        if (!refused.empty()) {
            refused.pop_back();
            *problem = "the driver did not keep" + refused;
            return false;
        }
        if (pty) *note = "a pseudo-terminal carries no parity bit";
        return true;
    }

    // Gives 1 when the flag reads back as set, 0 when the driver has a serial record but the flag
    // did not take, and -1 when there is no such record. restore undoes the change through
    // saved_serial_.
    int ask_low_latency() override {
#ifdef __linux__
        serial_struct serial{};
        if (ioctl(fd_, TIOCGSERIAL, &serial) != 0) return -1;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd_, TIOCSSERIAL, &serial) != 0) return 0;
        serial_struct back{};
        if (ioctl(fd_, TIOCGSERIAL, &back) != 0) return 0;
        return (back.flags & ASYNC_LOW_LATENCY) ? 1 : 0;
#else
        return -1;
#endif
    }

    // True means only that the line did not fail: the reply may be short or empty, so the caller
    // must compare its size with want.
    bool exchange(const std::vector<unsigned char>& out, std::size_t want, int wait_ms,
                  std::vector<unsigned char>* in, std::string* problem) override {
        in->clear();
        (void)tcflush(fd_, TCIFLUSH);
        std::size_t done = 0;
        // One deadline covers the whole send, but it is consulted only when a write takes nothing.
        const auto send_deadline = Clock::now() + std::chrono::milliseconds(500);
        while (done < out.size()) {
            const ssize_t w = write(fd_, out.data() + done, out.size() - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                *problem = std::string("write failed: ") + std::strerror(errno);
                return false;
            } else if (Clock::now() > send_deadline) {
                *problem = "the driver did not take the bytes within 500 ms";
                return false;
            } else {
                // The descriptor is non-blocking, so a full output queue gives EAGAIN; this waits
                // up to 10 ms for room and does not spin.
                pollfd p{fd_, POLLOUT, 0};
                (void)poll(&p, 1, 10);
            }
        }
        while (in->size() < want) {
            pollfd p{fd_, POLLIN, 0};
            // The wait starts afresh for each chunk, so wait_ms limits the silence between chunks
            // and not the whole reply. A negative value would wait without limit.
            const int r = poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            unsigned char buffer[64];
            // Takes whatever is queued, so the reply can be longer than want: with want at 4 and 6
            // bytes waiting, all 6 are delivered.
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // Data is tried before the hang-up flags, so bytes that arrived before a hang-up are
            // still collected.
            if (n > 0) in->insert(in->end(), buffer, buffer + n);
            else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                *problem = "the line hung up";
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    termios saved_;
#ifdef __linux__
    serial_struct saved_serial_{};
    bool has_serial_ = false;
#endif
};

}  // namespace

std::unique_ptr<RawPort> RawPort::open(const std::string& path, OpenFailure* failure,
                                       std::string* message) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first because the calls below may change errno.
        const int error = errno;
        *message = std::strerror(error);
        *failure = error == ENOENT || error == ENXIO || error == ENODEV ? OpenFailure::kMissing
                   : error == EACCES || error == EPERM                  ? OpenFailure::kDenied
                   : error == EBUSY                                     ? OpenFailure::kBusy
                                                                        : OpenFailure::kOther;
        return nullptr;
    }
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        *failure = OpenFailure::kNotSerial;
        *message = "not a serial device";
        close(fd);
        return nullptr;
    }
    if (!lock_within_grace(fd)) {
        *failure = OpenFailure::kBusy;
        *message = "its lock is held by another process";
        close(fd);
        return nullptr;
    }
    *failure = OpenFailure::kNone;
    return std::make_unique<PosixPort>(fd, saved);
}

}  // namespace halvo::diag_core
