// `halvo ports` and `halvo doctor`: finding the robot's port and telling
// why it does not answer, over libhalvo4_diag.
#ifndef HALVO_CLI_DIAG_COMMANDS_H
#define HALVO_CLI_DIAG_COMMANDS_H

#include <string>
#include <vector>

namespace halvo_cli {

// What the two commands take from the command line.
struct DiagLine {
    std::vector<std::string> ports;  // PORT... after the command's name
    std::string root;                // --root DIR: read sysfs and /dev there
    std::string port_option;         // --port DEVICE
    bool json = false;
    bool probe = false;
    bool help = false;
    int timeout_ms = 50;
};

// Runs the command line when its subcommand is ports or doctor and returns
// its exit status; -1 when it is another subcommand (nothing done).
int run_diag_command(int argc, char** argv);

int run_ports(const DiagLine& line);
int run_doctor(const DiagLine& line);

// Lines for the program's help.
void print_diag_summary();

}  // namespace halvo_cli

#endif
