// The simulated robot on its half-duplex line: a bytes-in, bytes-out state
// machine. Every byte it receives is echoed back first, then the reply.
// A packet whose first byte has the top bit set is an ICS servo command;
// any other first byte is the length of a controller frame. Bytes that make
// no packet within kResyncGapNs are dropped, as a real device resynchronises
// on a pause in the line.
//
// Output bytes carry the time at which they reach the host, so a caller
// takes them only when they are due: that is how reply delay, the line
// rate and the way to the host (line.h) are modelled. Bytes the host sends
// over a way that holds them reach the robot when they are due too.
// Time comes from the injected clock alone.
#ifndef HALVO_SIM_ROBOT_H
#define HALVO_SIM_ROBOT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "controller.h"
#include "ics_bus.h"
#include "line.h"
#include "options.h"

namespace sim {

using Clock = std::function<std::uint64_t()>;  // nanoseconds, monotonic

// One line of the record: what came in and what went back, after faults.
struct Exchange {
    std::uint64_t time_ns;
    Bytes request;
    Bytes reply;
    bool discarded;  // bytes that made no packet
};
using ExchangeSink = std::function<void(const Exchange&)>;

// 115200 baud, 8E1: 11 bits a byte.
constexpr std::uint64_t kByteTimeNs = 11ull * 1000000000ull / 115200ull;  // 95486
// A pause longer than this inside a packet abandons it. A few byte-times on
// a real device; here wide enough that a host's scheduling never splits a
// packet sent in one write.
constexpr std::uint64_t kResyncGapNs = 20000000;  // 20 ms

class Robot {
public:
    Robot(const Options& options, Clock clock, ExchangeSink sink = nullptr);

    // Bytes the host puts on the line.
    void receive(const std::uint8_t* data, std::size_t n);
    // Takes the bytes that are due now and copies up to cap of them into
    // out as a port that checks parity reads them: one sent with a parity
    // error is taken but not copied (termios INPCK with IGNPAR). The count
    // copied.
    std::size_t take(std::uint8_t* out, std::size_t cap);
    // When the next queued byte is due, or the next byte from the host
    // reaches the robot; empty when none is on its way.
    std::optional<std::uint64_t> next_due() const;
    // When the last queued byte is due; empty when none is queued.
    std::optional<std::uint64_t> last_due() const;
    // Forgets queued output that has not yet been taken; the line is free
    // for the next byte at once.
    void clear_output() {
        out_.clear();
        line_free_ns_ = 0;
        line_.forget_output();
    }
    // The number of bytes queued and not yet taken.
    std::size_t queued() const { return out_.size(); }
    // True once the hang-up request count has been served and its reply taken.
    bool hung_up() const;

    Controller& controller() { return controller_; }
    IcsBus& ics() { return ics_; }

private:
    struct Timed {
        std::uint64_t due_ns;
        std::uint8_t byte;
        bool parity_error;
    };
    struct Arriving {
        std::uint64_t due_ns;
        std::uint8_t byte;
    };
    static constexpr std::size_t kNoByte = static_cast<std::size_t>(-1);
    // Takes in what the host sent that has reached the robot by now_ns.
    void advance(std::uint64_t now_ns);
    void take_in(const std::uint8_t* data, std::size_t n, std::uint64_t now_ns);
    void accept(std::uint8_t byte, std::uint64_t now_ns);
    void complete(std::uint64_t now_ns);
    void discard(std::uint64_t now_ns);
    // The reply as the faults leave it; *parity_error_at is the index of
    // the byte to send with bad parity, or kNoByte.
    Bytes apply_faults(Bytes reply, std::size_t* parity_error_at);
    void queue(std::uint8_t byte, std::uint64_t earliest_ns, bool parity_error = false);

    Options options_;
    Clock clock_;
    ExchangeSink sink_;
    Controller controller_;
    IcsBus ics_;
    Bytes packet_;              // the packet being received
    std::size_t expected_ = 0;  // its length, once known
    std::uint64_t last_rx_ns_ = 0;
    Line line_;
    std::deque<Arriving> in_;  // from the host, on its way
    std::deque<Timed> out_;
    std::uint64_t line_free_ns_ = 0;  // when the last queued byte is done on the robot's line
    unsigned requests_ = 0;
    unsigned replies_ = 0;
};

}  // namespace sim

#endif
