// The topics and payloads between a robot's bridge and everyone else (the
// contract docs/fleet.md describes, version kContractVersion): the names,
// and every command read and range-checked into a value before anything
// may be queued for the line.
#ifndef HALVO_FLEET_CONTRACT_H
#define HALVO_FLEET_CONTRACT_H

#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "halvo4_motion.hpp"

namespace fleet {

constexpr int kContractVersion = 1;

// A command's expiry may lie at most this far ahead, so that its request
// id can be remembered until then.
constexpr double kLongestExpiryMs = 10 * 60 * 1000.0;
// The largest payload a command may have (a pose file's text included).
constexpr std::size_t kLargestCommand = 64 * 1024;
// The highest motion number whose address (0x0BB8 + 0x1300 x motion) fits
// the controller's 24-bit addresses.
constexpr int kLastMotion = (0xFFFFFF - 0x0BB8) / 0x1300;
constexpr double kLongestGotoMs = 60000;

// Robot names and request ids: 1-64 of A-Z a-z 0-9 _ - . (no MQTT wildcard,
// no '/', so each is exactly one topic level).
bool valid_name(const std::string& name);

// "halvo/<robot>/<leaf>"
std::string robot_topic(const std::string& robot, const std::string& leaf);

enum class CommandKind { go_to, move, play, stop, free_all, key, hold, free };
// "goto", "move", "play", "stop", "free-all", "key", "hold", "free"
const char* command_name(CommandKind kind);
bool parse_command_name(const std::string& name, CommandKind* out);
// stop and free-all go ahead of everything queued, and cancel queued motions.
bool jumps_the_queue(CommandKind kind);
// goto, move and play: what a stop cancels.
bool is_motion(CommandKind kind);

// Why a command was not done, as the reply's error.type says it.
enum class Failure {
    invalid,    // not JSON, a field missing, of the wrong type or not known
    range,      // a value outside what the robot takes
    unknown,    // no such command
    expired,    // it arrived, or came to be run, after its expiry
    duplicate,  // its request id has been seen already
    busy,       // too many commands waiting, or too many ids remembered
    cancelled,  // a stop, free-all or the broker's loss came before it ran
    stopped,    // a stop ended it while it ran
    offline,    // the robot's line is not open
    line,       // the robot did not answer as it should, or its line failed
};
const char* failure_name(Failure failure);

struct Command {
    CommandKind kind = CommandKind::stop;
    std::string request;
    double expires_ms = 0;  // ms since 1970, the system clock
    // goto
    std::map<int, int> targets;  // servo ID -> position
    double duration_ms = 0;
    halvo::motion::Profile profile = halvo::motion::Profile::minjerk;
    // move
    std::shared_ptr<const halvo::motion::Trajectory> trajectory;
    // play
    int motion = 0;
    // key
    unsigned buttons = 0;
    std::array<unsigned char, 4> data{};
    // hold, free
    int servo = 0;
};

struct Refusal {
    Failure failure = Failure::invalid;
    std::string message;
    std::string request;  // "" when the payload carried none that can be answered
};

// Reads the command named name from payload, as it stands at now_ms (the
// system clock, ms since 1970): true with *out, or false with *refused.
bool parse_command(const std::string& name, const std::string& payload, double now_ms, Command* out,
                   Refusal* refused);

// The reply's payloads.
nlohmann::json reply_done(const std::string& request, const nlohmann::json& result);
nlohmann::json reply_failed(const std::string& request, Failure failure,
                            const std::string& message);

}  // namespace fleet

#endif
