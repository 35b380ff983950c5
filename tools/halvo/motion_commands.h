// halvo's motion subcommands: scan, goto and move, over the motion engine
// (libhalvo4_motion). Their command lines carry options of their own
// (--in, --profile, --rate, --csv), so they are not rows of the call table.
#ifndef HALVO_CLI_MOTION_COMMANDS_H
#define HALVO_CLI_MOTION_COMMANDS_H

#include <string>
#include <vector>

#include "motion_args.h"

namespace halvo_cli {

struct MotionCommand {
    const char* name;
    const char* synopsis;  // after the name, for usage lines
    const char* summary;   // one line for the program's help
    const char* help;      // the rest of its own help
    // Checks the words, opens the ICS link, runs; the exit status.
    int (*run)(const MotionCommand& self, const MotionWords& words, bool trace);
    bool opens_no_port = false;  // works on files alone (mirror)
};

const std::vector<MotionCommand>& motion_commands();

// The motion subcommand called name, or nullptr.
const MotionCommand* find_motion_command(const std::string& name);

}  // namespace halvo_cli

#endif
