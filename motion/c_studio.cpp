// The C calls of robot descriptions, playback control and teaching.
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "c_api.h"

using halvo::motion::copy_error;

namespace {

// Gives C callers robot descriptions, pose files, playback control and teaching. Each handle wraps
// an engine object that the caller frees. Playback settings are checked and stored in the player,
// where a later play or goto picks them up; a teacher's limits are likewise stored first and
// copied when a teaching starts. Calls that can fail check their arguments, run the engine inside
// a try block and report through the caller's message buffer with null or -1.
bool refused(const void* handle, char* error, size_t size, const char* what) {
    if (handle) return false;
    copy_error(error, size, what);
    return true;
}

}  // namespace

extern "C" {

hmotion_robot* hmotion_robot_load(const char* path, char* error, size_t error_size) {
    if (refused(path, error, error_size, "no robot description named")) return nullptr;
    try {
        // Plain new is used inside the try block, so running out of memory is reported the same
        // way as a description that does not load.
        return new hmotion_robot{halvo::motion::RobotDescription::load(path)};
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

void hmotion_robot_free(hmotion_robot* robot) { delete robot; }

int hmotion_robot_joint_count(const hmotion_robot* robot) {
    return robot ? static_cast<int>(robot->robot.joints().size()) : -1;
}

const char* hmotion_robot_joint_name(const hmotion_robot* robot, int index) {
    // With 5 joints the indexes 0 to 4 are accepted; a null robot, a negative index or 5 gives
    // null.
    if (!robot || index < 0 || static_cast<std::size_t>(index) >= robot->robot.joints().size())
        return nullptr;
    return robot->robot.joints()[static_cast<std::size_t>(index)].name.c_str();
}

int hmotion_robot_joint_id(const hmotion_robot* robot, int index) {
    if (!robot || index < 0 || static_cast<std::size_t>(index) >= robot->robot.joints().size())
        return -1;
    return robot->robot.joints()[static_cast<std::size_t>(index)].id;
}

int hmotion_robot_position_of(const hmotion_robot* robot, const char* joint, double value) {
    if (!robot || !joint) return -1;
    const halvo::motion::Joint* j = robot->robot.joint(joint);
    // -1 stands for a joint name the description does not have, as well as for a null argument.
    return j ? robot->robot.position_of(*j, value) : -1;
}

hmotion_trajectory* hmotion_trajectory_load_robot(const char* path, const hmotion_robot* robot,
                                                  char* error, size_t error_size) {
    if (refused(path, error, error_size, "no pose file named")) return nullptr;
    try {
        // The robot is optional: without one the engine gets a null description to read the pose
        // file with.
        return new hmotion_trajectory{
            halvo::motion::Trajectory::load(path, robot ? &robot->robot : nullptr)};
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

int hmotion_trajectory_save(const hmotion_trajectory* trajectory, const char* path,
                            const hmotion_robot* robot, char* error, size_t error_size) {
    if (!trajectory || !path) {
        copy_error(error, error_size, "no trajectory or no file named");
        return -1;
    }
    try {
        trajectory->trajectory.save(path, robot ? &robot->robot : nullptr);
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return -1;
    }
    return 0;
}

void hmotion_playback_init(hmotion_playback* playback) {
    if (!playback) return;
    // Repeat count and speed follow the engine's own defaults; the flags and too_fast are set here
    // as C values.
    const halvo::motion::PlayOptions defaults;
    playback->repeat = defaults.repeat;
    playback->speed = defaults.speed;
    playback->reverse = 0;
    playback->soft_start = 0;
    playback->too_fast = HMOTION_STRETCH;
}

int hmotion_player_set_playback(hmotion_player* player, const hmotion_playback* playback,
                                const hmotion_robot* robot, char* error, size_t error_size) {
    if (!player || !playback) {
        copy_error(error, error_size, "no player or no playback settings");
        return -1;
    }
    if (playback->repeat < 0) {
        copy_error(error, error_size, "the repeat count must be 0 (again and again) or more");
        return -1;
    }
    // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
    // and a test for below 0.01 or above 100 would let it through.
    if (!(playback->speed >= 0.01 && playback->speed <= 100)) {
        copy_error(error, error_size, "the speed must be 0.01-100 (1: as written)");
        return -1;
    }
    if (playback->too_fast != HMOTION_STRETCH && playback->too_fast != HMOTION_REFUSE) {
        copy_error(error, error_size, "too_fast must be HMOTION_STRETCH or HMOTION_REFUSE");
        return -1;
    }
    // The settings are written only once all checks have passed, so a refused call leaves the
    // earlier ones in force.
    player->playback.repeat = playback->repeat;
    player->playback.speed = playback->speed;
    player->playback.reverse = playback->reverse != 0;
    player->playback.soft_start = playback->soft_start != 0;
    player->playback.too_fast = playback->too_fast == HMOTION_REFUSE
                                    ? halvo::motion::TooFast::refuse
                                    : halvo::motion::TooFast::stretch;
    // The player keeps its own table, so the robot may be freed afterwards; a null robot turns the
    // limits off. A running play reads this table through a pointer and no lock is taken here, so
    // settings are to be changed between plays.
    player->limited = robot != nullptr;
    player->limits = robot ? halvo::motion::limits_of(robot->robot) : halvo::motion::LimitTable{};
    return 0;
}

void hmotion_player_pause(hmotion_player* player) {
    if (player) player->player.pause();
}

void hmotion_player_resume(hmotion_player* player) {
    if (player) player->player.resume();
}

int hmotion_player_free_all(hmotion_player* player) {
    // 0 covers both a null player and an engine that answered false.
    return player && player->player.free_all() ? 1 : 0;
}

int hmotion_player_enqueue(hmotion_player* player, const hmotion_trajectory* trajectory,
                           char* error, size_t error_size) {
    if (!player || !trajectory) {
        copy_error(error, error_size, "no player or no trajectory");
        return -1;
    }
    std::string why;
    try {
        // A refusal fills why and an exception replaces it, so both leave through the one message
        // below.
        if (player->player.enqueue(trajectory->trajectory, &why)) return 0;
    } catch (const std::exception& e) {
        why = e.what();
    }
    copy_error(error, error_size, why);
    return -1;
}

int hmotion_player_retarget(hmotion_player* player, const int* ids, const int* positions, int count,
                            double duration_ms, char* error, size_t error_size) {
    // A count of 0 is refused here, whereas hmotion_goto lets an empty list through to the engine.
    if (!player || count <= 0 || !ids || !positions) {
        copy_error(error, error_size, "no player or no IDs and positions");
        return -1;
    }
    std::string why;
    try {
        std::map<int, int> targets;
        // As in hmotion_goto, a repeated ID keeps the last position given.
        for (int i = 0; i < count; ++i) targets[ids[i]] = positions[i];
        if (player->player.retarget(targets, duration_ms, &why)) return 0;
    } catch (const std::exception& e) {
        why = e.what();
    }
    copy_error(error, error_size, why);
    return -1;
}

int hmotion_result_frames_sent(const hmotion_result* result) {
    // A number the result keeps for itself; hmotion_result_frame_count gives the length of the
    // stored frame list instead.
    return result ? static_cast<int>(result->result.frames_sent) : -1;
}

double hmotion_result_stretched_ms(const hmotion_result* result) {
    return result ? result->result.stretched_ms : -1.0;
}

hmotion_teacher* hmotion_teacher_new(void) { return new (std::nothrow) hmotion_teacher; }

void hmotion_teacher_free(hmotion_teacher* teacher) { delete teacher; }

void hmotion_teacher_capture(hmotion_teacher* teacher) {
    // hmotion_teach keeps its calling thread until the teaching ends, so during one this call and
    // hmotion_teacher_stop have to come from another thread.
    if (teacher) teacher->teacher.capture();
}

void hmotion_teacher_stop(hmotion_teacher* teacher) {
    if (teacher) teacher->teacher.stop();
}

hmotion_trajectory* hmotion_teach(hmotion_teacher* teacher, ICSData* link, const int* ids,
                                  int count, double rate_hz, double capture_every_ms,
                                  double duration_ms, int* samples_taken, char* error,
                                  size_t error_size) {
    if (!teacher || count < 0 || (count > 0 && !ids)) {
        copy_error(error, error_size, "no teacher or no IDs");
        return nullptr;
    }
    try {
        halvo::motion::TeachOptions options;
        // With a count of 0 and null ids this is an empty range, which leaves the list empty.
        options.ids.assign(ids, ids + count);
        options.rate_hz = rate_hz;
        options.capture_every_ms = capture_every_ms;
        options.duration_ms = duration_ms;
        options.keep_samples = 0;  // the samples are not handed over here
        halvo::motion::LimitTable limits;
        {
            // Held for the copy only. Keeping it through the teaching would block the limit calls
            // until the end; as it is, limits changed meanwhile count from the next teaching on.
            const std::lock_guard<std::mutex> lock(teacher->mutex);
            limits = teacher->limits;
        }
        // An empty table means no limits were set, so the option keeps its default. The pointer is
        // to the local copy, which outlives the teach call.
        if (!limits.empty()) options.limits = &limits;
        halvo::motion::TeachResult result = teacher->teacher.teach(link, options);
        // Stored before the error check, so the count is also there for a teaching that ended with
        // an error. If teach throws, the earlier count stays.
        teacher->beyond_limits.store(static_cast<long long>(result.beyond_limits));
        if (samples_taken) *samples_taken = static_cast<int>(result.samples_taken);
        // An error drops the keyframes taught so far, though samples_taken has been written by
        // then.
        if (!result.error.empty()) {
            copy_error(error, error_size, result.error);
            return nullptr;
        }
        return new hmotion_trajectory{std::move(result.taught)};
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return nullptr;
    }
}

int hmotion_teacher_set_limits(hmotion_teacher* teacher, const hmotion_robot* robot, char* error,
                               size_t error_size) {
    if (refused(teacher, error, error_size, "no teacher")) return -1;
    try {
        // Built before the lock is taken, so the mutex is held just for the swap. The new table
        // replaces the old one whole, including entries made by hmotion_teacher_limit; a null
        // robot empties it.
        halvo::motion::LimitTable limits =
            robot ? halvo::motion::limits_of(robot->robot) : halvo::motion::LimitTable{};
        const std::lock_guard<std::mutex> lock(teacher->mutex);
        teacher->limits = std::move(limits);
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return -1;
    }
    return 0;
}

int hmotion_teacher_limit(hmotion_teacher* teacher, int id, int min_position, int max_position,
                          char* error, size_t error_size) {
    if (refused(teacher, error, error_size, "no teacher")) return -1;
    if (id < 0 || id > halvo::motion::kMaxServoId) {
        copy_error(error, error_size,
                   "servo ID " + std::to_string(id) + " is not " HALVO_TEXT_ID_RANGE);
        return -1;
    }
    // Equal limits are accepted and leave one position, such as 8000-8000; 9000-8000 is refused as
    // the wrong way round.
    if (min_position < halvo::motion::kMinPosition || max_position > halvo::motion::kMaxPosition ||
        min_position > max_position) {
        copy_error(error, error_size,
                   "servo " + std::to_string(id) + ": limits " + std::to_string(min_position) +
                       "-" + std::to_string(max_position) +
                       " are not within " HALVO_TEXT_POSITION_RANGE ", low to high");
        return -1;
    }
    try {
        const std::lock_guard<std::mutex> lock(teacher->mutex);
        // Finds the servo's entry or creates it. Only the two positions change, so anything else
        // an entry from a robot holds stays. A first entry also makes the table non-empty, which
        // is what makes hmotion_teach pass it on.
        halvo::motion::JointLimits& limits = teacher->limits[id];
        limits.min_position = min_position;
        limits.max_position = max_position;
    } catch (const std::exception& e) {
        copy_error(error, error_size, e.what());
        return -1;
    }
    return 0;
}

long long hmotion_teacher_beyond_limits(const hmotion_teacher* teacher) {
    // Atomic, so it can be read while another thread teaches; it then still shows the earlier
    // teaching's count, or 0 before the first.
    return teacher ? teacher->beyond_limits.load() : -1;
}

}  // extern "C"
