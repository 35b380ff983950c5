/*
 * Gives the replay engine a clock that reads zero when the peer is built, so the engine and the
 * serving loop measure due times from one origin.
 */
#include "replay_peer.h"

#include <cstdio>

namespace halvo_sim {

ReplayPeer::ReplayPeer(ostrelio::replay::TraceFile& trace, bool timing)
    : start_(std::chrono::steady_clock::now()),
      engine_(
          trace.events(), trace.name(), trace.last_line(),
          ostrelio::replay::EngineOptions{timing, false}, [this] { return now_ns(); },
          [](const std::string& line) {
              std::fprintf(stderr, "halvo-sim: replay: %s\n", line.c_str());
          }) {}

// Steady, so changes to the wall clock cannot shift paced bytes.
std::uint64_t ReplayPeer::now_ns() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start_)
                                          .count());
}

}  // namespace halvo_sim
