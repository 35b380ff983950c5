// The command line of halvo-console.
#ifndef HALVO_CONSOLE_OPTIONS_H
#define HALVO_CONSOLE_OPTIONS_H

#include <string>
#include <vector>

namespace console {

struct Options {
    std::string host = "127.0.0.1";  // --host: the address to listen on
    int port = 8080;                 // --port: 0 lets the system pick one
    int rate_hz = 25;                // --rate: live readings a second, 0 for none
    std::vector<int> analog{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // --analog: the ports read
    std::string robot;             // --robot: the robot description's file, "" for none
    int record_limit_kib = 16384;  // --record-limit: a recording stops past it
    bool help = false;
};

// Parses argv; false with *error set (naming the option) on a bad line.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

const char* usage();

// True for addresses only this machine reaches: 127.0.0.0/8, ::1, localhost.
bool is_loopback(const std::string& host);

}  // namespace console

#endif
