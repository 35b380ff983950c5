// The console's scan, moves, motions, robot description and pose files are
// the motion engine's (libhalvo4_motion), its requests on the engine's bus
// over the line owner's IcsLink, each under the line's lock.
#include "motion_adapter.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "halvo4_motion.hpp"
#include "ics_link_bus.hpp"

namespace console::motion {
namespace {

namespace engine = halvo::motion;

// The plots take a move's positions at most this often.
constexpr double kTrackEveryMs = 20;
// The result keeps only a motion's first and last frames: what it did
// goes to the plots as it plays, so memory stays bounded however long.
constexpr std::size_t kKeptFrames = 4;

// What the motion heard, then a failure with it.
void check(const engine::PlayResult& result, Played* played) {
    // The counts are copied before either throw, so PlayFailed carries what was heard up to the
    // failure. An engine error wins over missing servos, and the message names only the first
    // missing servo while the whole list travels in played.
    played->damaged_replies = result.bad_replies;
    played->late_replies = result.late_replies;
    played->missing = result.missing_ids;
    if (!result.error.empty()) throw PlayFailed(result.error, *played);
    if (!result.missing_ids.empty())
        throw PlayFailed("servo " + std::to_string(result.missing_ids.front()) + " did not answer",
                         *played);
}

// Shared by play and pose_text. An unknown profile, a keyframe the engine refuses and an empty
// list all come out as std::invalid_argument. Keyframes are counted from 1 in the messages, so a
// bad profile in keyframes[0] is reported as "keyframe 1".
engine::Trajectory trajectory_of(const std::vector<Keyframe>& keyframes) {
    engine::Trajectory trajectory;
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        const Keyframe& keyframe = keyframes[i];
        engine::Profile profile{};
        if (!engine::parse_profile(keyframe.profile, &profile))
            throw std::invalid_argument("keyframe " + std::to_string(i + 1) + ": no profile '" +
                                        keyframe.profile + "'");
        try {
            trajectory.add_keyframe(keyframe.t_ms, keyframe.positions, profile);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("keyframe " + std::to_string(i + 1) + ": " + error.what());
        }
    }
    if (trajectory.empty()) throw std::invalid_argument("there are no keyframes");
    return trajectory;
}

// Every frame: where each servo was sent and reported last, and the
// reports for the plots, thinned.
class Tracker {
public:
    // Both the result and the callback are held by pointer or reference, not copied, so they must
    // outlive the tracker.
    Tracker(Played* played, const OnTrack& on_track) : played_(played), on_track_(on_track) {}

    // Positions pair with ids by index. A list shorter than ids, or a negative entry, means
    // nothing is noted for that servo, and its earlier value in played stands. The maps are
    // updated on every frame; the thinning below affects only what on_track_ gets.
    void frame(const std::vector<int>& ids, const engine::Frame& frame) {
        TrackPoint point{frame.t_ms, {}};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i < frame.commanded.size() && frame.commanded[i] >= 0)
                played_->sent[ids[i]] = frame.commanded[i];
            if (i < frame.reported.size() && frame.reported[i] >= 0) {
                point.positions.emplace_back(ids[i], frame.reported[i]);
                played_->reported[ids[i]] = frame.reported[i];
            }
        }
        // A frame without reports must not replace the held one, which finish() may still have to
        // show.
        if (point.positions.empty()) return;
        // The gap is measured from the last frame shown, not on a fixed grid. With frames every 8
        // ms from 0, those at 0, 24 and 48 are shown; the ones at 8 and 16 are held back in turn.
        if (frame.t_ms - shown_ms_ >= kTrackEveryMs) {
            shown_ms_ = frame.t_ms;
            if (on_track_) on_track_(point);
            // The held frame is older than the one just shown, so finish() would otherwise send it
            // out of order.
            unshown_.positions.clear();
            return;
        }
        unshown_ = std::move(point);
    }
    // The last frame, when it was thinned out.
    void finish() {
        if (!unshown_.positions.empty() && on_track_) on_track_(unshown_);
    }

private:
    Played* played_;
    const OnTrack& on_track_;
    // Far enough before any frame time that the first frame with a report is shown at once.
    double shown_ms_ = -1e9;
    TrackPoint unshown_{0, {}};
};

// The options keep plain pointers to the tracker and to the robot's limits, so both must live
// until the engine's call returns. Without a robot, limits keeps its default.
engine::PlayOptions options_for(const Robot* robot, Tracker* tracker) {
    engine::PlayOptions options;
    options.keep_frames = kKeptFrames;
    options.on_frame = [tracker](const std::vector<int>& ids, const engine::Frame& frame) {
        tracker->frame(ids, frame);
    };
    if (robot) options.limits = &robot->limits();  // too fast is stretched
    return options;
}

}  // namespace

static_assert(kMinPosition == engine::kMinPosition && kMaxPosition == engine::kMaxPosition,
              "the console's goto range is the engine's");

// Asks the parser that trajectory_of uses, so a name accepted here is not refused there; the
// parsed value is thrown away.
bool is_profile(const std::string& name) {
    engine::Profile profile{};
    return engine::parse_profile(name, &profile);
}

// The returned list holds only the servos the engine reports as found. Those whose replies came
// damaged are told apart through heard, which may be null when the caller does not need them.
std::vector<ServoReading> scan(halvo::IcsLink& link, ScanHeard* heard) {
    const engine::ScanReport report = engine::scan_report(*engine::link_bus(link));
    if (heard) *heard = {report.damaged_ids, report.bad_replies, report.late_replies};
    const std::vector<engine::ServoInfo>& answered = report.servos;
    std::vector<ServoReading> found;
    std::transform(answered.begin(), answered.end(), std::back_inserter(found),
                   [](const engine::ServoInfo& servo) {
                       return ServoReading{servo.id, servo.position, servo.stretch, servo.speed,
                                           servo.current};
                   });
    return found;
}

// ---- the robot's description

std::shared_ptr<const Robot> Robot::load(const std::string& path) {
    // Built as non-const so its parts can be filled in here; callers get it only as const.
    std::shared_ptr<Robot> robot(new Robot());
    try {
        robot->description_ =
            std::make_unique<engine::RobotDescription>(engine::RobotDescription::load(path));
    } catch (const engine::DescriptionError& error) {
        // The message passes on unchanged here, while the handler below puts the path in front.
        // Either way the caller has one exception type to catch for a description that cannot be
        // loaded.
        throw std::invalid_argument(error.what());
    } catch (const std::runtime_error& error) {  // read by no reader (built without yaml-cpp)
        throw std::invalid_argument(path + ": " + error.what());
    }
    // Worked out once and kept in the Robot, because the play and teach options take a pointer to
    // this map rather than a copy.
    robot->limits_ =
        std::make_unique<std::map<int, engine::JointLimits>>(robot->description_->limits());
    return robot;
}

// Defaulted here, where the engine's headers are included, so that deleting the description and
// limits sees their full types.
Robot::~Robot() = default;

const std::string& Robot::name() const { return description_->name(); }
const char* Robot::units() const { return description_->units_name(); }
const engine::RobotDescription& Robot::description() const { return *description_; }
const std::map<int, engine::JointLimits>& Robot::limits() const { return *limits_; }

std::vector<JointView> Robot::joints() const {
    std::vector<JointView> out;
    std::transform(description_->joints().begin(), description_->joints().end(),
                   std::back_inserter(out), [this](const engine::Joint& joint) {
                       const engine::JointLimits reach = description_->limits_of(joint);
                       // The engine's conversion is linear: two of its values give it.
                       const double at_centre =
                           description_->value_of(joint, engine::kCentrePosition);
                       // Positions per unit of the joint's value. If the value is 10 at the centre
                       // and 40 at 1000 above it, this is 1000 / 30 = 33.3, and value 0 lies at
                       // the centre minus 10 * 33.3, or 333 below it. A joint whose value falls as
                       // the position rises gets a negative factor.
                       const double per_value =
                           1000.0 / (description_->value_of(joint, engine::kCentrePosition + 1000) -
                                     at_centre);
                       return JointView{joint.name,
                                        joint.id,
                                        reach.min_position,
                                        reach.max_position,
                                        joint.min,
                                        joint.max,
                                        engine::kCentrePosition - at_centre * per_value,
                                        per_value};
                   });
    return out;
}

// ---- one servo

namespace {

// Only a whole reply sets the position, so the status must be looked at before it. The late count
// is taken over whatever the status, and each failure gets a text that ServoFailed can use as its
// message.
ServoAnswer answer_of(int id, const engine::BusReply& reply) {
    ServoAnswer answer;
    answer.late = reply.late;
    switch (reply.status) {
        case engine::BusReply::ok:
            answer.status = ServoAnswer::whole;
            answer.position = reply.value;
            break;
        case engine::BusReply::missing:
            answer.status = ServoAnswer::missing;
            answer.error = "servo " + std::to_string(id) + " did not answer";
            break;
        case engine::BusReply::damaged:
            answer.status = ServoAnswer::damaged;
            answer.error = "servo " + std::to_string(id) + "'s reply came damaged";
            break;
        case engine::BusReply::line_failed:
            answer.status = ServoAnswer::line_failed;
            answer.error = reply.error;
            break;
    }
    return answer;
}

}  // namespace

// The words are string literals, so the pointer stays good after the answer is gone. The last
// return serves a status that none of the cases names.
const char* ServoAnswer::failure() const {
    switch (status) {
        case whole: return "none";
        case missing: return "no_response";
        case damaged: return "damaged";
        case line_failed: return "line_gone";
    }
    return "other";
}

// One bus is made here and kept for all requests of this asker, where the free function ask()
// makes a new one each time.
ServoAsker::ServoAsker(halvo::IcsLink& link) : bus_(engine::link_bus(link)) {}
ServoAsker::~ServoAsker() = default;

// Comes before the first ask(), as in the free function ask() below, and sets the bus's reply
// timeout.
void ServoAsker::begin() { bus_->begin(engine::kReplyTimeoutFromLine); }

ServoAnswer ServoAsker::ask(int id, int position) {
    return answer_of(id, bus_->position(id, position));
}

ServoAnswer ask(halvo::IcsLink& link, int id, int position) {
    ServoAsker asker(link);
    asker.begin();
    return asker.ask(id, position);
}

// The answer's error becomes what(), and the failure word is kept beside it so a handler can tell
// the cases apart without reading the message.
ServoFailed::ServoFailed(int id, const ServoAnswer& answer)
    : std::runtime_error(answer.error), id_(id), failure_(answer.failure()) {}

// ---- moves and motions

Mover::Mover(std::shared_ptr<const Robot> robot)
    : robot_(std::move(robot)),
      player_(std::make_unique<engine::Player>()),
      teacher_(std::make_unique<engine::Teacher>()) {}
Mover::~Mover() = default;

// The count goes up first: play() and teach() compare it with the value they began with, and so
// notice a stop that came before the engine was running. Both the player and the teacher are told,
// whichever of them is at work.
void Mover::stop() noexcept {
    stops_.fetch_add(1);
    player_->stop();
    teacher_->stop();
}

// Counts as a stop too, so a play() still preparing does not start after the servos were freed.
// Teaching is told to stop before the player is asked to free them, and the player's answer is the
// result.
bool Mover::free_all() noexcept {
    stops_.fetch_add(1);
    teacher_->stop();
    return player_->free_all();
}

void Mover::capture() noexcept { teacher_->capture(); }

Played Mover::go_to(halvo::IcsLink& link, const std::map<int, int>& targets, double duration_ms,
                    const OnTrack& on_track) {
    Played played;
    Tracker tracker(&played, on_track);
    const engine::PlayResult result =
        player_->go_to(*engine::link_bus(link), targets, duration_ms, engine::Profile::minjerk,
                       options_for(robot_.get(), &tracker));
    // Done before check(), which may throw, so the plots get the last position of a failed move as
    // well.
    tracker.finish();
    check(result, &played);
    played.completed = !result.stopped;
    // A move that ran to its end must have heard from each target at least once. A stopped one may
    // have ended before a servo reported, so it is not held to this.
    for (const auto& target : targets)
        if (played.reported.count(target.first) == 0 && played.completed)
            throw PlayFailed("servo " + std::to_string(target.first) + " reported no position",
                             played);
    return played;
}

Played Mover::play(halvo::IcsLink& link, const std::vector<Keyframe>& keyframes, int repeat,
                   const OnTrack& on_track) {
    // Read before anything else, so that a stop arriving while the trajectory is built shows as a
    // changed count.
    const unsigned stops = stops_.load();
    // Bad keyframes throw here, before anything is sent on the line.
    const engine::Trajectory trajectory = trajectory_of(keyframes);
    Played played;
    Tracker tracker(&played, on_track);
    engine::PlayOptions options = options_for(robot_.get(), &tracker);
    options.repeat = repeat;
    options.soft_start = true;  // from where the robot stands, nothing jumps
    // The stop came before the player had started, so its own stop would not be relied on: the
    // call returns as not completed, with nothing sent.
    if (stops_.load() != stops) {
        played.completed = false;
        return played;
    }
    const engine::PlayResult result = player_->play(*engine::link_bus(link), trajectory, options);
    tracker.finish();
    check(result, &played);
    played.completed = !result.stopped;
    return played;
}

// ---- teaching by hand

Taught Mover::teach(halvo::IcsLink& link, const TeachPlan& plan, const OnTrack& on_sample) {
    // The value at entry, which each sample compares with the current count.
    const unsigned stops = stops_.load();
    engine::TeachOptions options;
    options.ids = plan.ids;
    options.capture_every_ms = plan.every_ms;
    options.duration_ms = plan.for_ms;
    options.keep_samples = kTaughtSamples;
    if (robot_) options.limits = &robot_->limits();
    bool first = true;
    double first_ms = 0;
    // The lambda refers to locals and parameters of this call, which is fine because teach() below
    // returns before they go away.
    options.on_sample = [&](const engine::TeachSample& sample) {
        // A stop that came as teaching began (the teacher clears its own
        // then) ends it at the first sample.
        if (stops_.load() != stops) teacher_->stop();
        // Live points are timed from the first sample: samples at 130 and 150 ms are given out as
        // 0 and 20.
        if (first) first_ms = sample.t_ms;
        first = false;
        if (!on_sample) return;
        // The IDs are known here when every servo answered the free.
        TrackPoint point{sample.t_ms - first_ms, {}};
        // A sample's positions carry no IDs, so they are matched to the plan by index, and only
        // when the counts agree. With three IDs planned and two positions, nothing tells which
        // servo is absent, so the point goes out empty.
        for (std::size_t i = 0; i < plan.ids.size() && sample.positions.size() == plan.ids.size();
             ++i)
            if (sample.positions[i] >= 0)
                point.positions.emplace_back(plan.ids[i], sample.positions[i]);
        on_sample(point);
    };
    engine::TeachResult result = teacher_->teach(&link.record(), options);
    // The console checks a plan before it comes here: what fails now is
    // the line, or servos that did not answer.
    if (!result.error.empty()) throw std::runtime_error(result.error);
    Taught taught;
    taught.ids = result.ids;
    taught.missing_ids = result.missing_ids;
    taught.samples_taken = result.samples_taken;
    taught.beyond_limits = result.beyond_limits;
    // The kept samples are timed from the first one kept. They pair with result.ids, which the
    // engine has settled by now, so a missing servo does not shift the others as it could in the
    // live points.
    const double start_ms = result.samples.empty() ? 0 : result.samples.front().t_ms;
    for (const engine::TeachSample& sample : result.samples) {
        TrackPoint point{sample.t_ms - start_ms, {}};
        for (std::size_t i = 0; i < result.ids.size() && i < sample.positions.size(); ++i)
            if (sample.positions[i] >= 0) {
                point.positions.emplace_back(result.ids[i], sample.positions[i]);
                // Later samples overwrite earlier ones, leaving each servo's last valid position
                // among the kept samples.
                taught.last[result.ids[i]] = sample.positions[i];
            }
        taught.samples.push_back(std::move(point));
    }
    // Keyframe times are passed on as the engine gives them, without taking off start_ms.
    for (const engine::Keyframe& keyframe : result.taught.keyframes())
        taught.keyframes.push_back(
            Keyframe{keyframe.t_ms, keyframe.positions, engine::profile_name(keyframe.profile)});
    return taught;
}

// ---- pose files

std::vector<Keyframe> parse_pose(const std::string& text, const std::string& name,
                                 const Robot* robot) {
    std::istringstream in(text);
    engine::Trajectory trajectory;
    try {
        // Without a robot the parser gets no description. The name is the caller's label for the
        // text, which is read from memory and not from a file.
        trajectory = engine::Trajectory::parse(in, name, robot ? &robot->description() : nullptr);
    } catch (const engine::PoseError& error) {
        throw std::invalid_argument(error.what());
    }
    std::vector<Keyframe> keyframes;
    std::transform(trajectory.keyframes().begin(), trajectory.keyframes().end(),
                   std::back_inserter(keyframes), [](const engine::Keyframe& keyframe) {
                       return Keyframe{keyframe.t_ms, keyframe.positions,
                                       engine::profile_name(keyframe.profile)};
                   });
    return keyframes;
}

// The way back from parse_pose. The keyframes go through trajectory_of first, so an empty or
// invalid list throws instead of giving text.
std::string pose_text(const std::vector<Keyframe>& keyframes, const Robot* robot) {
    std::ostringstream out;
    trajectory_of(keyframes).write(out, robot ? &robot->description() : nullptr);
    return out.str();
}

}  // namespace console::motion
