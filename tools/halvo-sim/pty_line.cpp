#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace halvo_sim {
namespace {

constexpr int kIdlePollMs = 50;
constexpr std::uint64_t kIdlePollNs = 50000000;
// Closing the master throws away what the slave has not read yet, so the
// hang-up waits this long after the last reply for the client to take it.
constexpr std::uint64_t kHangUpLingerNs = 100000000;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The time until the robot's next byte is due, at most the idle poll. Kept
// in nanoseconds: paced bytes are 95.5 us apart, and a wait rounded up to
// whole milliseconds would stretch every one of them to 1 ms.
timespec wait_until_due(const std::optional<std::uint64_t>& due, std::uint64_t now_ns) {
    std::uint64_t ns = kIdlePollNs;
    if (due) ns = *due <= now_ns ? 0 : std::min(*due - now_ns, kIdlePollNs);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait.tv_nsec = static_cast<long>(ns % 1000000000);
    return wait;
}

}  // namespace

PtyLine::~PtyLine() { hang_up(); }

void PtyLine::hang_up() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

bool PtyLine::open(std::string* error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        *error = os_error("posix_openpt");
        return false;
    }
    const char* name = nullptr;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !(name = ::ptsname(master_))) {
        *error = os_error("cannot set up the pty");
        return false;
    }
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        *error = os_error(name);
        return false;
    }
    // Raw until the client sets its own mode: no echo by the line
    // discipline, no translation of the binary packets.
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        *error = os_error(name);
        return false;
    }
    // A client that stops reading must not stall the robot: what does not
    // fit is lost, as on a serial line nobody listens to.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool PtyLine::serve(LinePeer& peer, const std::function<bool()>& stop,
                    const std::function<void()>& on_hang_up, std::string* error) {
    unsigned char buffer[512];
    std::uint64_t hang_up_at = 0;
#ifdef __linux__
    // The default 50 us timer slack is half a paced byte-time.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!stop()) {
        if (master_ < 0) {
            ::poll(nullptr, 0, kIdlePollMs);
            continue;
        }
        pollfd fd{master_, POLLIN, 0};
        const timespec wait = wait_until_due(peer.next_due(), peer.now_ns());
        const int ready = ::ppoll(&fd, 1, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            *error = os_error("poll");
            return false;
        }
        if (ready > 0 && (fd.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) peer.receive(buffer, static_cast<std::size_t>(n));
        }
        std::size_t n;
        while ((n = peer.take(buffer, sizeof buffer)) > 0) {
            if (::write(master_, buffer, n) < 0 && errno != EAGAIN) {
                *error = os_error("write to the pty");
                return false;
            }
        }
        if (peer.hung_up() && hang_up_at == 0) {
            hang_up_at = peer.now_ns() + kHangUpLingerNs;
            if (on_hang_up) on_hang_up();
        }
        if (hang_up_at != 0 && peer.now_ns() >= hang_up_at) hang_up();
    }
    return true;
}

}  // namespace halvo_sim
