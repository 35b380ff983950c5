/*
 * Runs the five motion subcommands, each through a run_ function that takes its table entry, the
 * words after its name and a trace flag, and returns the exit status. Input is checked first:
 * words are parsed, a robot description is read, joint names become servo IDs and output files of
 * move and teach are opened. After that an OpenLink starts the connection and the motion engine
 * does the work; mirror alone needs no link and turns one pose file into another. The results of
 * goto and move pass through judge, which turns missing servos, damaged replies, signals and
 * errors into messages and a status. motion_commands holds the table that ties names and help
 * texts to these functions, and find_motion_command looks a name up in it.
 */
#include "motion_commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "halvo4_wire.h"
#include "help.h"
#include "output.h"
#include "output_file.h"
#include "printable.h"
#include "session.h"
#include "stop_signal.h"

namespace halvo_cli {
namespace {

namespace motion = halvo::motion;

// ics_init ... ics_close around one motion subcommand.
class OpenLink {
public:
    // A negative result from ics_init leaves ok_ false, and the library's message stays in
    // record_.error until ok() prints it. The constructor itself still completes, so the
    // destructor runs in that case too.
    explicit OpenLink(bool trace) {
        ok_ = ics_init(&record_) >= 0;
        if (ok_ && trace) record_.debug = 1;
    }
    // Closing here covers each return from a run_ function once the link exists, so the early
    // exits need no cleanup of their own.
    ~OpenLink() { ics_close(&record_); }
    // A copy would hold the same connection in a second record, and both destructors would then
    // call ics_close on it.
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;

    // False after printing the library's message.
    bool ok() const {
        // The message is printed on each call while the link is not open, so a caller asks once
        // and returns.
        if (!ok_) print_error_text(record_.error);
        return ok_;
    }
    // The pointer leads into this object, so it must not be used after the OpenLink has gone out
    // of scope.
    ICSData* record() { return &record_; }

private:
    ICSData record_{};
    bool ok_ = false;
};

// Writes to stderr, which keeps stdout for results that another program may read. The text goes in
// as an argument to %s, so a percent sign in a file or joint name is printed as it is.
void say(const MotionCommand& self, const std::string& text) {
    std::fprintf(stderr, "halvo %s: %s\n", self.name, text.c_str());
}

// Joins IDs with commas: 3 and 7 give "3, 7", and an empty list gives an empty string. The
// separator depends on the text so far, so the first ID gets none.
std::string id_list(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// Replies that were not whole, when there were any: "3 damaged replies, 1
// late reply read past".
std::string replies_heard(int bad, int late) {
    // One damaged and two late replies give "1 damaged reply, 2 late replies read past (never
    // taken for another servo)". With both counts at zero the text stays empty, which callers take
    // as nothing to report.
    std::string text;
    if (bad > 0) text = std::to_string(bad) + (bad == 1 ? " damaged reply" : " damaged replies");
    if (late > 0) {
        if (!text.empty()) text += ", ";
        text += std::to_string(late) + (late == 1 ? " late reply" : " late replies") +
                " read past (never taken for another servo)";
    }
    return text;
}

// Carries over just the two reply settings; the other options keep their defaults until the caller
// or apply_studio sets them.
motion::PlayOptions play_options(const ReplyRequest& replies) {
    motion::PlayOptions options;
    options.reply_timeout_us = replies.reply_timeout_us;
    options.on_missing = replies.on_missing;
    return options;
}

// What a played motion's result means for the user and the exit status:
// missing servos, servos that never answered whole, damaged replies and
// early ends on stderr. A motion in which any servo was missing or never
// answered whole fails.
int judge(const MotionCommand& self, const motion::PlayResult& result, int signal) {
    // The servo messages come before any return below, so they are printed even when a signal or
    // an error decides the status.
    for (const int id : result.missing_ids)
        say(self, "servo " + std::to_string(id) + " did not answer");
    for (const int id : result.unanswered_ids)
        say(self, "servo " + std::to_string(id) +
                      " answered, but never with a whole reply: its position is not known");
    const std::string heard = replies_heard(result.bad_replies, result.late_replies);
    if (!heard.empty()) say(self, heard);
    // A signal outranks an error and missing servos: its status is returned first, and
    // result.error is then not printed.
    if (signal != 0) {
        say(self, "stopped by signal " + std::to_string(signal) +
                      "; every servo holds the position it was sent last");
        return signal_status(signal);
    }
    if (!result.error.empty()) {
        say(self, result.error);
        return kFailureStatus;
    }
    // A servo has failed when it is in either list. With IDs 1 and 2, 1 missing and 2 unanswered,
    // both have failed and the message below follows; if 2 had answered whole, the last line would
    // return the failure status without it.
    const auto failed = [&result](int id) {
        const auto named = [id](const std::vector<int>& ids) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        return named(result.missing_ids) || named(result.unanswered_ids);
    };
    // all_of is true for an empty range, so without the empty test a result with no IDs would be
    // reported as a motion in which nobody answered.
    if (!result.ids.empty() && std::all_of(result.ids.begin(), result.ids.end(), failed)) {
        say(self, "no servo answered whole");
        return kFailureStatus;
    }
    return result.missing_ids.empty() && result.unanswered_ids.empty() ? 0 : kFailureStatus;
}

// The table of servos goes to stdout, while damaged and late replies go to stderr. The status is 0
// only when at least one servo is listed and no ID answered damaged throughout.
int run_scan(const MotionCommand& self, const MotionWords& words, bool trace) {
    ScanRequest request;
    std::string problem;
    if (!parse_scan(words, &request, &problem)) return motion_usage_error(self, problem);
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::ScanOptions options;
    options.first_id = request.first_id;
    options.last_id = request.last_id;
    options.reply_timeout_us = request.replies.reply_timeout_us;
    // Declared outside the try block because the printing below needs it; an exception from the
    // scan ends the command before any table is printed.
    motion::ScanReport report;
    try {
        report = motion::scan_report(link.record(), options);
    } catch (const std::exception& error) {
        say(self, error.what());
        return kFailureStatus;
    }
    // The heading is printed only with rows beneath it, so a scan that finds nothing leaves stdout
    // empty.
    if (!report.servos.empty()) {
        std::printf("id position stretch speed current\n");
        for (const motion::ServoInfo& s : report.servos)
            std::printf("%2d %8d %7d %5d %7d\n", s.id, s.position, s.stretch, s.speed, s.current);
        // Flushed before the remarks that follow on stderr, so that on a terminal or in a shared
        // log the table comes before them.
        std::fflush(stdout);
    }
    const std::string heard = replies_heard(report.bad_replies, report.late_replies);
    if (!heard.empty()) say(self, heard);
    if (!report.damaged_ids.empty())
        say(self, (report.damaged_ids.size() == 1 ? "servo " : "servos ") +
                      id_list(report.damaged_ids) +
                      " answered, but never with a whole reply: not listed");
    if (report.servos.empty()) {
        say(self, "no servo answered on IDs " + std::to_string(request.first_id) + "-" +
                      std::to_string(request.last_id));
        return kFailureStatus;
    }
    // Servos may have been listed and the scan still fails: a single ID that answered without a
    // whole reply is enough.
    return report.damaged_ids.empty() ? 0 : kFailureStatus;
}

// The robot description of --robot, read before anything opens: nullptr
// when none was named; false after saying why it was refused.
bool read_robot(const MotionCommand& self, const std::string& path,
                std::unique_ptr<motion::RobotDescription>* out) {
    // Success with *out still null means that no description was named, so callers test the
    // pointer as well as the result.
    if (path.empty()) return true;
    try {
        *out = std::make_unique<motion::RobotDescription>(motion::RobotDescription::load(path));
    } catch (const motion::DescriptionError& error) {
        // One description can be refused for several reasons, each printed on its own line. Other
        // exception types are not caught here and pass on to the caller.
        for (const std::string& line : error.messages()) say(self, line);
        return false;
    }
    return true;
}

// The studio's part of the options: limits from the description (kept in
// *limits, which outlives the motion), playback.
void apply_studio(const StudioRequest& studio, const motion::RobotDescription* robot,
                  motion::LimitTable* limits, motion::PlayOptions* options) {
    // Without a description the table stays untouched and options->limits keeps its default. The
    // playback settings below apply either way.
    if (robot) {
        *limits = motion::limits_of(*robot);
        // The options keep a pointer to the caller's table, not a copy, so the table has to stay
        // in scope until the motion has returned.
        options->limits = limits;
    }
    options->too_fast = studio.too_fast;
    options->repeat = studio.repeat;
    options->speed = studio.speed;
    options->reverse = studio.reverse;
    options->soft_start = studio.soft_start;
}

// Everything that can be refused is settled before the link opens: the words, the description, and
// each joint target, which is turned into a servo ID and a position. From there go_to works with
// IDs alone.
int run_goto(const MotionCommand& self, const MotionWords& words, bool trace) {
    GotoRequest request;
    std::string problem;
    if (!parse_goto(words, &request, &problem)) return motion_usage_error(self, problem);
    motion::Profile profile = motion::Profile::minjerk;
    motion::parse_profile(request.profile, &profile);
    std::unique_ptr<motion::RobotDescription> robot;
    if (!read_robot(self, request.studio.robot, &robot)) return kUsageStatus;
    // This loop uses robot without a null test, so it relies on parse_goto leaving joint_targets
    // empty when no --robot was given.
    for (const auto& [name, value] : request.joint_targets) {
        const motion::Joint* joint = robot->joint(name);
        if (!joint)
            return motion_usage_error(self, "no joint named '" + name + "' in " + robot->source());
        // Compared in the description's units, before conversion to a position, and both ends
        // count as inside: with limits of -90 and 90, a target of 90 passes and 90.5 is refused.
        if (value < joint->min || value > joint->max)
            return motion_usage_error(
                self, "joint " + name + ": " + std::to_string(value) + " is outside its limits");
        // emplace does not overwrite, and its second value is false when the ID is already there.
        // If joint "neck" is servo 3, then "3=7500 neck=10" ends here instead of one target
        // silently replacing the other.
        if (!request.targets.emplace(joint->id, robot->position_of(*joint, value)).second)
            return motion_usage_error(self,
                                      "servo " + std::to_string(joint->id) + " is named twice");
    }
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::Player player;
    // Declared after player, and so destroyed before it: the signal handling does not outlive the
    // player it refers to.
    StopOnSignal stop_on_signal(player);
    motion::LimitTable limits;
    motion::PlayOptions options = play_options(request.replies);
    apply_studio(request.studio, robot.get(), &limits, &options);
    const motion::PlayResult result =
        motion::go_to(link.record(), request.targets, request.in_ms, profile, options, &player);
    // Where each servo said it was the last time it answered whole (a
    // damaged last reply tells nothing).
    for (std::size_t i = 0; i < result.ids.size(); ++i) {
        // Walks from the newest frame back to the first one with a whole reply from this servo.
        // Reports of 7400, 7450 and -1 print 7450. A servo with no whole reply in any frame prints
        // no line, and judge names it.
        for (auto frame = result.frames.rbegin(); frame != result.frames.rend(); ++frame) {
            // A negative value marks a frame without a usable position for this servo. The index i
            // fits both lists because reported follows the order of result.ids.
            if (frame->reported[i] < 0) continue;
            std::printf("%d=%d\n", result.ids[i], frame->reported[i]);
            break;
        }
    }
    return judge(self, result, stop_on_signal.signal());
}

// Refusals of the words, the description, the pose file or the CSV name come before the link
// opens, so nothing has moved by then. During play the CSV is fed through a callback; the summary
// and judge come afterwards.
int run_move(const MotionCommand& self, const MotionWords& words, bool trace) {
    MoveRequest request;
    std::string problem;
    if (!parse_move(words, &request, &problem)) return motion_usage_error(self, problem);
    std::unique_ptr<motion::RobotDescription> robot;
    if (!read_robot(self, request.studio.robot, &robot)) return kUsageStatus;
    motion::Trajectory trajectory;
    try {
        trajectory = motion::Trajectory::load(request.file, robot.get());
    } catch (const motion::PoseError& error) {
        say(self, error.what());
        return kUsageStatus;
    }
    // The CSV file opens before anything moves, so a bad name moves nothing.
    base::OutputFile csv_file;
    // An empty name means no CSV and "-" means standard output; neither opens a file, so
    // csv_file.is_open() later tells whether there is one to write.
    if (!request.csv.empty() && request.csv != "-") {
        std::string reason;
        base::OutputOptions csv_bytes;
        csv_bytes.exact_bytes = true;
        if (!csv_file.open(request.csv, csv_bytes, &reason)) {
            say(self, "--csv: cannot write '" + base::printable(request.csv) + "': " + reason);
            return kUsageStatus;
        }
    }
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::Player player;
    motion::PlayOptions options = play_options(request.replies);
    options.rate_hz = request.rate_hz;
    // Must outlive play(), because apply_studio stores its address in options.
    motion::LimitTable limits;
    apply_studio(request.studio, robot.get(), &limits, &options);
    // The CSV is written frame by frame as the motion plays, so a long one
    // (or a loop) holds no more than the last frames in memory.
    const bool csv_to_stdout = request.csv == "-";
    // Set at the first failed write. Later frames then skip the file but the motion plays on, and
    // the failure is reported once it has ended.
    bool csv_failed = false;
    bool header_written = false;
    if (csv_to_stdout || csv_file.is_open()) {
        // The callback captures the local variables by reference, so csv_file and both flags have
        // to stay in scope while options is in use. It is installed only when a CSV was asked for.
        options.on_frame = [&](const std::vector<int>& ids, const motion::Frame& frame) {
            // The header waits for the first frame because the servo IDs arrive with it; header
            // and first row then go out in one write.
            std::string text = header_written ? "" : motion::csv_header(ids);
            header_written = true;
            text += motion::csv_row(frame, ids.size());
            if (csv_to_stdout) std::cout << text;
            else if (!csv_failed && !csv_file.write(text)) csv_failed = true;
        };
    }
    motion::PlayResult result;
    int signal = 0;
    {
        // The block limits the signal handling to the playing itself. The signal number is copied
        // out because the object is gone by the time judge needs it.
        StopOnSignal stop_on_signal(player);
        result = player.play(link.record(), trajectory, options);
        signal = stop_on_signal.signal();
    }
    // When no frame was played the callback never ran, so the header is written here from
    // result.ids and the CSV still has its column names.
    if (!header_written && (csv_to_stdout || csv_file.is_open())) {
        const std::string header = motion::csv_header(result.ids);
        if (csv_to_stdout) std::cout << header;
        else if (!csv_file.write(header)) csv_failed = true;
    }
    if (csv_to_stdout) std::cout.flush();
    // A failed close counts like a failed write. After a failed write the close is skipped by the
    // short circuit, and the error text is that of the file object in both cases.
    if (csv_file.is_open() && (csv_failed || !csv_file.close())) {
        say(self,
            "--csv: cannot write '" + base::printable(request.csv) + "': " + csv_file.error());
        return kFailureStatus;
    }
    // The time of the last frame serves as the length of the motion; the empty test guards back(),
    // which must not be called on an empty list.
    const double seconds = result.frames.empty() ? 0 : result.frames.back().t_ms / 1000;
    if (result.stretched_ms > 0)
        say(self, "slowed down by " +
                      std::to_string(static_cast<long>(std::lround(result.stretched_ms))) +
                      " ms to keep within the servos' limits");
    // With the CSV on stdout the summary moves to stderr, so that whoever reads the CSV does not
    // find a line of prose at its end.
    std::fprintf(csv_to_stdout ? stderr : stdout,
                 "%zu frames over %.3f s for %zu servos, %d late\n", result.frames_sent, seconds,
                 result.ids.size(), result.late_frames);
    std::fflush(csv_to_stdout ? stderr : stdout);
    return judge(self, result, signal);
}

// Teaching by hand: free, sample until --for or Ctrl-C, a keyframe on
// every Enter (and --every MS), then the pose file.
int run_teach(const MotionCommand& self, const MotionWords& words, bool trace) {
    TeachRequest request;
    std::string problem;
    if (!parse_teach(words, &request, &problem)) return motion_usage_error(self, problem);
    std::unique_ptr<motion::RobotDescription> robot;
    if (!read_robot(self, request.robot, &robot)) return kUsageStatus;
    motion::TeachOptions options;
    options.ids = request.ids;
    // Joint names are added after the plain IDs. As in run_goto, robot is used without a null
    // test, so parse_teach must let names through only together with a description.
    for (const std::string& name : request.joints) {
        const motion::Joint* joint = robot->joint(name);
        if (!joint)
            return motion_usage_error(self, "no joint named '" + name + "' in " + robot->source());
        // Skips an ID that is already listed, so a servo given both by ID and by joint name, or by
        // the same name twice, is taught once.
        if (std::find(options.ids.begin(), options.ids.end(), joint->id) == options.ids.end())
            options.ids.push_back(joint->id);
    }
    options.duration_ms = request.for_ms;
    options.capture_every_ms = request.every_ms;
    options.rate_hz = request.rate_hz;
    options.hold_at_end = request.hold;
    motion::LimitTable limits;
    // Without a description options.limits keeps its default. With one it points at the local
    // table, which therefore sits outside this block and lives until the function returns.
    if (robot) {
        limits = motion::limits_of(*robot);
        options.limits = &limits;
    }
    motion::parse_profile(request.profile, &options.profile);
    // The file is made before anything is freed, so a bad name frees nothing.
    base::OutputFile out;
    std::string reason;
    if (!out.open(request.file, {}, &reason)) {
        say(self, "cannot write '" + base::printable(request.file) + "': " + reason);
        return kUsageStatus;
    }
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::Teacher teacher;
    std::fprintf(stderr, "halvo teach: servos free; move them by hand. Enter: a keyframe; %s.\n",
                 request.for_ms > 0 ? "it ends by itself" : "Ctrl-C: done");
    // Each line on standard input asks for a keyframe; the reader is left
    // behind blocked in its read when teaching ends.
    std::thread([&teacher] {
        for (std::string line; std::getline(std::cin, line);) teacher.capture();
    }).detach();
    motion::TeachResult result;
    // The signal is read but does not influence the status: Ctrl-C is an ordinary way to finish,
    // and the pose is written as after --for.
    int signal = 0;
    {
        StopOnSignal stop_on_signal(teacher);
        result = teacher.teach(link.record(), options);
        signal = stop_on_signal.signal();
    }
    // Missing servos do not stop the pose file from being written; they make the final status a
    // failure.
    for (const int id : result.missing_ids)
        say(self, "servo " + std::to_string(id) + " did not answer");
    if (result.beyond_limits > 0)
        say(self, std::to_string(result.beyond_limits) +
                      " readings were past a joint's limits and were taught as the limit");
    // An error from teaching returns before the pose is put together, so the file opened earlier
    // gets no keyframes.
    if (!result.error.empty()) {
        say(self, result.error);
        out.close();
        return kFailureStatus;
    }
    // The pose is built in memory first, so the file gets it in a single write with a single
    // result to check. A null robot, when no description was given, is passed on to write().
    std::ostringstream pose;
    result.taught.write(pose, robot.get());
    // Closing is part of the success test: the summary is printed only after both the write and
    // the close have worked.
    if (!out.write(pose.str()) || !out.close()) {
        say(self, "cannot write '" + base::printable(request.file) + "': " + out.error());
        return kFailureStatus;
    }
    std::printf("%zu samples, %zu keyframes over %.3f s for %zu servos: %s\n", result.samples_taken,
                result.taught.keyframes().size(), result.taught.duration_ms() / 1000,
                result.ids.size(), request.file.c_str());
    std::fflush(stdout);
    (void)signal;  // Ctrl-C is how teaching ends
    return result.missing_ids.empty() ? 0 : kFailureStatus;
}

// "left_wrist -> right_wrist" for each joint of the motion that has a
// partner, "head_yaw stays" for one that has none.
std::string mirror_summary(const motion::Trajectory& trajectory,
                           const motion::RobotDescription& robot) {
    // Expects the motion as it was before mirroring, so that each arrow runs from the joint that
    // had the movement to the one that gets it.
    std::string text;
    for (const int id : trajectory.ids()) {
        const motion::Joint* joint = robot.joint_of_id(id);
        // The text for a joint without a partner, replaced below when a pair matches. A servo
        // missing from the description is shown by number, as in "servo 7 stays".
        std::string one = joint ? joint->name + " stays" : "servo " + std::to_string(id) + " stays";
        for (const auto& [left, right] : robot.mirror_pairs()) {
            // A joint matches on either side of a pair: with the pair left_wrist and right_wrist,
            // right_wrist gives "right_wrist -> left_wrist".
            if (!joint || (joint->name != left && joint->name != right)) continue;
            one = joint->name;
            one += " -> ";
            one += joint->name == left ? right : left;
        }
        text += (text.empty() ? "" : ", ") + one;
    }
    return text;
}

// False after naming each keyframe that puts a joint outside its limits
// (in the description's units, as the pose reader names them).
bool within_joint_limits(const MotionCommand& self, const motion::Trajectory& trajectory,
                         const motion::RobotDescription& robot) {
    // The loops go on after the first joint out of range, so one run names every keyframe that
    // needs attention.
    bool within = true;
    const auto& keyframes = trajectory.keyframes();
    for (std::size_t k = 0; k < keyframes.size(); ++k)
        for (const auto& [id, position] : keyframes[k].positions) {
            const motion::Joint* joint = robot.joint_of_id(id);
            const motion::JointLimits limits =
                joint ? robot.limits_of(*joint) : motion::JointLimits{};
            // A servo the description does not name has no limits to break and is passed over; the
            // null test comes first, so its placeholder limits are not compared. Both ends of the
            // range are allowed.
            if (!joint || (position >= limits.min_position && position <= limits.max_position))
                continue;
            // snprintf cuts the line to fit, so a very long joint name shortens the message
            // instead of overrunning the buffer.
            char text[160];
            // The test above uses servo positions, but the message converts back to the
            // description's units, rounded to two decimals: 45.678 is shown as 45.68. Keyframes
            // are counted from 1.
            std::snprintf(
                text, sizeof text, "keyframe %zu (%g ms): %s %g is outside its limits %g to %g",
                k + 1, keyframes[k].t_ms, joint->name.c_str(),
                std::round(robot.value_of(*joint, position) * 100) / 100, joint->min, joint->max);
            say(self, text);
            within = false;
        }
    return within;
}

// A pose file given to the other side through the description's mirror
// pairs; nothing is written when a joint would be sent past its limits.
int run_mirror(const MotionCommand& self, const MotionWords& words, bool /*trace*/) {
    MirrorRequest request;
    std::string problem;
    if (!parse_mirror(words, &request, &problem)) return motion_usage_error(self, problem);
    std::unique_ptr<motion::RobotDescription> robot;
    if (!read_robot(self, request.robot, &robot)) return kUsageStatus;
    // From here on robot is dereferenced without a test, so parse_mirror has to insist on --robot.
    // A description without pairs is refused, since there would be nothing to swap.
    if (robot->mirror_pairs().empty()) {
        say(self, robot->source() + ": no mirror pairs to mirror through");
        return kUsageStatus;
    }
    motion::Trajectory trajectory;
    try {
        trajectory = motion::Trajectory::load(request.in, robot.get());
    } catch (const motion::PoseError& error) {
        say(self, error.what());
        return kUsageStatus;
    }
    const motion::Trajectory mirrored = motion::mirrored(trajectory, *robot);
    // Checked before the output is opened, so a refused motion leaves an existing OUT file as it
    // was.
    if (!within_joint_limits(self, mirrored, *robot)) {
        say(self, "nothing written: the mirrored motion leaves a joint's limits");
        return kFailureStatus;
    }
    std::ostringstream pose;
    mirrored.write(pose, robot.get());
    if (request.out == "-") {
        std::cout << pose.str() << std::flush;
        // The flush comes first, so that a failure to deliver the text shows in the stream's state
        // here and gives a status of its own.
        if (!std::cout) return kOutputStatus;
    } else {
        base::OutputFile out;
        std::string reason;
        // The steps stop at the first that fails. A reason filled in by open is printed; if it is
        // empty, the write or the close failed and out.error() has the text.
        if (!out.open(request.out, {}, &reason) || !out.write(pose.str()) || !out.close()) {
            say(self, "cannot write '" + base::printable(request.out) +
                          "': " + (reason.empty() ? out.error() : reason));
            return kFailureStatus;
        }
    }
    const std::size_t keyframes = mirrored.keyframes().size();
    // With the pose on stdout this line goes to stderr, which keeps the pose output readable as a
    // pose file.
    std::fprintf(request.out == "-" ? stderr : stdout, "%zu %s, %s: %s\n", keyframes,
                 keyframes == 1 ? "keyframe" : "keyframes",
                 mirror_summary(trajectory, *robot).c_str(),
                 request.out == "-" ? "standard output" : base::printable(request.out).c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

// The reply timeout, the same for the three commands.
#define REPLY_TIMEOUT_HELP                                                          \
    "--reply-timeout MS waits MS milliseconds for each reply after its echo (the\n" \
    "board clock adds up to 1 ms); 'line', the default, starts at 10 ms and\n"      \
    "follows the line: twice its slowest exchange, longer after a late reply.\n"

// The table is built on the first call and kept for the rest of the program, so references and
// pointers to its entries stay valid. Each entry gives the name, the arguments, a one-line
// summary, the full help and the function to run; mirror, which opens no link, adds a final true.
const std::vector<MotionCommand>& motion_commands() {
    static const std::vector<MotionCommand> table = {
        {"scan", "[--ids FIRST-LAST] [--reply-timeout MS|line]",
         "lists the servos that answer and their readings",
         "Asks every ID (default " HALVO_TEXT_ID_RANGE
         ") and prints one line per servo that answers\n"
         "whole: id position stretch speed current. The position is read with a hold\n"
         "request, so nothing moves (a free servo is held where it stands). A reply\n"
         "counts only when it answers the request just sent, so a late reply is never\n"
         "taken for the next ID. Damaged and late replies, and IDs that answered but\n"
         "never whole, are named on stderr. Status 1 when none answers whole, or some\n"
         "ID answered only damaged.\n" REPLY_TIMEOUT_HELP,
         run_scan},
        {"goto",
         "ID=POS... [--in MS] [--profile linear|minjerk|eased|spline] [--robot FILE] "
         "[--too-fast stretch|refuse] [--reply-timeout MS|line] [--on-missing skip|stop]",
         "moves servos from where they are to POS in MS milliseconds",
         "Each named servo goes from the position it reports to POS (" HALVO_TEXT_POSITION_RANGE
         ") in\n"
         "MS milliseconds along the profile (default minjerk), frames back to back.\n"
         "Without --in it takes the shortest time the servos' limits allow (the\n"
         "description's with --robot FILE, else the ICS top speed). With --robot a\n"
         "target may name a joint, NAME=VALUE in the description's units, and a move\n"
         "too fast for a joint is slowed down (--too-fast stretch, the default) or\n"
         "refused with the joint and the numbers (refuse).\n"
         "Prints ID=POS for each servo: the position it reported last (as its last\n"
         "frame went out, or before when that reply was damaged). A servo that does\n"
         "not answer (twice in a row) is named on stderr and left out (--on-missing\n"
         "skip, the default) or ends the motion (stop); the status is then 1, as it\n"
         "is when a servo answered but never whole.\n" REPLY_TIMEOUT_HELP,
         run_goto},
        {"move",
         "FILE [--rate HZ] [--csv OUT] [--robot FILE] [--too-fast stretch|refuse] [--repeat N] "
         "[--loop] [--speed X] [--reverse] [--soft-start] [--reply-timeout MS|line] "
         "[--on-missing skip|stop]",
         "plays a pose file (halvo-pose 1)",
         "Plays the keyframes of FILE (see docs/motion.md for the format), frames back\n"
         "to back or --rate HZ a second, and prints how many frames went out and how\n"
         "many were late. --csv OUT writes each frame's time and every servo's\n"
         "commanded and reported position (- for standard output; the summary then\n"
         "goes to stderr). A file that is refused is named with its line, and\n"
         "nothing moves (status 2). Missing servos (--on-missing as for goto),\n"
         "servos that never answered whole and damaged or late replies are named on\n"
         "stderr; any missing or never whole servo makes the status 1.\n"
         "--robot FILE: the pose file may name joints, and every segment is checked\n"
         "against the joints' limits (--too-fast as for goto). --repeat N plays it N\n"
         "times, --loop until Ctrl-C, --speed X X times as fast, --reverse backwards;\n"
         "--soft-start goes from where the servos stand into the first keyframe in the\n"
         "shortest time the limits allow instead of jumping there.\n" REPLY_TIMEOUT_HELP,
         run_move},
        {"teach",
         "FILE --ids ID,...|--joints NAME,... [--robot FILE] [--for MS] [--every MS] "
         "[--rate HZ] [--profile spline|linear|minjerk|eased] [--hold]",
         "frees servos, records what a hand does with them, writes a pose file",
         "Frees the servos (--ids, or --joints with --robot) and samples where they\n"
         "are, back to back or --rate HZ a second, while you move them by hand. Each\n"
         "Enter on standard input makes a keyframe of where they are then, and so does\n"
         "every --every MS; the start and the end are keyframes too. Teaching ends\n"
         "after --for MS or at Ctrl-C; FILE then gets the pose file (joint names with\n"
         "--robot), whose segments blend through the keyframes (--profile, default\n"
         "spline). The servos stay free at the end (--hold: held where they are).\n",
         run_teach},
        {"mirror", "IN OUT --robot FILE",
         "gives a pose file's motion to the other side (opens no port)",
         "Reads the pose file IN (joint names allowed) and writes OUT (- for standard\n"
         "output) with each mirror pair of the description's joints swapped: what the\n"
         "left arm did, the right arm does, each joint's direction and trim taken\n"
         "care of. Joints of no pair and servos the description does not name keep\n"
         "their positions; times and profiles stay. Prints what went where. Nothing\n"
         "is written when a mirrored keyframe lies outside its joint's limits (the\n"
         "keyframes are named, status 1); a refused IN or description is status 2.\n",
         run_mirror, true},
    };
    return table;
}

// The match is exact and case-sensitive: "scan" is found, "Scan" is not. An unknown name gives a
// null pointer, which the caller has to test; otherwise the pointer leads into the static table
// and must not be freed.
const MotionCommand* find_motion_command(const std::string& name) {
    const auto& table = motion_commands();
    const auto c = std::find_if(table.begin(), table.end(), [&name](const MotionCommand& command) {
        return name == command.name;
    });
    return c == table.end() ? nullptr : &*c;
}

}  // namespace halvo_cli
