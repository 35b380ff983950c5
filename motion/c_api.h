// What the C calls share: the handles behind the opaque C types, and the
// caller's message buffer.
#ifndef HALVO4_MOTION_C_API_H
#define HALVO4_MOTION_C_API_H

#include <cstring>
#include <string>

#include "halvo4_motion.h"
#include "halvo4_motion.hpp"

struct hmotion_trajectory {
    halvo::motion::Trajectory trajectory;
};

struct hmotion_player {
    halvo::motion::Player player;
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
