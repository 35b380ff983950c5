// What the simulated robot looks like and which line faults it injects.
//
// One grammar serves both ways in: OSTRELIO_COM3=sim:OPT:OPT... for the
// in-process robot, and halvo-sim --OPT ... for the robot behind a pty.
// Each OPT is a name or name=value.
#ifndef HALVO_SIM_OPTIONS_H
#define HALVO_SIM_OPTIONS_H

#include <map>
#include <string>
#include <vector>

namespace sim {

struct Options {
    bool silent = false;         // silent: echo only, no replies at all
    bool no_echo = false;        // no-echo: replies without the line's echo
    unsigned drop_every = 0;     // drop=N: every Nth reply is not sent
    unsigned cut_every = 0;      // cut=N: every Nth reply loses its last byte
    unsigned flip_every = 0;     // flip=N: every Nth reply has one bit flipped
    unsigned parity_every = 0;   // parity=N: every Nth reply has a byte with bad parity
    unsigned delay_ms = 0;       // delay=MS: each reply starts MS late
    bool pace = false;           // pace: every byte takes its real 11 bit-times
    unsigned hangup_after = 0;   // hangup=N: hang up after N requests
    std::vector<int> servos{6};  // servos=ID,ID...: ICS servos on the line
    unsigned motion_ms = 500;    // motion=MS: run time of a stored motion
    std::string record;          // record=FILE: one line per exchange
    // The way to the host (line.h):
    unsigned usb_latency_ms = 0;  // usb=MS: an adapter's latency timer, 1-255
    unsigned rtt_ms = 0;          // rtt=MS: a network hop's round trip
    unsigned jitter_ms = 0;       // jitter=MS: up to MS more each way
    unsigned outage_ms = 0;       // outage=MS: the line stops this long...
    unsigned outage_after = 1;    // outage-after=N: ...once N requests were served
    unsigned noise_every = 0;     // noise=N: a burst of noise after every Nth echo
    unsigned seed = 1;            // seed=N: for the jitter and the noise

    // The robot itself (robot_options.h):
    std::string robot;                // robot=FILE: its description
    std::map<int, int> servo_speeds;  // from it: ID -> ICS speed parameter
    unsigned hand_ms = 0;             // hand=MS: free servos swing, period MS
};

// Applies one "name" or "name=value". False with *error set when the name
// is unknown or the value does not fit.
bool parse_option(const std::string& token, Options* options, std::string* error);

// Applies a ':'-separated list (what follows "sim:"); empty items are
// ignored, so "" gives the defaults.
bool parse_option_list(const std::string& list, Options* options, std::string* error);

// True for the options that take a value (so halvo-sim can accept
// "--record FILE" as well as "--record=FILE").
bool option_takes_value(const std::string& name);

// The grammar, one option a line, for --help and the README.
const char* option_help();

}  // namespace sim

#endif
