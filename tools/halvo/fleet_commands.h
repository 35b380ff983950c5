// `halvo fleet list|play|stop`: the robots on an MQTT broker, seen and
// commanded through their bridges (docs/fleet.md).
#ifndef HALVO_CLI_FLEET_COMMANDS_H
#define HALVO_CLI_FLEET_COMMANDS_H

namespace halvo_cli {

// Runs the command line when its subcommand is fleet and returns its exit
// status; -1 when it is another subcommand (nothing done).
int run_fleet_command(int argc, char** argv);

// Lines for the program's help.
void print_fleet_summary();

}  // namespace halvo_cli

#endif
