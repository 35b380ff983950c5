// What the C calls share: the handles behind the opaque C types, and the
// caller's message buffer.
#ifndef HALVO4_MOTION_C_API_H
#define HALVO4_MOTION_C_API_H

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "halvo4_motion.h"
#include "halvo4_motion.hpp"

struct hmotion_trajectory {
    halvo::motion::Trajectory trajectory;
};

struct hmotion_player {
    halvo::motion::Player player;
    // hmotion_player_set_playback's settings, for each play and goto.
    halvo::motion::PlayOptions playback;
    halvo::motion::LimitTable limits;
    bool limited = false;
    void apply(halvo::motion::PlayOptions* o) const {
        o->repeat = playback.repeat;
        o->speed = playback.speed;
        o->reverse = playback.reverse;
        o->soft_start = playback.soft_start;
        o->too_fast = playback.too_fast;
        o->limits = limited ? &limits : nullptr;
    }
};

struct hmotion_robot {
    halvo::motion::RobotDescription robot;
};

struct hmotion_teacher {
    halvo::motion::Teacher teacher;
    // hmotion_teacher_set_limits' and hmotion_teacher_limit's table, copied
    // by each hmotion_teach under the mutex (another thread may set it).
    std::mutex mutex;
    halvo::motion::LimitTable limits;
    std::atomic<long long> beyond_limits{0};  // of the last teaching
};

struct hmotion_result {
    halvo::motion::PlayResult result;
};

namespace halvo::motion {

// The message, cut to fit and ended with '\0'; nothing for a null buffer.
inline void copy_error(char* error, std::size_t size, const std::string& message) {
    if (!error || size == 0) return;
    const std::size_t n = message.size() < size - 1 ? message.size() : size - 1;
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

inline bool profile_of(int number, Profile* out) {
    if (number < HMOTION_LINEAR || number > HMOTION_SPLINE) return false;
    *out = static_cast<Profile>(number);
    return true;
}

}  // namespace halvo::motion

#endif
