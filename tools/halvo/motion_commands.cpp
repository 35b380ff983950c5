#include "motion_commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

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
    explicit OpenLink(bool trace) {
        ok_ = ics_init(&record_) >= 0;
        if (ok_ && trace) record_.debug = 1;
    }
    ~OpenLink() { ics_close(&record_); }
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;

    // False after printing the library's message.
    bool ok() const {
        if (!ok_) print_error_text(record_.error);
        return ok_;
    }
    ICSData* record() { return &record_; }

private:
    ICSData record_{};
    bool ok_ = false;
};

void say(const MotionCommand& self, const std::string& text) {
    std::fprintf(stderr, "halvo %s: %s\n", self.name, text.c_str());
}

std::string id_list(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// Replies that were not whole, when there were any: "3 damaged replies, 1
// late reply read past".
std::string replies_heard(int bad, int late) {
    std::string text;
    if (bad > 0) text = std::to_string(bad) + (bad == 1 ? " damaged reply" : " damaged replies");
    if (late > 0) {
        if (!text.empty()) text += ", ";
        text += std::to_string(late) + (late == 1 ? " late reply" : " late replies") +
                " read past (never taken for another servo)";
    }
    return text;
}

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
    for (const int id : result.missing_ids)
        say(self, "servo " + std::to_string(id) + " did not answer");
    for (const int id : result.unanswered_ids)
        say(self, "servo " + std::to_string(id) +
                      " answered, but never with a whole reply: its position is not known");
    const std::string heard = replies_heard(result.bad_replies, result.late_replies);
    if (!heard.empty()) say(self, heard);
    if (signal != 0) {
        say(self, "stopped by signal " + std::to_string(signal) +
                      "; every servo holds the position it was sent last");
        return signal_status(signal);
    }
    if (!result.error.empty()) {
        say(self, result.error);
        return kFailureStatus;
    }
    const auto failed = [&result](int id) {
        const auto named = [id](const std::vector<int>& ids) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        return named(result.missing_ids) || named(result.unanswered_ids);
    };
    if (!result.ids.empty() && std::all_of(result.ids.begin(), result.ids.end(), failed)) {
        say(self, "no servo answered whole");
        return kFailureStatus;
    }
    return result.missing_ids.empty() && result.unanswered_ids.empty() ? 0 : kFailureStatus;
}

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
    motion::ScanReport report;
    try {
        report = motion::scan_report(link.record(), options);
    } catch (const std::exception& error) {
        say(self, error.what());
        return kFailureStatus;
    }
    if (!report.servos.empty()) {
        std::printf("id position stretch speed current\n");
        for (const motion::ServoInfo& s : report.servos)
            std::printf("%2d %8d %7d %5d %7d\n", s.id, s.position, s.stretch, s.speed, s.current);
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
    return report.damaged_ids.empty() ? 0 : kFailureStatus;
}

int run_goto(const MotionCommand& self, const MotionWords& words, bool trace) {
    GotoRequest request;
    std::string problem;
    if (!parse_goto(words, &request, &problem)) return motion_usage_error(self, problem);
    motion::Profile profile = motion::Profile::minjerk;
    motion::parse_profile(request.profile, &profile);
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::Player player;
    StopOnSignal stop_on_signal(player);
    const motion::PlayResult result =
        motion::go_to(link.record(), request.targets, request.in_ms, profile,
                      play_options(request.replies), &player);
    // Where each servo said it was as its last position went out.
    if (!result.frames.empty()) {
        const motion::Frame& last = result.frames.back();
        for (std::size_t i = 0; i < result.ids.size(); ++i) {
            if (last.reported[i] < 0) continue;
            std::printf("%d=%d\n", result.ids[i], last.reported[i]);
        }
    }
    return judge(self, result, stop_on_signal.signal());
}

int run_move(const MotionCommand& self, const MotionWords& words, bool trace) {
    MoveRequest request;
    std::string problem;
    if (!parse_move(words, &request, &problem)) return motion_usage_error(self, problem);
    motion::Trajectory trajectory;
    try {
        trajectory = motion::Trajectory::load(request.file);
    } catch (const motion::PoseError& error) {
        say(self, error.what());
        return kUsageStatus;
    }
    // The CSV file opens before anything moves, so a bad name moves nothing.
    base::OutputFile csv_file;
    if (!request.csv.empty() && request.csv != "-") {
        std::string reason;
        if (!csv_file.open(request.csv, {}, &reason)) {
            say(self, "--csv: cannot write '" + base::printable(request.csv) + "': " + reason);
            return kUsageStatus;
        }
    }
    OpenLink link(trace);
    if (!link.ok()) return kFailureStatus;
    motion::Player player;
    motion::PlayOptions options = play_options(request.replies);
    options.rate_hz = request.rate_hz;
    motion::PlayResult result;
    int signal = 0;
    {
        StopOnSignal stop_on_signal(player);
        result = player.play(link.record(), trajectory, options);
        signal = stop_on_signal.signal();
    }
    const bool csv_to_stdout = request.csv == "-";
    if (csv_to_stdout) {
        result.write_csv(std::cout);
        std::cout.flush();
    } else if (csv_file.is_open()) {
        std::ostringstream csv;
        result.write_csv(csv);
        if (!csv_file.write(csv.str()) || !csv_file.close()) {
            say(self,
                "--csv: cannot write '" + base::printable(request.csv) + "': " + csv_file.error());
            return kFailureStatus;
        }
    }
    const double seconds = result.frames.empty() ? 0 : result.frames.back().t_ms / 1000;
    std::fprintf(csv_to_stdout ? stderr : stdout,
                 "%zu frames over %.3f s for %zu servos, %d late\n", result.frames.size(), seconds,
                 result.ids.size(), result.late_frames);
    std::fflush(csv_to_stdout ? stderr : stdout);
    return judge(self, result, signal);
}

}  // namespace

// The reply timeout, the same for the three commands.
#define REPLY_TIMEOUT_HELP                                                          \
    "--reply-timeout MS waits MS milliseconds for each reply after its echo (the\n" \
    "board clock adds up to 1 ms); 'line', the default, starts at 10 ms and\n"      \
    "follows the line: twice its slowest exchange, longer after a late reply.\n"

const std::vector<MotionCommand>& motion_commands() {
    static const std::vector<MotionCommand> table = {
        {"scan", "[--ids FIRST-LAST] [--reply-timeout MS|line]",
         "lists the servos that answer and their readings",
         "Asks every ID (default 0-31) and prints one line per servo that answers\n"
         "whole: id position stretch speed current. The position is read with a hold\n"
         "request, so nothing moves (a free servo is held where it stands). A reply\n"
         "counts only when it answers the request just sent, so a late reply is never\n"
         "taken for the next ID. Damaged and late replies, and IDs that answered but\n"
         "never whole, are named on stderr. Status 1 when none answers whole, or some\n"
         "ID answered only damaged.\n" REPLY_TIMEOUT_HELP,
         run_scan},
        {"goto",
         "ID=POS... --in MS [--profile linear|minjerk|eased] [--reply-timeout MS|line] "
         "[--on-missing skip|stop]",
         "moves servos from where they are to POS in MS milliseconds",
         "Each named servo goes from the position it reports to POS (3500-11500) in\n"
         "MS milliseconds along the profile (default minjerk), frames back to back.\n"
         "Prints ID=POS for each servo: the position it reported as its last frame\n"
         "went out. A servo that does not answer (twice in a row) is named on stderr\n"
         "and left out (--on-missing skip, the default) or ends the motion (stop);\n"
         "the status is then 1, as it is when a servo answered but never "
         "whole.\n" REPLY_TIMEOUT_HELP,
         run_goto},
        {"move", "FILE [--rate HZ] [--csv OUT] [--reply-timeout MS|line] [--on-missing skip|stop]",
         "plays a pose file (halvo-pose 1)",
         "Plays the keyframes of FILE (see docs/motion.md for the format), frames back\n"
         "to back or --rate HZ a second, and prints how many frames went out and how\n"
         "many were late. --csv OUT writes each frame's time and every servo's\n"
         "commanded and reported position (- for standard output; the summary then\n"
         "goes to stderr). A file that is refused is named with its line, and\n"
         "nothing moves (status 2). Missing servos (--on-missing as for goto),\n"
         "servos that never answered whole and damaged or late replies are named on\n"
         "stderr; any missing or never whole servo makes the status 1.\n" REPLY_TIMEOUT_HELP,
         run_move},
    };
    return table;
}

const MotionCommand* find_motion_command(const std::string& name) {
    const auto& table = motion_commands();
    const auto c = std::find_if(table.begin(), table.end(), [&name](const MotionCommand& command) {
        return name == command.name;
    });
    return c == table.end() ? nullptr : &*c;
}

}  // namespace halvo_cli
