// Shared by the motion tests on the scripted board: a fake clock for the
// player, and servo replies queued on the board.
#ifndef HALVO_TESTS_MOTION_TEST_SUPPORT_H
#define HALVO_TESTS_MOTION_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "fake_board.h"
#include "halvo4_motion.hpp"

namespace motion_test {

// Time that moves when the player sleeps, to the moment asked plus any
// oversleep a test sets for that sleep (the OS waking the thread late), and
// by exchange_cost_us for every exchange made on the board.
class FakeClock : public halvo::motion::Clock {
public:
    static constexpr std::int64_t kStart = 5000000;

    struct Sleep {
        std::int64_t until;        // asked for, since kStart
        std::size_t sends_before;  // exchanges made before it: which frame it precedes
    };

    std::uint32_t now_ms() override { return static_cast<std::uint32_t>(now_us() / 1000); }
    std::int64_t now_us() override {
        const std::size_t sends = fake::sends().size();
        now_ += static_cast<std::int64_t>(sends - sends_seen_) * exchange_cost_us;
        sends_seen_ = sends;
        return now_;
    }
    void sleep_until(std::int64_t t_us) override {
        now_us();
        const std::size_t index = sleeps.size();
        sleeps.push_back({t_us - kStart, fake::sends().size()});
        if (t_us > now_) now_ = t_us;
        const auto late = oversleep.find(index);
        if (late != oversleep.end()) now_ += late->second;
        if (on_sleep) on_sleep(index);
    }

    std::vector<Sleep> sleeps;
    std::map<std::size_t, std::int64_t> oversleep;  // sleep index -> extra us
    std::function<void(std::size_t)> on_sleep;
    std::int64_t exchange_cost_us = 0;

private:
    std::int64_t now_ = kStart;
    std::size_t sends_seen_ = 0;
};

// A servo's answer to a position command: where it is.
inline fake::Bytes position_reply(int id, int position) {
    return {static_cast<unsigned char>(id), static_cast<unsigned char>((position >> 7) & 0x7F),
            static_cast<unsigned char>(position & 0x7F)};
}

inline fake::Bytes position_request(int id, int position) {
    return {static_cast<unsigned char>(0x80 | id),
            static_cast<unsigned char>((position >> 7) & 0x7F),
            static_cast<unsigned char>(position & 0x7F)};
}

// Queues a reply per exchange, frames times for each of ids, each servo
// reporting its ID * 100 + 5000.
inline void answer_frames(int frames, const std::vector<int>& ids) {
    for (int f = 0; f < frames; ++f)
        for (int id : ids) fake::queue_reply(position_reply(id, 5000 + 100 * id));
}

}  // namespace motion_test

#endif
