// The studio's options of goto and move (a robot description, what to do
// about limits, playback) and the command lines of teach and mirror.
#ifndef HALVO_CLI_STUDIO_ARGS_H
#define HALVO_CLI_STUDIO_ARGS_H

#include <map>
#include <string>
#include <vector>

#include "halvo4_motion.hpp"

namespace halvo_cli {

struct StudioRequest {
    std::string robot;  // --robot FILE: joint names and limits
    halvo::motion::TooFast too_fast = halvo::motion::TooFast::stretch;  // --too-fast
    int repeat = 1;                                                     // --repeat N, --loop: 0
    double speed = 1;                                                   // --speed X
    bool reverse = false;                                               // --reverse
    bool soft_start = false;                                            // --soft-start
};

// Option name -> the name of its value ("" for a flag), for goto and move.
const std::map<std::string, std::string>& goto_studio_options();
const std::map<std::string, std::string>& move_studio_options();

// Applies one of them; *taken false for any other option. False with
// *problem for a bad value.
bool parse_studio_option(const std::string& name, const std::string& value, StudioRequest* out,
                         bool* taken, std::string* problem);

struct TeachRequest {
    std::string file;                 // the pose file written
    std::vector<int> ids;             // --ids 3,5,7
    std::vector<std::string> joints;  // --joints left_elbow,... (with --robot)
    std::string robot;
    double for_ms = 0;    // --for MS; 0: until Ctrl-C
    double every_ms = 0;  // --every MS; 0: keyframes on Enter only
    double rate_hz = 0;   // --rate HZ; 0: back to back
    std::string profile = "spline";
    bool hold = false;  // --hold: hold the servos where they are at the end
};

// halvo mirror IN OUT --robot FILE: OUT "-" is standard output.
struct MirrorRequest {
    std::string in;
    std::string out;
    std::string robot;
};

}  // namespace halvo_cli

#endif
