/*
 * Turns option text into an Options struct. A list is cut at its colons, each token is split into
 * name and value, and the name is looked up among the flags, the robot options, the counts and
 * finally the two text options. Options are applied as they are read: a repeated one replaces the
 * earlier value, and when a list fails, the items before the bad one stay applied. The tables
 * drive both the parsing and the test for whether a name takes a value.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "printable.h"
#include "robot_options.h"

namespace sim {
namespace {

// Small enough to fit an unsigned, and as milliseconds it is 10^12 ns, far within 64 bits.
constexpr unsigned long kMaxCount = 1000000;  // bounds every N and MS

// Accepts plain decimal digits up to max and leaves *out alone on failure. The first character is
// checked because strtoul would also take leading spaces and signs, and would wrap "-1" to a huge
// value.
bool parse_number(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoul sets errno on overflow but doesn't clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // The end check refuses trailing text, such as "5x".
    if (errno != 0 || *end != '\0' || value > max) return false;
    *out = value;
    return true;
}

// One item of a servo list: an ID or an ascending range "FIRST-LAST".
bool parse_servo_item(const std::string& item, std::vector<int>* ids) {
    // Without a dash the item is a range of one ID. With one, both sides must be numbers, so "3-"
    // and "-3" fail on their empty half, and "5-2" fails because it descends.
    const std::size_t dash = item.find('-');
    unsigned long first = 0;
    unsigned long last = 0;
    if (dash == std::string::npos) {
        if (!parse_number(item, 31, &first)) return false;
        last = first;
    } else if (!parse_number(item.substr(0, dash), 31, &first) ||
               !parse_number(item.substr(dash + 1), 31, &last) || last < first) {
        return false;
    }
    for (unsigned long id = first; id <= last; ++id) {
        // Looks through the IDs of earlier items too, so "1-5,3" is refused at the 3. By then part
        // of an item may have been appended, which is why the caller passes a scratch list.
        if (std::find(ids->begin(), ids->end(), static_cast<int>(id)) != ids->end()) return false;
        ids->push_back(static_cast<int>(id));
    }
    return true;
}

// "1-22", "6", "1-5,8,10-12": IDs and ranges, every ID once.
bool parse_servo_ids(const std::string& text, std::vector<int>* ids) {
    // Copied out only once the whole text has parsed, so a bad list leaves the old IDs in place.
    // Empty text skips the loop and gives an empty list, a line without servos, rather than the
    // default.
    std::vector<int> parsed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (!parse_servo_item(text.substr(start, comma - start), &parsed)) return false;
        start = comma + 1;
    }
    *ids = parsed;
    return true;
}

// Options without a value. The member pointer lets one loop set whichever field the row names.
struct Flag {
    const char* name;
    bool Options::*field;
};
const Flag kFlags[] = {
    {"silent", &Options::silent},
    {"no-echo", &Options::no_echo},
    {"pace", &Options::pace},
};

// Numeric options with their inclusive limits. A minimum of 1 means that 0 can't be given, even
// where the field's default of 0 turns the feature off: usb=0 is an error, and leaving usb out
// means no adapter.
struct Count {
    const char* name;
    unsigned Options::*field;
    unsigned long min;
    unsigned long max;
};
// An FTDI-style adapter takes a latency timer of 1 to 255 ms.
constexpr unsigned long kMaxUsbLatency = 255;
const Count kCounts[] = {
    {"drop", &Options::drop_every, 1, kMaxCount},
    {"cut", &Options::cut_every, 1, kMaxCount},
    {"flip", &Options::flip_every, 1, kMaxCount},
    {"parity", &Options::parity_every, 1, kMaxCount},
    {"delay", &Options::delay_ms, 0, kMaxCount},
    {"hangup", &Options::hangup_after, 1, kMaxCount},
    {"motion", &Options::motion_ms, 0, kMaxCount},
    {"usb", &Options::usb_latency_ms, 1, kMaxUsbLatency},
    {"rtt", &Options::rtt_ms, 0, kMaxCount},
    {"jitter", &Options::jitter_ms, 0, kMaxCount},
    {"outage", &Options::outage_ms, 0, kMaxCount},
    {"outage-after", &Options::outage_after, 1, kMaxCount},
    {"noise", &Options::noise_every, 1, kMaxCount},
    {"seed", &Options::seed, 0, kMaxCount},
};

}  // namespace

// Has to agree with the branches of parse_option, which takes a name accepted here but handled by
// no earlier branch to be "record". A new text option therefore needs a branch of its own there.
bool option_takes_value(const std::string& name) {
    const bool count = std::any_of(std::begin(kCounts), std::end(kCounts),
                                   [&name](const Count& c) { return name == c.name; });
    return count || name == "servos" || name == "record" || is_robot_option(name);
}

bool parse_option(const std::string& token, Options* options, std::string* error) {
    // Splits at the first '=', so a value may itself contain '='. Without one, substr(0, npos)
    // takes the whole token as the name. "name=" counts as having a value, an empty one, which is
    // how "servos=" can ask for no servos.
    const std::size_t eq = token.find('=');
    const std::string name = token.substr(0, eq);
    const bool has_value = eq != std::string::npos;
    const std::string value = has_value ? token.substr(eq + 1) : std::string();

    for (const Flag& f : kFlags) {
        if (name != f.name) continue;
        if (has_value) {
            *error = "option '" + base::printable(name) + "' takes no value";
            return false;
        }
        options->*f.field = true;
        return true;
    }
    if (!option_takes_value(name)) {
        *error = "unknown option '" + base::printable(name) + "'";
        return false;
    }
    if (!has_value) {
        *error = "option '" + base::printable(name) + "' needs a value";
        return false;
    }
    if (is_robot_option(name)) return parse_robot_option(name, value, options, error);
    for (const Count& c : kCounts) {
        if (name != c.name) continue;
        unsigned long n = 0;
        // The upper limit is checked while parsing and the lower one here, so usb=300 and usb=0
        // end in the same message. The field is written only after both checks.
        if (!parse_number(value, c.max, &n) || n < c.min) {
            *error = "option '" + name;
            *error += "': '" + base::printable(value);
            *error += "' is not a number from " + std::to_string(c.min);
            *error += " to " + std::to_string(c.max);
            return false;
        }
        options->*c.field = static_cast<unsigned>(n);
        return true;
    }
    if (name == "servos") {
        if (!parse_servo_ids(value, &options->servos)) {
            *error = "option 'servos': '" + base::printable(value) +
                     "' is not a list of distinct IDs 0-31 or ranges FIRST-LAST";
            return false;
        }
        return true;
    }
    if (value.empty()) {
        *error = "option 'record' needs a file name";
        return false;
    }
    options->record = value;
    return true;
}

// The ':' that ends the item starting at start. A Windows drive letter
// ("record=C:\\logs\\x.log", also with '/') does not: there a ':' comes
// right after "=X" and before a slash.
std::size_t item_end(const std::string& list, std::size_t start) {
    // In "record=C:\x.log:pace" the first ':' is at index 8, with '=' at 6, 'C' at 7 and a
    // backslash at 9, so it is skipped and the item ends at index 15. Requiring colon >= start + 2
    // keeps the look back inside this item. The cast is needed because isalpha is undefined for
    // negative char values.
    std::size_t colon = list.find(':', start);
    while (colon != std::string::npos && colon >= start + 2 && list[colon - 2] == '=' &&
           std::isalpha(static_cast<unsigned char>(list[colon - 1])) && colon + 1 < list.size() &&
           (list[colon + 1] == '\\' || list[colon + 1] == '/'))
        colon = list.find(':', colon + 1);
    return colon == std::string::npos ? list.size() : colon;
}

bool parse_option_list(const std::string& list, Options* options, std::string* error) {
    std::size_t start = 0;
    // Runs while start <= size, so an empty list or a trailing ':' yields one empty token, which
    // is skipped. After the last item, colon is the list's size and start passes it, which ends
    // the loop.
    while (start <= list.size()) {
        const std::size_t colon = item_end(list, start);
        const std::string token = list.substr(start, colon - start);
        if (!token.empty() && !parse_option(token, options, error)) return false;
        start = colon + 1;
    }
    return true;
}

// One string literal, so the caller must not free it. Defaults and limits are written out by hand:
// a change to Options, to kCounts or to the sizes used by the simulation has to be repeated here.
const char* option_help() {
    return "  silent         echo only: the robot never answers\n"
           "  no-echo        answer without echoing the request\n"
           "  drop=N         leave out every Nth reply\n"
           "  cut=N          send every Nth reply one byte short\n"
           "  flip=N         flip the lowest bit of byte 1 of every Nth reply\n"
           "                 (byte 0 of a one-byte reply)\n"
           "  parity=N       send that byte of every Nth reply with a parity error;\n"
           "                 the port drops it and the reply comes one byte short.\n"
           "                 A pty carries no parity bit, so halvo-sim cannot send a\n"
           "                 real parity error: it leaves the byte out, as the port\n"
           "                 would have dropped it\n"
           "  delay=MS       start each reply MS milliseconds late\n"
           "  pace           send every byte at the line rate, 95.5 us a byte\n"
           "                 (115200 baud, 8E1: 11 bits)\n"
           "  robot=FILE     the servos of a robot description (robots/*.yaml), each\n"
           "                 moving at its described speed\n"
           "  hand=MS        a hand moves every free servo: 1500 units either way of\n"
           "                 where it was freed, once every MS, each servo a little\n"
           "                 later than the one before (for teaching by hand)\n"
           "  hangup=N       hang up the line after N requests\n"
           "  servos=ID,...  ICS servo IDs (0-31) on the line, each an ID or a\n"
           "                 range: 1-22 or 1-5,8,10-12; default 6; empty for none\n"
           "  motion=MS      run time of a stored motion; default 500\n"
           "  record=FILE    append one line per exchange to FILE:\n"
           "                 seconds since start, request and reply in hex\n"
           "The way to the host (they add up, as a USB adapter behind a network would):\n"
           "  usb=MS         a USB adapter with a latency timer of MS (1-255; 16 is\n"
           "                 the usual default, 1 the fastest): what the robot sends\n"
           "                 waits MS after its first byte, or until 62 bytes make a\n"
           "                 USB packet, and comes in packets\n"
           "  rtt=MS         a network hop of MS round trip: half of it each way\n"
           "  jitter=MS      up to MS more each way, at random\n"
           "  outage=MS      the line stops for MS once outage-after requests were\n"
           "                 served, then delivers all it held, both ways, at once\n"
           "  outage-after=N the request that starts the outage; default 1\n"
           "  noise=N        a burst of 1 to 8 random bytes after the echo of every\n"
           "                 Nth request, before its reply\n"
           "  seed=N         the seed of the jitter and the noise; default 1\n";
}

}  // namespace sim
