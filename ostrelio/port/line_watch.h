// What the board layer learns about the line from the echoes: the bytes
// sent whose echo is still owed, compared as com3_Read hands them over, and
// the round trip each echo took, from which the echo wait follows. No I/O
// and no clock of its own, so that a table can drive it.
#ifndef OSTRELIO_LINE_WATCH_H
#define OSTRELIO_LINE_WATCH_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace ostrelio {

class LineWatch {
public:
    using Clock = std::chrono::steady_clock;

    // first_wait_ms: the echo wait until one echo has been timed (a network
    // port may be far slower than a local one).
    explicit LineWatch(int first_wait_ms = kLocalFirstWaitMs) : first_wait_ms_(first_wait_ms) {}

    // Bytes handed to the line at now: their echo is owed.
    void sent(const unsigned char* data, std::size_t n, Clock::time_point now);
    std::size_t owed() const { return owed_.size(); }
    // The byte the echo must bring next (owed() > 0).
    unsigned char next_owed() const { return owed_.front(); }
    // A received byte while an echo is owed: true when it is the next byte
    // of the echo, which it then pays; the last one times the round trip.
    bool echoed(unsigned char byte, Clock::time_point now);
    // Some of the owed echo has come: the line carries bytes.
    bool echo_begun() const { return begun_; }
    // The owed echo will not be compared any more (the line was cleaned).
    void forgive() {
        owed_.clear();
        begun_ = false;
    }

    // What com3_Read waits for a byte of an echo: the local bound, or three
    // times the slowest round trip seen, whichever is longer, and never
    // more than kMaxWaitMs.
    int echo_wait_ms() const;
    // -1 before the first echo came back in full.
    std::int64_t round_trip_us() const { return last_us_; }
    std::int64_t worst_round_trip_us() const { return worst_us_; }

    static constexpr int kLocalFirstWaitMs = 100;  // a UART, a USB adapter, a pty
    static constexpr int kNetworkFirstWaitMs = 1000;
    static constexpr int kMaxWaitMs = 2000;

private:
    int first_wait_ms_;
    std::deque<unsigned char> owed_;
    bool begun_ = false;
    Clock::time_point sent_at_;  // when the owed echo's request went out
    std::int64_t last_us_ = -1;
    std::int64_t worst_us_ = -1;
};

}  // namespace ostrelio

#endif
