// The command lines of halvo's motion subcommands (scan, goto, move),
// checked before any port is opened or file played.
#ifndef HALVO_CLI_MOTION_ARGS_H
#define HALVO_CLI_MOTION_ARGS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "halvo4_motion.hpp"
#include "halvo4_wire.h"
#include "studio_args.h"

namespace halvo_cli {

// What follows the subcommand's name; words from literal_from on came after
// "--" and are never options.
struct MotionWords {
    std::vector<std::string> words;
    std::size_t literal_from = static_cast<std::size_t>(-1);
};

// How the replies are waited for: --reply-timeout MS|line, and for the
// motions --on-missing skip|stop.
struct ReplyRequest {
    int reply_timeout_us = halvo::motion::kReplyTimeoutFromLine;
    halvo::motion::OnMissing on_missing = halvo::motion::OnMissing::skip;
};

struct ScanRequest {
    int first_id = 0;
    int last_id = HALVO_ICS_MAX_ID;
    ReplyRequest replies;
};

struct GotoRequest {
    std::map<int, int> targets;                   // ID -> position
    std::map<std::string, double> joint_targets;  // NAME=VALUE, with --robot
    double in_ms = halvo::motion::kShortest;      // no --in: as fast as the limits allow
    std::string profile = "minjerk";
    ReplyRequest replies;
    StudioRequest studio;
};

struct MoveRequest {
    std::string file;
    double rate_hz = 0;  // 0: frames back to back
    std::string csv;     // "" none, "-" standard output
    ReplyRequest replies;
    StudioRequest studio;
};

// The longest --reply-timeout, in ms.
constexpr double kMaxReplyTimeoutMs = halvo::motion::kMaxReplyTimeoutUs / 1000.0;

// Positions a goto accepts: the engine's working range.
constexpr int kMinTarget = halvo::motion::kMinPosition;
constexpr int kMaxTarget = halvo::motion::kMaxPosition;
constexpr double kMaxDurationMs = 600000;  // ten minutes
constexpr double kMaxRateHz = 1000;

// Each false with *problem set to one line that names the argument.
bool parse_scan(const MotionWords& in, ScanRequest* out, std::string* problem);
bool parse_goto(const MotionWords& in, GotoRequest* out, std::string* problem);
bool parse_move(const MotionWords& in, MoveRequest* out, std::string* problem);
bool parse_teach(const MotionWords& in, TeachRequest* out, std::string* problem);
bool parse_mirror(const MotionWords& in, MirrorRequest* out, std::string* problem);

}  // namespace halvo_cli

#endif
