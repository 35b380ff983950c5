#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo_sim {
namespace {

constexpr int kIdlePollMs = 50;
constexpr std::uint64_t kIdlePollNs = 50000000;
// Closing the master throws away what the slave has not read yet, so the
// hang-up waits this long after the last reply for the client to take it.
constexpr std::uint64_t kHangUpLingerNs = 100000000;
// The robot's side of the line holds at most this much unsent output, as
// a serial port's transmit buffer (4 KiB in Linux) would; beyond it the
// master is not read, so what the client writes waits in the pty, where its
// TCOFLUSH can still discard most of it. Without the bound a paced line
// took in whatever the client wrote and echoed it for seconds after the
// client gave up.
constexpr std::size_t kMaxBacklog = 4096;
// After a close of the slave, how long to look for the client's lock to be
// let go (the kernel reports the close a moment before it drops the lock),
// and how often.
constexpr std::uint64_t kClientCheckNs = 500000000;
constexpr std::uint64_t kClientCheckPollNs = 1000000;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The time until the peer's next byte is due, at most longest_ns. Kept
// in nanoseconds: paced bytes are 95.5 us apart, and a wait rounded up to
// whole milliseconds would stretch every one of them to 1 ms.
timespec wait_until_due(const std::optional<std::uint64_t>& due, std::uint64_t now_ns,
                        std::uint64_t longest_ns) {
    std::uint64_t ns = longest_ns;
    if (due) ns = *due <= now_ns ? 0 : std::min(*due - now_ns, longest_ns);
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
    // Without the watch a client's leftovers are not dropped; the line
    // still works.
    (void)clients_.start(slave_path_);
    return true;
}

// What a client that closed the slave may have left in flight: output of
// the peer still queued or unread, and bytes it wrote that the peer has not
// taken. A byte count.
std::size_t PtyLine::in_flight(const LinePeer& peer) const {
    const auto held = [](int fd) {
        int n = 0;
        return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    };
    return peer.queued() + held(master_) + held(slave_);
}

// A TIOCEXCL left by a client that takes the port that way and was killed
// before it could clear it: on a pty the flag outlives it.
bool PtyLine::exclusive() const {
#ifdef TIOCGEXCL
    int set = 0;
    return ::ioctl(slave_, TIOCGEXCL, &set) == 0 && set != 0;
#else
    return true;  // cannot tell: clearing it does no harm
#endif
}

// Once no client holds the port's flock, the one whose close was seen has
// gone: what it left in flight is dropped, as closing a serial port
// discards its unsent output, and its TIOCEXCL is lifted, so that the next
// ordinary user is not refused. Finding out takes the lock for a few
// system calls, so nothing a new client sends after taking it is dropped;
// a client that opens in that moment waits for the lock (the library gives
// a holder 100 ms). A close that left nothing behind takes no lock at all.
bool PtyLine::clear_after_client(LinePeer& peer) {
    const std::size_t left = in_flight(peer);
    // cppcheck-suppress knownConditionTrueFalse ; TIOCGEXCL comes from system headers it skips
    if (left == 0 && !exclusive()) return true;
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) return false;
    peer.clear_output();
    ::tcflush(master_, TCIFLUSH);  // what it wrote and the peer has not taken
    ::tcflush(slave_, TCIFLUSH);   // what came back and it did not read
    ::ioctl(slave_, TIOCNXCL);
    ::flock(slave_, LOCK_UN);
    if (left > 0)
        std::fprintf(stderr,
                     "halvo-sim: a client left the line with %zu bytes in flight: dropped\n", left);
    return true;
}

bool PtyLine::serve(LinePeer& peer, const std::function<bool()>& stop,
                    const std::function<void()>& on_hang_up, std::string* error) {
    unsigned char buffer[512];
    std::uint64_t hang_up_at = 0;
    std::uint64_t check_client_until = 0;
#ifdef __linux__
    // The default 50 us timer slack is half a paced byte-time.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!stop()) {
        if (master_ < 0) {
            ::poll(nullptr, 0, kIdlePollMs);
            continue;
        }
        const std::size_t queued = peer.queued();
        const std::size_t room = queued < kMaxBacklog ? kMaxBacklog - queued : 0;
        // poll() skips an entry whose descriptor is negative.
        pollfd fds[2] = {{room > 0 ? master_ : -1, POLLIN, 0}, {clients_.fd(), POLLIN, 0}};
        const timespec wait = wait_until_due(peer.next_due(), peer.now_ns(),
                                             check_client_until ? kClientCheckPollNs : kIdlePollNs);
        const int ready = ::ppoll(fds, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            *error = os_error("poll");
            return false;
        }
        const std::uint64_t now = peer.now_ns();
        if (ready > 0 && (fds[1].revents & POLLIN) && clients_.saw_close())
            check_client_until = now + kClientCheckNs;
        if (check_client_until != 0 && (now > check_client_until || clear_after_client(peer)))
            check_client_until = 0;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, room));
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
