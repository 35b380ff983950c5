// What the console asks of the motion engine: which servos answer (the
// scan), moving servos to positions (goto), playing a list of keyframes
// (once, a number of times or in a loop), teaching by hand, freeing every
// servo ahead of everything, the robot's description, and pose files. Every call site
// goes through here: the rest of the console needs no header of the
// engine.
#ifndef HALVO_CONSOLE_MOTION_ADAPTER_H
#define HALVO_CONSOLE_MOTION_ADAPTER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "halvo4.hpp"
#include "halvo4_wire.h"

namespace halvo::motion {
class Player;
class ServoBus;
class RobotDescription;
class Teacher;
struct JointLimits;
}  // namespace halvo::motion

namespace console::motion {

// The positions a goto may ask for: the servos' working range.
constexpr int kMinPosition = HALVO_POSITION_MIN;
constexpr int kMaxPosition = HALVO_POSITION_MAX;

struct ServoReading {
    int id;
    int position;  // -1: the reading did not come whole
    int stretch;
    int speed;
    int current;
};

// What a scan heard besides the servos it lists.
struct ScanHeard {
    std::vector<int> damaged_ids;  // answered, but never with a whole reply
    int damaged_replies = 0;
    int late_replies = 0;
};

// The servos 0-31 that answer, ascending; each is held where it stands.
// Throws std::runtime_error with the link's message when the line fails.
std::vector<ServoReading> scan(halvo::IcsLink& link, ScanHeard* heard = nullptr);

// Where the servos reported being at one moment of a move: ms since the
// move began, then (ID, position) for each servo that answered.
struct TrackPoint {
    double t_ms;
    std::vector<std::pair<int, int>> positions;
};

// One keyframe as the console edits it: the segment that ends here follows
// profile ("linear", "minjerk", "eased", "step", "spline").
struct Keyframe {
    double t_ms = 0;
    std::map<int, int> positions;  // servo ID -> position
    std::string profile = "minjerk";
};

bool is_profile(const std::string& name);

// A joint of the robot's description, as the page shows it.
struct JointView {
    std::string name;
    int id;
    int min_position;  // its limits as servo positions
    int max_position;
    // Its values in the description's units: the limits, and the engine's
    // conversion as the page applies it, value = (position - zero_position)
    // / positions_per_value.
    double min_value;
    double max_value;
    double zero_position;
    double positions_per_value;
};

// The robot's description (a YAML file of joints by name); the console
// works without one too, by servo IDs.
class Robot {
public:
    // Throws std::invalid_argument with every fault, "FILE:LINE: what".
    static std::shared_ptr<const Robot> load(const std::string& path);
    ~Robot();
    const std::string& name() const;
    const char* units() const;  // "degrees" or "ics"
    std::vector<JointView> joints() const;
    const halvo::motion::RobotDescription& description() const;
    const std::map<int, halvo::motion::JointLimits>& limits() const;

private:
    Robot() = default;
    std::unique_ptr<halvo::motion::RobotDescription> description_;
    std::unique_ptr<std::map<int, halvo::motion::JointLimits>> limits_;
};

// What a move or motion did.
struct Played {
    bool completed = true;        // false: stop() ended it
    std::map<int, int> sent;      // ID -> the position it was sent last
    std::map<int, int> reported;  // ID -> the position it reported last
    int damaged_replies = 0;      // replies that came short or not the servo's own
    int late_replies = 0;         // answers to an earlier request, read past
    std::vector<int> missing;     // servos that did not answer
};

// What one servo answered a position request: position (0 frees it,
// 16383 holds it where it stands, else it is held there), by kind. The
// reply is the engine's bus's to check: never another servo's, a late
// one or noise of another shape.
struct ServoAnswer {
    enum Status { whole, missing, damaged, line_failed };
    Status status = missing;
    int position = -1;  // whole only
    int late = 0;       // answers to earlier requests read past
    std::string error;  // what went wrong (the line's message for line_failed)
    // The kind as the API names it: "no_response", "damaged", "line_gone".
    const char* failure() const;
};

// The live readings' requests, on the engine's bus over the line's link:
// one for as long as the line is open, so that its wait follows the line.
class ServoAsker {
public:
    explicit ServoAsker(halvo::IcsLink& link);
    ~ServoAsker();
    ServoAsker(const ServoAsker&) = delete;
    ServoAsker& operator=(const ServoAsker&) = delete;
    void begin();  // a reading starts
    ServoAnswer ask(int id, int position);

private:
    std::unique_ptr<halvo::motion::ServoBus> bus_;
};

// One request on a bus of its own.
ServoAnswer ask(halvo::IcsLink& link, int id, int position);

// A request of the console's own that a servo did not answer whole.
class ServoFailed : public std::runtime_error {
public:
    ServoFailed(int id, const ServoAnswer& answer);
    int id() const { return id_; }
    const char* failure() const { return failure_; }

private:
    int id_;
    const char* failure_;
};

// A move or motion that failed, with what it heard (what() the engine's
// message).
class PlayFailed : public std::runtime_error {
public:
    PlayFailed(const std::string& what, Played played)
        : std::runtime_error(what), played_(std::move(played)) {}
    const Played& played() const { return played_; }

private:
    Played played_;
};

// Each frame's reports as it is sent, at most one in 20 ms, and the last.
using OnTrack = std::function<void(const TrackPoint&)>;

// Teaching by hand: which servos are freed and sampled, a keyframe every
// every_ms (0: on capture() only), for for_ms (0: until stop()).
struct TeachPlan {
    std::vector<int> ids;
    double every_ms = 0;
    double for_ms = 0;
};

// What was taught: the keyframes (the start, every capture, the end),
// and the samples as the engine took them.
struct Taught {
    std::vector<Keyframe> keyframes;
    std::vector<int> ids;          // the servos sampled (those that answered the free)
    std::vector<int> missing_ids;  // did not answer it
    std::size_t samples_taken = 0;
    std::size_t beyond_limits = 0;    // readings past a joint's limits, taught as the limit
    std::vector<TrackPoint> samples;  // the first kTaughtSamples, ms since the first
    std::map<int, int> last;          // each servo's last reading
};
constexpr std::size_t kTaughtSamples = 20000;

// The console's one player: every move and motion runs on it, so that a
// stop or free-all from another thread ends whichever one plays. With a
// robot description every move keeps within its joints' limits and
// speeds (a move that asks too much is stretched in time).
class Mover {
public:
    explicit Mover(std::shared_ptr<const Robot> robot = nullptr);
    ~Mover();
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    // Moves each servo of targets from where it reports being to its
    // target in duration_ms along a minimum-jerk profile. Throws
    // std::runtime_error with the engine's message when a servo did not
    // answer or the line failed. Ends early, each servo where it was sent
    // last, after stop().
    Played go_to(halvo::IcsLink& link, const std::map<int, int>& targets, double duration_ms,
                 const OnTrack& on_track);

    // Plays keyframes repeat times (0: again and again until stopped),
    // from where the robot stands into the first one. Throws
    // std::invalid_argument for keyframes the engine refuses and
    // std::runtime_error when a servo did not answer or the line failed.
    Played play(halvo::IcsLink& link, const std::vector<Keyframe>& keyframes, int repeat,
                const OnTrack& on_track);

    // Frees plan.ids and samples them with the engine's teacher while a
    // person moves them, within the robot's joint limits; on_sample gets
    // every sample as it is taken (its positions empty when a servo did not
    // answer the free: which is which is known only at the end).
    // The plan is checked by the caller; throws std::runtime_error with the
    // engine's message when the line failed or no servo answered. Ends at
    // plan.for_ms, stop() or free_all().
    Taught teach(halvo::IcsLink& link, const TeachPlan& plan, const OnTrack& on_sample);
    // A keyframe of the next sample of the teaching in progress; any thread.
    void capture() noexcept;

    // Ends the move, motion or teaching now in progress within one frame
    // (one sample), and what it had queued; any thread.
    void stop() noexcept;
    // As stop(), and the motion playing frees its servos before anything
    // else is sent; false when none plays.
    bool free_all() noexcept;

private:
    std::shared_ptr<const Robot> robot_;
    std::unique_ptr<halvo::motion::Player> player_;
    std::unique_ptr<halvo::motion::Teacher> teacher_;
    // Counts stops, so that one that comes just before a motion starts
    // (when nothing plays yet) still ends it.
    std::atomic<unsigned> stops_{0};
};

// A pose file's keyframes; with a robot, its joints may be named. Throws
// std::invalid_argument with the reader's "NAME:LINE: what".
std::vector<Keyframe> parse_pose(const std::string& text, const std::string& name,
                                 const Robot* robot);

// The keyframes as a pose file, by the engine's writer (with a robot, by
// joint name). Throws std::invalid_argument for keyframes the engine would
// refuse.
std::string pose_text(const std::vector<Keyframe>& keyframes, const Robot* robot);

}  // namespace console::motion

#endif
