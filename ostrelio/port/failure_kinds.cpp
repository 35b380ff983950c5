// Every message libhalvo4_COM3 writes and the kind of failure it means.
// The transport's messages come as "ERROR: <call>: <what>\n"; the kind is
// that of <what>. tests/ostrelio/failure_kinds_test.cpp reads src/ and
// fails when a message there is missing here.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "ostrelio_failure.h"

namespace {

struct Message {
    const char* text;
    // cppcheck-suppress unusedStructMember ; read through the row oline_failure_kind finds
    int kind;
};

constexpr Message kMessages[] = {
    // Values the call refused before anything was sent.
    {"Count exceeds swap buffer.", OLINE_FAILURE_ARGUMENT},
    {"Invalid analog port number", OLINE_FAILURE_ARGUMENT},
    {"Invalid counter number", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo index", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo field", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo ID > 31.", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo position > 16383.", OLINE_FAILURE_ARGUMENT},
    {"Invalid stretch, not [1-127]", OLINE_FAILURE_ARGUMENT},
    {"Invalid speed, not [1-127]", OLINE_FAILURE_ARGUMENT},
    {"Invalid current, not [1-63]", OLINE_FAILURE_ARGUMENT},
    // The opening of COM3.
    {"Initial COM3 failed.", OLINE_FAILURE_PORT},
    {"Set BaudRate 115200 failed.", OLINE_FAILURE_PORT},
    {"Set line parameters failed.", OLINE_FAILURE_PORT},
    // The open line failing under a call: the board layer refused a
    // write or a purge, or stopped handing out bytes it had.
    {"Write to COM3 failed.", OLINE_FAILURE_LINE_GONE},
    {"Clear loopback failed.", OLINE_FAILURE_LINE_GONE},
    {"Fail to clear FIFO.", OLINE_FAILURE_LINE_GONE},
    {"Read from COM3 failed.", OLINE_FAILURE_LINE_GONE},
    // Nothing came back.
    {"No response from servo.", OLINE_FAILURE_NO_RESPONSE},
    // A reply came, but short or not the one the call expects.
    {"Incomplete response from servo.", OLINE_FAILURE_DAMAGED},
    {"Invalid ACK byte from robot.", OLINE_FAILURE_DAMAGED},
    {"Response was not an option packet", OLINE_FAILURE_DAMAGED},
    {"Response was not valid", OLINE_FAILURE_DAMAGED},
    {"Response was not valid.", OLINE_FAILURE_DAMAGED},
    {"Response was not analog values", OLINE_FAILURE_DAMAGED},
    {"Response was not digital values", OLINE_FAILURE_DAMAGED},
    {"Response was invalid", OLINE_FAILURE_DAMAGED},
    {"Bad response trying to stop EEPROM.", OLINE_FAILURE_DAMAGED},
    {"Bad response trying to call the motion.", OLINE_FAILURE_DAMAGED},
    {"Bad response while trying to restart EEPROM.", OLINE_FAILURE_DAMAGED},
    {"Bad response trying emulate KRC3 keypress.", OLINE_FAILURE_DAMAGED},
};

// <what> of "ERROR: <call>: <what>", the whole text otherwise; without a
// final newline.
std::string what_of(const char* message) {
    std::string what = message;
    if (!what.empty() && what.back() == '\n') what.pop_back();
    constexpr char kPrefix[] = "ERROR: ";
    if (what.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        const auto call_end = what.find(": ", sizeof kPrefix - 1);
        if (call_end != std::string::npos) what.erase(0, call_end + 2);
    }
    return what;
}

}  // namespace

extern "C" int oline_failure_kind(const char* message) {
    if (!message) return OLINE_FAILURE_OTHER;
    const std::string what = what_of(message);
    const auto* found = std::find_if(std::begin(kMessages), std::end(kMessages),
                                     [&what](const Message& m) { return what == m.text; });
    return found == std::end(kMessages) ? OLINE_FAILURE_OTHER : found->kind;
}
