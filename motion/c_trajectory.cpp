// The C calls of profiles and trajectories.
#include <exception>
#include <new>

#include "c_api.h"

using halvo::motion::copy_error;
using halvo::motion::Profile;

extern "C" {

// Gives C callers the profiles and trajectories of the C++ side, with a trajectory kept in a heap
// handle from new or load until it is freed. Profile numbers are checked by profile_of before use,
// and names go through parse_profile. Calls with an error buffer turn exceptions into a message
// there and return null or -1.
int hmotion_parse_profile(const char* name) {
    Profile p = Profile::linear;
    if (!name || !halvo::motion::parse_profile(name, &p)) return -1;
    return static_cast<int>(p);
}

// An unknown profile number gives -1 in place of a position.
int hmotion_interpolate(int profile, int from, int to, double u) {
    Profile p = Profile::linear;
    if (!halvo::motion::profile_of(profile, &p)) return -1;
    return halvo::motion::interpolate(p, from, to, u);
}

hmotion_trajectory* hmotion_trajectory_new(void) { return new (std::nothrow) hmotion_trajectory; }

hmotion_trajectory* hmotion_trajectory_load(const char* path, char* error, size_t error_size) {
    if (!path) {
        copy_error(error, error_size, "no pose file named");
        return nullptr;
    }
    try {
        // Plain new, so running out of memory is caught below and leaves a message, as a failed
        // load does.
        return new hmotion_trajectory{halvo::motion::Trajectory::load(path)};
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

int hmotion_trajectory_add_keyframe(hmotion_trajectory* trajectory, double t_ms, const int* ids,
                                    const int* positions, int count, int profile, char* error,
                                    size_t error_size) {
    Profile p = Profile::linear;
    // A count of 0 passes with null arrays and leads to an empty keyframe; add_keyframe decides on
    // that.
    if (!trajectory || count < 0 || (count > 0 && (!ids || !positions))) {
        copy_error(error, error_size, "no trajectory, or no IDs and positions");
        return -1;
    }
    if (!halvo::motion::profile_of(profile, &p)) {
        copy_error(error, error_size, "unknown profile " + std::to_string(profile));
        return -1;
    }
    try {
        std::map<int, int> keyframe;
        // An ID listed twice keeps the last position given for it.
        for (int i = 0; i < count; ++i) keyframe[ids[i]] = positions[i];
        trajectory->trajectory.add_keyframe(t_ms, keyframe, p);
        return 0;
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return -1;
    }
}

// Null gives 0, not -1, so it looks like a trajectory without length.
double hmotion_trajectory_duration_ms(const hmotion_trajectory* trajectory) {
    return trajectory ? trajectory->trajectory.duration_ms() : 0;
}

// Returns the full number of IDs whatever capacity is, so a first call with a null out tells how
// large the array must be.
int hmotion_trajectory_ids(const hmotion_trajectory* trajectory, int* out, int capacity) {
    if (!trajectory) return 0;
    const std::vector<int> ids = trajectory->trajectory.ids();
    for (int i = 0; out && i < capacity && i < static_cast<int>(ids.size()); ++i) out[i] = ids[i];
    return static_cast<int>(ids.size());
}

int hmotion_trajectory_position_at(const hmotion_trajectory* trajectory, int id, double t_ms) {
    return trajectory ? trajectory->trajectory.position_at(id, t_ms) : -1;
}

void hmotion_trajectory_free(hmotion_trajectory* trajectory) { delete trajectory; }

}  // extern "C"
