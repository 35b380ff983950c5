// Opening the subcommand's link, running it, closing the link.
#ifndef HALVO_CLI_SESSION_H
#define HALVO_CLI_SESSION_H

#include "command.h"

namespace halvo_cli {

// Exit status when a library call failed.
constexpr int kFailureStatus = 1;

// Opens the command's link (halvo_init or ics_init), sets the record's debug
// flag when trace is set, runs the command and closes the port again, also
// after a failed open. 0, or kFailureStatus with the library's message on
// stderr.
int run_command(const Command& command, const Args& args, bool trace);

}  // namespace halvo_cli

#endif
