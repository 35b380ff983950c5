// The calls the soak run makes, with random arguments, and what each must
// give: the value the simulated robot holds (kept here as the robot's
// expected state), or one of the call's documented messages.
#ifndef HALVO_TESTS_SOAK_CALLS_H
#define HALVO_TESTS_SOAK_CALLS_H

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "halvo4.h"

namespace soak {

using Rng = std::mt19937;

// What a freshly started robot holds, and what the soak's writes made of
// it. A write counts even when its reply was lost: faults hit replies only,
// so every request reaches the robot (until it hangs up).
struct RobotState {
    std::optional<std::array<std::uint8_t, 2>> options{{0x4D, 0x80}};  // empty: unknown
    std::uint8_t pio_direction = 0;
    std::uint8_t pio_outputs = 0;
    std::array<std::uint8_t, 11> counters{};
    std::array<std::uint16_t, 35> set_positions;
    std::uint8_t stretch = 60;  // servo 6, which never moves: it stays at 7500
    std::uint8_t speed = 100;

    RobotState() { set_positions.fill(7500); }
};

struct Link {
    HalvoInstance halvo{};
    ICSData ics{};
};

struct Outcome {
    bool ok = false;           // the call reported success
    std::string error;         // its error text, when it failed
    bool value_right = true;   // on success: what it gave matches the robot
    std::string got_expected;  // when it does not: what came, what was due
};

struct Call {
    const char* name;
    bool ics;
    std::vector<std::string> messages;  // its own messages (not the transport's)
    Outcome (*run)(Link&, RobotState&, Rng&);
};

// Every call of both families that reaches the line, except halvo_init.
const std::vector<Call>& calls();
// halvo_init (and ics_init, which sends nothing), as a call.
const Call& init_call();
// The messages of a line that is gone, for the family.
const std::vector<std::string>& transport_messages(bool ics);

}  // namespace soak

#endif
