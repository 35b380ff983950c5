// The in-process simulated robot: COM3 served from the model with no tty and
// no extra process. Time is the steady clock, so reply delays, the line rate
// and motions take real time, as on the robot. Bytes are read from the model
// as the termios port reads them: one the robot sent with a parity error is
// dropped (INPCK, IGNPAR).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "backends/backend.h"
#include "clock/fine_sleep.h"
#include "clock/fine_timer.h"
#include "clock/precise_wait.h"
#include "note/notes.h"
#include "session.h"

namespace ostrelio {
namespace {

class SimBackend : public Backend {
public:
    explicit SimBackend(std::unique_ptr<sim::Session> session)
        : session_(std::move(session)), robot_(session_->robot()) {}

    bool configure(const LineSettings&) override { return true; }

    bool send(const unsigned char* data, std::size_t n) override {
        if (robot_.hung_up()) return false;
        robot_.receive(data, n);
        return true;
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        const std::uint64_t deadline =
            session_->now_ns() + static_cast<std::uint64_t>(timeout_ms) * 1000000;
        for (;;) {
            const std::size_t n = robot_.take(out, cap);
            if (n > 0) return static_cast<long>(n);
            if (robot_.hung_up()) return -1;
            const std::uint64_t now = session_->now_ns();
            if (now >= deadline) return 0;
            wait(now, deadline);
        }
    }

    bool clear_input() override {
        if (robot_.hung_up()) return false;
        // What is due has reached the receive side and is discarded; what
        // is not due yet is still on its way, as on the real line.
        unsigned char discarded[256];
        while (robot_.take(discarded, sizeof discarded) > 0) {
        }
        return true;
    }

    bool clear_output() override { return !robot_.hung_up(); }
    int kind() const override { return OLINE_KIND_SIM; }

private:
    // Sleeps until the next byte is due, or the deadline. The last byte
    // queued ends the reply the caller is waiting for: an OS sleep would
    // hand it over one late wake-up after it was due, in every exchange, so
    // it is waited for precisely, and the few bytes due just before it come
    // with it. Earlier bytes may come a little late, as from a UART's FIFO.
    void wait(std::uint64_t now, std::uint64_t deadline) {
        const std::optional<std::uint64_t> last = robot_.last_due();
        if (last && *last < deadline && *last <= now + kFinalStretchNs) {
            waiter_.wait_until(std::chrono::steady_clock::now() +
                               std::chrono::nanoseconds(*last > now ? *last - now : 0));
            return;
        }
        const std::optional<std::uint64_t> due = robot_.next_due();
        std::uint64_t wake = due && *due < deadline ? *due : deadline;
        // Not into the final stretch: a late wake-up there would be late
        // for the last byte too.
        if (last && *last < deadline) wake = std::min(wake, *last - kFinalStretchNs);
        sleep_at_least(std::chrono::nanoseconds(wake > now ? wake - now : 0));
    }

    // Longer than a plain sleep's lateness on a loaded host, a few byte
    // times at the paced line rate.
    static constexpr std::uint64_t kFinalStretchNs = 500000;

    std::unique_ptr<sim::Session> session_;
    sim::Robot& robot_;
    PreciseWaiter waiter_;
    FineTimer fine_timer_;  // reply delays, pacing and motions wait in short sleeps
};

}  // namespace

std::unique_ptr<Backend> open_sim(const std::string& options) {
    sim::Options parsed;
    std::string error;
    std::unique_ptr<sim::Session> session;
    if (sim::parse_option_list(options, &parsed, &error))
        session = sim::Session::open(parsed, &error);
    if (!session) {
        note(Note::failure, "", "sim: " + error);
        return nullptr;
    }
    return std::make_unique<SimBackend>(std::move(session));
}

}  // namespace ostrelio
