/*
 * Answers the /api/studio calls: it keeps one shared list of keyframes and has the line play it,
 * move to one of its poses or fill it by teaching. handle() picks the method from the path and the
 * verb. Edits finish at once under mutex_, while playing and teaching raise their flag under it,
 * answer 202 and leave the wait for the line to a thread. Each start is refused while either flag
 * is up, so playing and teaching exclude each other. A job compares its request's arrival with the
 * last stop when its turn comes, so a stop also cancels what was still waiting.
 */
#include "studio.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace console {
namespace {

using nlohmann::json;

constexpr double kMaxTimeMs = 3600000;  // the pose file's hour
// The plots take a teaching's samples at most this often.
constexpr double kPlotEveryMs = 20;
// How long a stop of teaching waits for the taught keyframes.
constexpr auto kTaughtWait = std::chrono::seconds(5);
constexpr double kCaptureStepMs = 1000;  // a captured pose comes a second after the last
constexpr std::size_t kMaxKeyframes = 500;
// The most passes a call may ask for by number. Endless play is asked for with 'loop' and is
// passed on as 0.
constexpr int kMaxPasses = 1000;
// How long a motion may wait for the line behind other calls.
constexpr auto kPlayWait = std::chrono::hours(1);

// JSON keys are text, so servo 3 at 7500 is written as "3": 7500. Starting from an empty object
// makes a keyframe without positions give {} and not null.
json keyframe_json(const motion::Keyframe& keyframe) {
    json placed = json::object();
    for (const auto& [id, position] : keyframe.positions) placed[std::to_string(id)] = position;
    return {{"t_ms", keyframe.t_ms}, {"profile", keyframe.profile}, {"positions", placed}};
}

// A missing profile is no error: the caller's fallback stands, which lets an edit leave it out.
// The type is tested before the text is read, because get() throws its own exception on a value
// that is not a string.
std::string profile_of(const json& body, const std::string& fallback) {
    const auto found = body.find("profile");
    if (found == body.end()) return fallback;
    if (!found->is_string() || !motion::is_profile(found->get<std::string>()))
        throw Refused(400, "'profile' must be linear, minjerk, eased, step or spline");
    return found->get<std::string>();
}

}  // namespace

// One lock covers the whole report, so the list, the flags and the teaching belong to the same
// moment. The duration is the last keyframe's time, which relies on the list being in time order.
json Studio::state() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    json keyframes = json::array();
    std::transform(keyframes_.begin(), keyframes_.end(), std::back_inserter(keyframes),
                   keyframe_json);
    return {{"keyframes", keyframes},
            {"duration_ms", keyframes_.empty() ? 0.0 : keyframes_.back().t_ms},
            {"playing", playing_},
            {"passes", passes_},
            {"played_ms", played_ms_},
            {"error", error_},
            {"teach", teach_state(false)}};
}

// While teaching runs, the IDs and the count come from the plan and the running counter;
// afterwards they come from the result. start_teaching() resets taught_, so a new teaching does
// not show the last one's samples or missing servos. This takes no lock itself: the mutex is not
// recursive and the callers hold it.
json Studio::teach_state(bool with_samples) const {
    json report = {{"teaching", teaching_},
                   {"ids", teaching_ ? plan_.ids : taught_.ids},
                   {"every_ms", plan_.every_ms},
                   {"samples_taken", teaching_ ? samples_seen_ : taught_.samples_taken},
                   {"captures_asked", captures_asked_},
                   {"beyond_limits", taught_.beyond_limits},
                   {"missing_ids", taught_.missing_ids},
                   {"error", teach_error_}};
    if (!with_samples) return report;
    // Column by column: every sample's time, and each servo's position
    // then (-1: no whole reply).
    json times = json::array();
    json columns = json::object();
    // Each taught servo gets its column up front, so it is there even when no sample was taken.
    for (int id : taught_.ids) columns[std::to_string(id)] = json::array();
    for (const motion::TrackPoint& sample : taught_.samples) {
        times.push_back(sample.t_ms);
        // With servos 1 and 2, a sample at 0 ms holding 7500 and 7400 and one at 20 ms holding
        // only 7510 for servo 1 give times [0, 20], column "1" [7500, 7510] and column "2" [7400,
        // -1]. The columns stay as long as the list of times.
        std::map<int, int> at(sample.positions.begin(), sample.positions.end());
        for (int id : taught_.ids)
            columns[std::to_string(id)].push_back(at.count(id) ? at[id] : -1);
    }
    report["samples"] = {{"t_ms", times}, {"positions", columns}};
    return report;
}

ApiReply Studio::handle(const std::vector<std::string>& p, bool post, const ApiRequest& request) {
    // p[0] is "studio".
    if (p.size() == 1) {
        if (post) throw Refused(405, "/api/studio is read with GET");
        return json_reply(200, state());
    }
    if (p.size() == 2 && p[1] == "pose" && !post) {
        std::vector<motion::Keyframe> keyframes;
        {
            // The list is copied so that the text is made without holding the lock.
            const std::lock_guard<std::mutex> lock(mutex_);
            keyframes = keyframes_;
        }
        if (keyframes.empty()) throw Refused(404, "there are no keyframes to save");
        try {
            return {200, motion::pose_text(keyframes, robot_), "text/plain; charset=utf-8",
                    "motion.pose", ""};
        } catch (const std::invalid_argument& error) {
            // 409 and not 400: the request is well formed, it is the list as it stands that cannot
            // be written as a pose file.
            throw Refused(409, error.what());
        }
    }
    // Comes before the POST check because teaching also answers a GET, with its samples.
    if (p.size() >= 2 && p[1] == "teach") return teach(p, post, request);
    if (!post) throw Refused(405, request.path + " takes POST");
    const json body = parse_body(request.body);
    if (p.size() == 2 && p[1] == "capture") return capture(body);
    if (p.size() == 2 && p[1] == "play") return play(body, request);
    if (p.size() == 2 && p[1] == "pose") return upload(body);
    if (p.size() == 2 && p[1] == "clear") {
        only(body, {});
        const std::lock_guard<std::mutex> lock(mutex_);
        keyframes_.clear();
        return json_reply(200, {{"keyframes", json::array()}});
    }
    if (p.size() >= 3 && p[1] == "keyframes") {
        const std::size_t index = keyframe_index(p[2]);
        if (p.size() == 3) return edit(index, body);
        if (p.size() == 4 && p[3] == "delete") {
            only(body, {});
            const std::lock_guard<std::mutex> lock(mutex_);
            keyframes_.erase(keyframes_.begin() + static_cast<std::ptrdiff_t>(index));
            return json_reply(200, {{"deleted", index}});
        }
        if (p.size() == 4 && p[3] == "goto") return go_to_keyframe(index, body, request);
    }
    // Also reached by a path under "keyframes" whose last part is neither "delete" nor "goto".
    throw Refused(404, "no API call at " + request.path);
}

// Digits only, because stoul would also take a sign or leading blanks. At most four of them keeps
// the value at 9999 or less, so stoul cannot overflow. The number must then lie within the list,
// which makes every index a refusal while the list is empty.
std::size_t Studio::keyframe_index(const std::string& text) const {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw Refused(400, "keyframe '" + text + "' is not a number");
    const auto index = static_cast<std::size_t>(std::stoul(text));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (index >= keyframes_.size())
        throw Refused(404, "there is no keyframe " + text + " (there are " +
                               std::to_string(keyframes_.size()) + ")");
    return index;
}

// Works on the caller's copy and throws before that copy is put in place, so a refusal leaves the
// studio's list as it was. capture() and edit() also need the times to be unique, as they find
// their keyframe again by its time.
void Studio::sort_checked(std::vector<motion::Keyframe>* keyframes) const {
    std::stable_sort(
        keyframes->begin(), keyframes->end(),
        [](const motion::Keyframe& a, const motion::Keyframe& b) { return a.t_ms < b.t_ms; });
    // Once sorted, equal times stand side by side, so comparing neighbours finds every clash: 0,
    // 1000, 1000 is refused at the third.
    for (std::size_t i = 1; i < keyframes->size(); ++i)
        if ((*keyframes)[i].t_ms == (*keyframes)[i - 1].t_ms)
            throw Refused(409, "two keyframes at " + json((*keyframes)[i].t_ms).dump() + " ms");
}

// The pose the robot stands in now, from the latest readings (free servos
// report where a hand put them).
ApiReply Studio::capture(const json& body) {
    only(body, {"t_ms", "index"});
    std::map<int, int> pose;
    // Silent servos and readings outside the position range are left out, so a captured pose may
    // cover only part of the robot.
    for (const ServoView& servo : line_.status().servos)
        if (servo.mode != ServoMode::silent && servo.position >= motion::kMinPosition &&
            servo.position <= motion::kMaxPosition)
            pose[servo.id] = servo.position;
    if (pose.empty()) throw Refused(409, "no servo has reported a position to capture");
    const std::lock_guard<std::mutex> lock(mutex_);
    if (body.contains("index")) {
        if (body.contains("t_ms")) throw Refused(400, "give 't_ms' or 'index', not both");
        const int index = whole(body, "index", 0, static_cast<long long>(keyframes_.size()) - 1);
        // Only the pose is replaced. The time and profile stay, so the order holds and no sort is
        // needed.
        keyframes_[static_cast<std::size_t>(index)].positions = pose;
        return json_reply(
            200, {{"index", index},
                  {"keyframe", keyframe_json(keyframes_[static_cast<std::size_t>(index)])}});
    }
    if (keyframes_.size() >= kMaxKeyframes)
        throw Refused(409,
                      "the motion has " + std::to_string(kMaxKeyframes) + " keyframes already");
    // Without 't_ms' the first capture lands at 0 and later ones a second after the last: 2000
    // gives 3000. Near the end the time is capped, so 3599500 gives 3600000 and not 3600500. If a
    // keyframe already stands at 3600000, the default falls on it and sort_checked() refuses the
    // capture.
    const double fallback = keyframes_.empty() ? 0 : keyframes_.back().t_ms + kCaptureStepMs;
    const double t_ms = number(body, "t_ms", 0, kMaxTimeMs, std::min(fallback, kMaxTimeMs));
    // Added to a copy, so that a refused time does not leave a half-made change in the list.
    std::vector<motion::Keyframe> changed = keyframes_;
    changed.push_back({t_ms, pose, "minjerk"});
    sort_checked(&changed);
    keyframes_ = std::move(changed);
    // The sort may have put the new keyframe anywhere. Its time was copied unchanged and is
    // unique, so an exact comparison finds it.
    const auto at = std::find_if(keyframes_.begin(), keyframes_.end(),
                                 [t_ms](const motion::Keyframe& k) { return k.t_ms == t_ms; });
    const auto index = static_cast<std::size_t>(at - keyframes_.begin());
    return json_reply(200, {{"index", index}, {"keyframe", keyframe_json(keyframes_[index])}});
}

// Changes only what the body names: a missing time or profile keeps its value, and positions are
// merged, so servos not mentioned stay where the keyframe had them. The answer gives the index
// after sorting, which may differ from the one asked for: with times 0, 1000 and 2000, moving
// keyframe 0 to 1500 makes it keyframe 1.
ApiReply Studio::edit(std::size_t index, const json& body) {
    only(body, {"t_ms", "profile", "positions"});
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<motion::Keyframe> changed = keyframes_;
    motion::Keyframe& keyframe = changed[index];
    keyframe.t_ms = number(body, "t_ms", 0, kMaxTimeMs, keyframe.t_ms);
    keyframe.profile = profile_of(body, keyframe.profile);
    if (body.contains("positions"))
        for (const auto& [id, position] :
             positions(body, "positions", motion::kMinPosition, motion::kMaxPosition))
            keyframe.positions[id] = position;
    // Taken before the sort, because the reference is to a slot in the vector and afterwards that
    // slot may hold another keyframe.
    const double t_ms = keyframe.t_ms;
    sort_checked(&changed);
    keyframes_ = std::move(changed);
    const auto at = std::find_if(keyframes_.begin(), keyframes_.end(),
                                 [t_ms](const motion::Keyframe& k) { return k.t_ms == t_ms; });
    const auto now = static_cast<std::size_t>(at - keyframes_.begin());
    return json_reply(200, {{"index", now}, {"keyframe", keyframe_json(keyframes_[now])}});
}

ApiReply Studio::upload(const json& body) {
    only(body, {"name", "text"});
    const auto name = body.find("name");
    const auto text = body.find("text");
    if (text == body.end() || !text->is_string())
        throw Refused(400, "'text' must be the pose file's text");
    if (name != body.end() && !name->is_string()) throw Refused(400, "'name' must be text");
    // Used only in messages. A name sent as "poses/wave.pose" is cut below to "wave.pose", with
    // either kind of slash.
    std::string shown = name == body.end() ? "upload.pose" : name->get<std::string>();
    // Only the file's own name goes into a message, at most 100 characters.
    shown = shown.substr(
        shown.find_last_of("/\\") == std::string::npos ? 0 : shown.find_last_of("/\\") + 1);
    if (shown.size() > 100) shown.resize(100);
    // Parsed into a list of its own, so a file that is refused leaves the present motion
    // untouched. The lock is taken only for the exchange at the end.
    std::vector<motion::Keyframe> keyframes;
    try {
        keyframes = motion::parse_pose(text->get<std::string>(), shown, robot_);
    } catch (const std::invalid_argument& error) {
        throw Refused(400, error.what());
    }
    if (keyframes.size() > kMaxKeyframes)
        throw Refused(400, shown + ": more than " + std::to_string(kMaxKeyframes) + " keyframes");
    const std::lock_guard<std::mutex> lock(mutex_);
    keyframes_ = std::move(keyframes);
    return json_reply(200, {{"keyframes", keyframes_.size()}});
}

ApiReply Studio::go_to_keyframe(std::size_t index, const json& body, const ApiRequest& request) {
    only(body, {"duration_ms"});
    const int duration = whole(body, "duration_ms", 0, 10000, 600);
    // A keyframe need not name every servo, so the positions are gathered from the start and later
    // ones overwrite earlier ones. If keyframe 0 has servo 1 at 7000 and servo 2 at 7500, and
    // keyframe 1 has only servo 1 at 8000, going to keyframe 1 sends 8000 and 7500.
    std::map<int, int> targets;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Where the motion has every servo at that keyframe.
        for (std::size_t i = 0; i <= index; ++i)
            for (const auto& [id, position] : keyframes_[i].positions) targets[id] = position;
        // For the first keyframe, servos that appear only later are added too. emplace() does not
        // overwrite, so each gets its earliest position in the list, and those keyframe 0 names
        // keep theirs.
        if (index == 0)
            for (const motion::Keyframe& later : keyframes_)
                for (const auto& [id, position] : later.positions) targets.emplace(id, position);
    }
    const auto arrived = request.arrived;
    // Unlike play(), this waits for the line and answers with the outcome.
    const CallResult result = line_.run([this, index, targets, duration, arrived](LineOwner& line) {
        // Tested when the line reaches the job and not when it is queued, so a stop that came
        // during the wait still cancels it.
        if (stops_.cancels(arrived)) return json{{"cancelled", true}};
        const double start_ms = line.now_ms();
        const motion::Played played = mover_.go_to(
            line.ics(), targets, duration, [&line, start_ms](const motion::TrackPoint& point) {
                line.publish_positions(start_ms, {point});
            });
        // What was sent is noted as the held position, beside what the servo reported, or -1 if it
        // reported none.
        for (const auto& [id, position] : played.sent)
            line.note_position(id, ServoMode::held, position,
                               played.reported.count(id) ? played.reported.at(id) : -1);
        return json{{"keyframe", index}, {"completed", played.completed}};
    });
    // A cancelled job still returns normally from the line, so its mark in the body is turned into
    // a 409 here.
    if (result.status == 200 && result.body.contains("cancelled"))
        return json_reply(409, {{"error", "cancelled by a stop"}});
    return json_reply(result.status, result.body);
}

ApiReply Studio::play(const json& body, const ApiRequest& request) {
    only(body, {"repeat", "loop"});
    const int repeat = whole(body, "repeat", 1, kMaxPasses, 1);
    const bool loop = flag(body, "loop", false);
    {
        // The checks and the raising of playing_ share one lock, so two calls at the same moment
        // cannot both get through.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (teaching_) throw Refused(409, "teaching is in progress: Done ends it");
        if (keyframes_.empty()) throw Refused(409, "there are no keyframes to play");
        if (playing_) throw Refused(409, "the motion is playing already");
        try {
            motion::pose_text(keyframes_, robot_);  // what the engine would refuse, refused here
        } catch (const std::invalid_argument& error) {
            throw Refused(409, error.what());
        }
        // Raised here and not on the line, so that the state shows the motion, and a second play
        // is refused, while it still waits its turn.
        playing_ = true;
        passes_ = loop ? 0 : repeat;
        played_ms_ = 0;
        error_.clear();
    }
    // Copied because the thread goes on after this call has returned and must not use its request.
    const auto arrived = request.arrived;
    const int passes = loop ? 0 : repeat;
    // The motion plays on the line while the page goes on: the request is
    // answered at once, and the state tells how it goes and why it ended.
    if (player_.joinable()) player_.join();  // the last motion's, ended
    player_ = std::thread([this, arrived, passes] {
        const CallResult result = line_.run(
            [this, arrived, passes](LineOwner& line) { return play_on(line, arrived, passes); },
            kPlayWait);
        // Locked only after the run, because play_on() takes the same mutex on the line thread and
        // would wait for ever otherwise. A reason play_on() has already stored is kept; the line's
        // own error fills in when there is none.
        const std::lock_guard<std::mutex> lock(mutex_);
        playing_ = false;
        if (result.status != 200 && error_.empty() && result.body.contains("error"))
            error_ = result.body["error"].get<std::string>();
    });
    return json_reply(202, {{"playing", true}});
}

json Studio::play_on(LineOwner& line, std::chrono::steady_clock::time_point arrived, int passes) {
    std::vector<motion::Keyframe> keyframes;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Copied when the motion's turn comes, so edits made while it waited are played and edits
        // made while it plays are not. The list may also have been cleared since play() checked
        // it, hence the test for empty below.
        keyframes = keyframes_;
    }
    if (stops_.cancels(arrived) || keyframes.empty()) return json{{"playing", false}};
    const double start_ms = line.now_ms();
    motion::Played played;
    try {
        played = mover_.play(line.ics(), keyframes, passes,
                             [this, &line, start_ms](const motion::TrackPoint& point) {
                                 line.publish_positions(start_ms, {point});
                                 // Held for one assignment per point, so the page can read the
                                 // state during the motion.
                                 const std::lock_guard<std::mutex> lock(mutex_);
                                 played_ms_ = point.t_ms;
                             });
    } catch (const std::exception& error) {
        // The reason is stored for the page, then the exception goes on so that the line's caller
        // learns of the failure too.
        const std::lock_guard<std::mutex> lock(mutex_);
        error_ = error.what();
        throw;
    }
    for (const auto& [id, position] : played.sent)
        line.note_position(id, ServoMode::held, position,
                           played.reported.count(id) ? played.reported.at(id) : -1);
    return json{{"playing", false}, {"completed", played.completed}};
}

// ---- teaching by hand

ApiReply Studio::teach(const std::vector<std::string>& p, bool post, const ApiRequest& request) {
    if (p.size() == 2 && !post) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return json_reply(200, teach_state(true));
    }
    if (!post) throw Refused(405, request.path + " takes POST");
    const json body = parse_body(request.body);
    if (p.size() == 2) return start_teaching(body, request);
    if (p.size() == 3 && p[2] == "capture") {
        only(body, {});
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!teaching_) throw Refused(409, "nothing is being taught");
        mover_.capture();
        // Counted before it is answered, so the first capture of a teaching answers 1.
        return json_reply(200, {{"captures_asked", ++captures_asked_}});
    }
    if (p.size() == 3 && p[2] == "stop") {
        only(body, {});
        // A unique_lock, because the wait below must let go of the mutex: the teaching thread
        // needs it to clear teaching_.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!teaching_) throw Refused(409, "nothing is being taught");
        // The flag stands beside the mover's stop for a teaching that has not begun on the line
        // yet: its first sample sees the flag and stops it. It also stays set after a 504, so the
        // teaching still ends later.
        stop_teaching_ = true;
        mover_.stop();
        // It ends after the sample in progress: answered with what was taught.
        // cppcheck-suppress knownConditionTrueFalse ; the teaching thread clears it meanwhile
        if (!taught_cv_.wait_for(lock, kTaughtWait, [this] { return !teaching_; }))
            throw Refused(504, "teaching did not end within 5 s of the stop");
        return json_reply(200, {{"keyframes", keyframes_.size()}, {"teach", teach_state(false)}});
    }
    throw Refused(404, "no API call at " + request.path);
}

ApiReply Studio::start_teaching(const json& body, const ApiRequest& request) {
    only(body, {"ids", "every_ms", "for_ms"});
    motion::TeachPlan plan;
    const auto ids = body.find("ids");
    if (ids == body.end() || !ids->is_array() || ids->empty() || ids->size() > 32)
        throw Refused(400, "'ids' must be a list of the servo IDs to teach, 0-31");
    for (const json& id : *ids) {
        // Each ID is wrapped in a small object so that whole() checks its type and range under the
        // name 'ids'.
        const int one = whole({{"ids", id}}, "ids", 0, 31);
        if (std::find(plan.ids.begin(), plan.ids.end(), one) != plan.ids.end())
            throw Refused(400, "servo " + std::to_string(one) + " is given twice in 'ids'");
        plan.ids.push_back(one);
    }
    plan.every_ms = number(body, "every_ms", 0, kMaxTimeMs, 0);
    plan.for_ms = number(body, "for_ms", 0, kMaxTimeMs, 0);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (teaching_) throw Refused(409, "teaching is in progress already");
        if (playing_) throw Refused(409, "the motion is playing");
        // Everything the last teaching left is reset in the same lock that raises the flag, so the
        // page does not see a new teaching with old results. The keyframes stay until new ones are
        // taught.
        teaching_ = true;
        plan_ = plan;
        samples_seen_ = 0;
        captures_asked_ = 0;
        stop_teaching_ = false;
        taught_ = motion::Taught{};
        teach_error_.clear();
    }
    const auto arrived = request.arrived;
    if (teacher_.joinable()) teacher_.join();  // the last teaching's, ended
    teacher_ = std::thread([this, arrived, plan] {
        const CallResult result = line_.run(
            [this, arrived, plan](LineOwner& line) { return teach_on(line, arrived, plan); },
            kPlayWait);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (result.status != 200 && teach_error_.empty() && result.body.contains("error"))
            teach_error_ = result.body["error"].get<std::string>();
        // Cleared only after the run, when teach_on() has already stored its keyframes, so the
        // stop call that wakes here counts the new list.
        teaching_ = false;
        taught_cv_.notify_all();
    });
    return json_reply(202, {{"teaching", true}, {"ids", plan.ids}});
}

json Studio::teach_on(LineOwner& line, std::chrono::steady_clock::time_point arrived,
                      const motion::TeachPlan& plan) {
    if (stops_.cancels(arrived)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        teach_error_ = "cancelled by a stop";
        return json{{"teaching", false}};
    }
    // The chosen servos are freed; every other one is held where it stands,
    // so that only the joints being taught give way to the hand.
    for (const ServoView& servo : line.status().servos) {
        const bool taught = std::find(plan.ids.begin(), plan.ids.end(), servo.id) != plan.ids.end();
        if (taught) {
            line.note_position(servo.id, ServoMode::free, -1, servo.position);
            continue;
        }
        // Servos that are held or silent are left as they are. A free one is told to hold, and the
        // position it reports becomes both its target and its reading.
        if (servo.mode != ServoMode::free) continue;
        const int reported = line.ics().hold(static_cast<unsigned>(servo.id));
        line.note_position(servo.id, ServoMode::held, reported, reported);
    }
    const double start_ms = line.now_ms();
    // One interval below zero, so that a sample at 0 ms is plotted. With samples every 8 ms the
    // plots then get those at 0, 24 and 48.
    double plotted_ms = -kPlotEveryMs;
    motion::Taught taught;
    try {
        taught = mover_.teach(line.ics(), plan, [&](const motion::TrackPoint& sample) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // Counted before the thinning below, so samples without positions and samples not
                // plotted are included.
                ++samples_seen_;
                // A stop asked for while the teaching waited for the line.
                if (stop_teaching_) mover_.stop();
            }
            if (sample.positions.empty() || sample.t_ms - plotted_ms < kPlotEveryMs) return;
            plotted_ms = sample.t_ms;
            line.publish_positions(start_ms, {sample});
            // The joints' rows follow the hand too.
            for (const auto& [id, position] : sample.positions)
                line.note_position(id, ServoMode::free, -1, position);
        });
    } catch (const std::exception& error) {
        const std::lock_guard<std::mutex> lock(mutex_);
        teach_error_ = error.what();
        throw;
    }
    // The thinning may have skipped the last samples, so the rows are brought to the final
    // positions here.
    for (const auto& [id, position] : taught.last)
        line.note_position(id, ServoMode::free, -1, position);
    for (int id : taught.missing_ids) line.note_position(id, ServoMode::silent, -1, -1);
    const std::lock_guard<std::mutex> lock(mutex_);
    // A teaching that gave no keyframes leaves the old list in place. The copy must come before
    // the move below, which takes the contents of taught.
    if (!taught.keyframes.empty()) keyframes_ = taught.keyframes;
    taught_ = std::move(taught);
    return json{{"teaching", false}, {"keyframes", keyframes_.size()}};
}

// Destroying a joinable std::thread ends the program, and both threads use this object's members,
// so they are joined first. Nothing here stops a motion: the wait lasts until it ends or is
// stopped from elsewhere.
Studio::~Studio() {
    if (player_.joinable()) player_.join();
    if (teacher_.joinable()) teacher_.join();
}

}  // namespace console
