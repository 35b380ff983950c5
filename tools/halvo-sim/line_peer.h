// What serves the far end of the pseudo-terminal: the simulated robot, or a
// recorded trace played back. PtyLine hands it the bytes the program sends
// and writes back what it gives, when it is due.
#ifndef HALVO_SIM_LINE_PEER_H
#define HALVO_SIM_LINE_PEER_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "session.h"

namespace halvo_sim {

class LinePeer {
public:
    virtual ~LinePeer() = default;
    // Nanoseconds since the peer started.
    virtual std::uint64_t now_ns() const = 0;
    // Bytes the program put on the line.
    virtual void receive(const std::uint8_t* data, std::size_t n) = 0;
    // Copies up to cap bytes that are due now into out; their count.
    virtual std::size_t take(std::uint8_t* out, std::size_t cap) = 0;
    // When the next byte is due; empty when none is on its way.
    virtual std::optional<std::uint64_t> next_due() = 0;
    // True once the line is to be hung up (everything before it taken).
    virtual bool hung_up() const = 0;
    // Output queued and not yet taken, and forgetting it when the client it
    // was for has gone. A replay keeps the defaults: it must see every step
    // of the recording, so nothing of it is bounded or dropped.
    virtual std::size_t queued() const { return 0; }
    virtual void clear_output() {}
};

// The simulated robot of a session.
class RobotPeer final : public LinePeer {
public:
    explicit RobotPeer(sim::Session& session) : session_(session), robot_(session.robot()) {}
    std::uint64_t now_ns() const override { return session_.now_ns(); }
    void receive(const std::uint8_t* data, std::size_t n) override { robot_.receive(data, n); }
    std::size_t take(std::uint8_t* out, std::size_t cap) override { return robot_.take(out, cap); }
    std::optional<std::uint64_t> next_due() override { return robot_.next_due(); }
    bool hung_up() const override { return robot_.hung_up(); }
    std::size_t queued() const override { return robot_.queued(); }
    void clear_output() override { robot_.clear_output(); }

private:
    sim::Session& session_;
    sim::Robot& robot_;
};

}  // namespace halvo_sim

#endif
