// A recorded trace played back over the pseudo-terminal (halvo-sim
// --replay FILE): the replay engine, seeing only the bytes the program
// sends, as a robot on the far end of a serial line would.
#ifndef HALVO_SIM_REPLAY_PEER_H
#define HALVO_SIM_REPLAY_PEER_H

#include <chrono>

#include "line_peer.h"
#include "trace/replay_engine.h"

namespace halvo_sim {

class ReplayPeer final : public LinePeer {
public:
    ReplayPeer(ostrelio::replay::TraceFile& trace, bool timing);

    std::uint64_t now_ns() const override;
    void receive(const std::uint8_t* data, std::size_t n) override { engine_.send(data, n); }
    std::size_t take(std::uint8_t* out, std::size_t cap) override { return engine_.take(out, cap); }
    std::optional<std::uint64_t> next_due() override { return engine_.next_due(); }
    bool hung_up() const override { return engine_.gone(); }

    // The program is done: reports whether the replay matched to the end.
    void finish() { engine_.finish(); }
    bool diverged() const { return engine_.diverged(); }

private:
    std::chrono::steady_clock::time_point start_;
    ostrelio::replay::Engine engine_;
};

}  // namespace halvo_sim

#endif
