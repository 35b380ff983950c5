// The raw port on POSIX: a termios descriptor opened, locked and set raw by
// the board layer's own serial code (ostrelio/serial), its settings saved at
// open and put back on request.
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>

#include "raw_port.h"
#include "serial/device_open.h"
#include "serial/low_latency.h"
#include "serial/port_lock.h"
#include "serial/pty.h"
#include "serial/raw_termios.h"

namespace halvo::diag_core {
namespace {

using Clock = std::chrono::steady_clock;

// The parts of the robot's line a driver may not keep, in the words of the
// settings check, in the order it names them.
const struct {
    // A bit of the mask not_kept returns. The words start with a space and end with a comma so
    // that set_robot_line can string them together as they are.
    unsigned part;
    const char* words;
} kNotKeptWords[] = {
    {ostrelio::serial::kSpeed, " 115200 baud,"},
    {ostrelio::serial::kDataBits, " 8 data bits,"},
    {ostrelio::serial::kStopBits, " 1 stop bit,"},
    {ostrelio::serial::kStickParity, " plain (not mark/space) parity,"},
    {ostrelio::serial::kInputChecks, " parity checking,"},
    {ostrelio::serial::kParity, " even parity,"},
};

// Owns the descriptor from construction until the destructor closes it. The saved settings are not
// changed after construction, so restore can be called after any number of set_robot_line calls
// and still gives back the state found at open.
class PosixPort final : public RawPort {
public:
    PosixPort(int fd, const termios& saved) : fd_(fd), saved_(saved) {
#ifdef __linux__
        // A driver without this request fails it; has_serial_ then stays false and restore leaves
        // the serial_struct out.
        has_serial_ = ioctl(fd_, TIOCGSERIAL, &saved_serial_) == 0;
#endif
    }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;
    ~PosixPort() override { close(fd_); }

    // Only the lock is given up. The descriptor stays open, so take_back has just the lock to win
    // again, and restore still works on the same descriptor.
    void let_go() override { (void)flock(fd_, LOCK_UN); }
    bool take_back() override { return ostrelio::serial::lock_within_grace(fd_) == 0; }

    bool restore() override {
        bool ok = tcsetattr(fd_, TCSANOW, &saved_) == 0;
#ifdef __linux__
        // The ioctl stands before "&& ok" so that it runs even when the termios could not be put
        // back.
        if (has_serial_) ok = ioctl(fd_, TIOCSSERIAL, &saved_serial_) == 0 && ok;
#endif
        return ok;
    }

    bool set_robot_line(std::string* problem, std::string* note) override {
        // Starting from the saved settings keeps the port's own values in whatever make_raw does
        // not touch.
        termios t = saved_;
        ostrelio::serial::make_raw(&t, B115200, ostrelio::serial::kRobotLine);
        // EINVAL is no final answer here: the comparison below finds out which parts were not
        // taken and names them.
        if (tcsetattr(fd_, TCSANOW, &t) != 0 && errno != EINVAL) {
            *problem = std::string("the driver refused the settings: ") + std::strerror(errno);
            return false;
        }
        // tcsetattr reports success when it could make just some of the changes, so only reading
        // back shows what the driver really holds.
        termios back{};
        if (tcgetattr(fd_, &back) != 0) {
            *problem = std::string("cannot read the settings back: ") + std::strerror(errno);
            return false;
        }
        const bool pty = ostrelio::serial::is_pseudo_terminal(fd_);
        const unsigned lost = ostrelio::serial::not_kept(back, t, pty);
        std::string refused;
        for (const auto& part : kNotKeptWords)
            if (lost & part.part) refused += part.words;
        if (!refused.empty()) {
            // Drops the last comma: speed and parity lost give " 115200 baud, even parity," and so
            // "the driver did not keep 115200 baud, even parity".
            refused.pop_back();
            *problem = "the driver did not keep" + refused;
            return false;
        }
        if (pty) *note = "a pseudo-terminal carries no parity bit";
        return true;
    }

    int ask_low_latency() override { return ostrelio::serial::ask_low_latency(fd_); }

    bool exchange(const std::vector<unsigned char>& out, std::size_t want, int wait_ms,
                  std::vector<unsigned char>* in, std::string* problem) override {
        in->clear();
        (void)tcflush(fd_, TCIFLUSH);
        std::size_t done = 0;
        // Set once for the whole send and not moved on by progress, but looked at only when a
        // write takes no bytes.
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
                // Waits up to 10 ms for room in the output queue instead of spinning, then tries
                // the write again.
                pollfd p{fd_, POLLOUT, 0};
                (void)poll(&p, 1, 10);
            }
        }
        // The wait starts anew with every chunk: 3 bytes coming 20 ms apart all arrive under a
        // wait_ms of 50. Running out of time is no failure, so the caller must compare in->size()
        // with want; it can also be larger, since a read takes up to 64 bytes.
        while (in->size() < want) {
            pollfd p{fd_, POLLIN, 0};
            const int r = poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            unsigned char buffer[64];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // Bytes come before the hang-up flags, so what was still queued when the line dropped
            // is collected first.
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
    // Meaningful only while has_serial_ is true.
    serial_struct saved_serial_{};
    bool has_serial_ = false;
#endif
};

}  // namespace

std::unique_ptr<RawPort> RawPort::open(const std::string& path, OpenFailure* failure,
                                       std::string* message) {
    using Failed = ostrelio::serial::OpenedDevice::Failed;
    const ostrelio::serial::OpenedDevice device = ostrelio::serial::open_locked(path);
    const int error = device.error;
    termios saved{};
    switch (device.failed) {
        case Failed::kOpen:
            *message = std::strerror(error);
            *failure = error == ENOENT || error == ENXIO || error == ENODEV ? OpenFailure::kMissing
                       : error == EACCES || error == EPERM                  ? OpenFailure::kDenied
                       : error == EBUSY                                     ? OpenFailure::kBusy
                                                                            : OpenFailure::kOther;
            return nullptr;
        case Failed::kNotTerminal:
            *failure = OpenFailure::kNotSerial;
            *message = "not a serial device";
            return nullptr;
        case Failed::kLock:
            *failure = OpenFailure::kBusy;
            *message = "its lock is held by another process";
            return nullptr;
        case Failed::kNothing:
            // This call both saves the settings and tests that the device has any. On failure no
            // PosixPort owns the descriptor yet, so it must be closed here.
            if (tcgetattr(device.fd, &saved) == 0) break;
            close(device.fd);
            *failure = OpenFailure::kNotSerial;
            *message = "not a serial device";
            return nullptr;
    }
    *failure = OpenFailure::kNone;
    // From here the PosixPort closes the descriptor.
    return std::make_unique<PosixPort>(device.fd, saved);
}

}  // namespace halvo::diag_core
