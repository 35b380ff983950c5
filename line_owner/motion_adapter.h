// What the console asks of the motion engine: which servos answer (the
// scan), moving servos to positions in a given time (goto), playing a list
// of keyframes, and reading and writing them as a pose file. Every call
// site goes through here: the rest of the console needs no header of the
// engine.
#ifndef HALVO_CONSOLE_MOTION_ADAPTER_H
#define HALVO_CONSOLE_MOTION_ADAPTER_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halvo4.hpp"

namespace halvo::motion {
class Player;
}

namespace console::motion {

// The positions a goto may ask for: the servos' working range.
constexpr int kMinPosition = 3500;
constexpr int kMaxPosition = 11500;

struct ServoReading {
    int id;
    int position;  // -1: the reading did not come whole
    int stretch;
    int speed;
    int current;
};

// The servos 0-31 that answer, ascending; each is held where it stands.
// Throws std::runtime_error with the link's message when the line fails.
std::vector<ServoReading> scan(halvo::IcsLink& link);

// Where the servos reported being at one moment of a move: ms since the
// move began, then (ID, position) for each servo that answered.
struct TrackPoint {
    double t_ms;
    std::vector<std::pair<int, int>> positions;
};

// One keyframe as the console edits it: the segment that ends here follows
// profile ("linear", "minjerk", "eased", "step").
struct Keyframe {
    double t_ms = 0;
    std::map<int, int> positions;  // servo ID -> position
    std::string profile = "minjerk";
};

bool is_profile(const std::string& name);

// What a move or motion did.
struct Played {
    bool completed = true;       // false: stop() ended it
    std::map<int, int> sent;     // ID -> the position it was sent last
    std::map<int, int> reported; // ID -> the position it reported last
    std::vector<TrackPoint> track;
};

// The console's one player: every move and motion runs on it, so that a
// stop from another thread ends whichever one plays.
class Mover {
public:
    Mover();
    ~Mover();
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    // Moves each servo of targets from where it reports being to its
    // target in duration_ms along a minimum-jerk profile. Throws
    // std::runtime_error with the engine's message when a servo did not
    // answer or the line failed. Ends early, each servo where it was sent
    // last, after stop().
    Played go_to(halvo::IcsLink& link, const std::map<int, int>& targets, double duration_ms);

    // Plays keyframes once, from where the robot stands into the first
    // one. Throws std::invalid_argument for keyframes the engine refuses
    // and std::runtime_error when a servo did not answer or the line failed.
    Played play(halvo::IcsLink& link, const std::vector<Keyframe>& keyframes);

    // Ends the move or motion now playing within one frame; any thread.
    void stop() noexcept;

private:
    std::unique_ptr<halvo::motion::Player> player_;
    // Counts stops, so that one that comes between two parts of a motion
    // (when nothing plays) still ends it.
    std::atomic<unsigned> stops_{0};
};

// A pose file's keyframes. Throws std::invalid_argument with the reader's
// "NAME:LINE: what".
std::vector<Keyframe> parse_pose(const std::string& text, const std::string& name);

// The keyframes as a pose file. Throws std::invalid_argument for keyframes
// the engine would refuse (times not increasing, a first keyframe that
// does not place every servo).
std::string pose_text(const std::vector<Keyframe>& keyframes);

}  // namespace console::motion

#endif
