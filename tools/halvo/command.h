// The subcommand table of `halvo`: what each subcommand is called, which
// arguments it takes (and their ranges), which link it opens and which
// library calls it makes.
#ifndef HALVO_CLI_COMMAND_H
#define HALVO_CLI_COMMAND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "halvo4.h"

namespace halvo_cli {

// Which link a subcommand opens before it runs.
enum class Family {
    kNone,        // works on a record alone, opens nothing
    kController,  // halvo_init ... halvo_close
    kIcs,         // ics_init ... ics_close
};

enum class ArgKind {
    kNumber,  // decimal or 0x hex, within [min, max]
    kHex,     // the remaining arguments, joined: packet bytes in hex (see
              // hex_text.h), at most max bytes
};

struct ArgSpec {
    const char* name;
    ArgKind kind;
    std::int64_t min;
    std::int64_t max;
    const char* meaning;
};

// A wait in microseconds. The library takes any 32-bit value, a negative
// one as a wait of some 49 days; the command line stops at INT32_MAX.
inline const ArgSpec kTimeout{"TIMEOUT_US", ArgKind::kNumber, 0, 0x7FFFFFFF,
                              "longest wait, microseconds"};

// Arguments after checking, in the order of the subcommand's specs.
struct Args {
    std::vector<std::int64_t> numbers;  // one per kNumber spec
    std::string hex;  // the kHex bytes as digit pairs ("04fe0608"), if the command has one

    std::uint32_t u32(std::size_t i) const { return static_cast<std::uint32_t>(numbers.at(i)); }
    std::int32_t i32(std::size_t i) const { return static_cast<std::int32_t>(numbers.at(i)); }
    unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(numbers.at(i)); }
};

// Both records; a subcommand uses the one of its family.
struct Session {
    HalvoInstance controller{};
    ICSData ics{};
};

// Runs the subcommand's calls on an open link and prints what they deliver.
// Returns a library result: negative means failed, with the message in the
// family's error text (or none, for a result that carries no message).
using Handler = int (*)(Session& session, const Args& args);

struct Command {
    const char* name;
    Family family;
    std::vector<ArgSpec> args;
    const char* calls;    // the library calls it makes, for the help text
    const char* summary;  // one line for the program's help
    Handler run;
};

const std::vector<Command>& controller_commands();
const std::vector<Command>& ics_commands();

// The command called name, or nullptr.
const Command* find_command(const std::string& name);

}  // namespace halvo_cli

#endif
