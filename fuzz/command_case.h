// One call of the library under fuzzing: the records it works on, the
// arguments the input chose, and what the records held before the call.
//
// A command in the tables below calls its function with those arguments and
// checks what only it knows: its result's range, its out-pointer, what its
// result says about the reply in the swap buffer, which argument it must
// refuse. fuzz_commands.cpp checks what every call shares (the error text,
// the fields no call may touch, nothing sent after a refused argument).
#ifndef HALVO_FUZZ_COMMAND_CASE_H
#define HALVO_FUZZ_COMMAND_CASE_H

#include <cstdint>
#include <vector>

#include "halvo4.h"

namespace fuzz_commands {

struct Case {
    HalvoInstance* halvo;  // heap blocks of exactly the record's size
    ICSData* ics;
    HalvoInstance halvo_before;  // copies taken just before the call
    ICSData ics_before;
    std::uint32_t arg[6];  // each small (one or two bytes) or any 32-bit value
    unsigned char mask[5];
    bool null_out;  // pass a null out-pointer
};

enum class Family { controller, ics };

struct Command {
    const char* name;
    Family family;
    bool exchanges;                     // the family's purge, write and read messages may appear
    bool opens;                         // clears the debug flag
    bool keeps_options;                 // the controller's cached options must stay as they were
    std::vector<const char*> messages;  // the call's own messages
    int (*run)(Case& c);                // makes the call and checks its own properties
};

const std::vector<Command>& controller_commands();
const std::vector<Command>& ics_commands();

// Checks the call failed with exactly this message (an argument refusal).
void expect_refusal(const Case& c, int result, const char* error, const char* message);

}  // namespace fuzz_commands

#endif
