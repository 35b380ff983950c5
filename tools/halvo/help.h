// Help and usage texts of `halvo`.
#ifndef HALVO_CLI_HELP_H
#define HALVO_CLI_HELP_H

#include <string>

#include "command.h"
#include "motion_commands.h"

namespace halvo_cli {

// Exit status of a command line that was refused before anything opened.
constexpr int kUsageStatus = 2;

void print_program_help();
void print_command_help(const Command& command);

// "halvo: <problem>" (or "halvo <cmd>: <problem>") with a usage hint, on
// stderr. Returns kUsageStatus.
int usage_error(const Command* command, const std::string& problem);

void print_motion_command_help(const MotionCommand& command);
int motion_usage_error(const MotionCommand& command, const std::string& problem);

}  // namespace halvo_cli

#endif
