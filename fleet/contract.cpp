/*
 * Turns a command's name and JSON payload into a checked Command, or into a Refusal saying why it
 * was turned down, and builds the JSON replies. parse_command leads: it checks size, JSON shape,
 * request id, command name and expiry in that order, then read_arguments picks the reader for the
 * command's own fields. The readers fill a Command local to parse_command and throw Refused at the
 * first fault, which parse_command turns into a false return. Nothing is kept between calls but
 * constant tables.
 */
#include "contract.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "halvo4_wire.h"

namespace fleet {
namespace {

using nlohmann::json;

// Carries a failure's type together with its message from any depth of the readers up to
// parse_command, which catches it, so it doesn't reach callers outside. A new check has to throw
// this type, since parse_command catches no other.
struct Refused : std::runtime_error {
    Refused(Failure kind, const std::string& message)
        : std::runtime_error(message), failure(kind) {}
    Failure failure;
};

// Serves both directions: parse_command_name looks a name up by key, command_name scans for the
// kind. A kind without an entry here can't be parsed and is named "?".
const std::map<std::string, CommandKind>& names() {
    static const std::map<std::string, CommandKind> table = {
        {"goto", CommandKind::go_to},        {"move", CommandKind::move},
        {"play", CommandKind::play},         {"stop", CommandKind::stop},
        {"free-all", CommandKind::free_all}, {"key", CommandKind::key},
        {"hold", CommandKind::hold},         {"free", CommandKind::free}};
    return table;
}

// The fields each command takes besides request and expires.
const std::map<CommandKind, std::vector<std::string>>& fields() {
    // stop and free_all need their empty lists: read_arguments looks the kind up with at(), which
    // throws std::out_of_range for a kind that has no entry.
    static const std::map<CommandKind, std::vector<std::string>> table = {
        {CommandKind::go_to, {"targets", "duration_ms", "profile"}},
        {CommandKind::move, {"pose"}},
        {CommandKind::play, {"motion"}},
        {CommandKind::stop, {}},
        {CommandKind::free_all, {}},
        {CommandKind::key, {"buttons", "data"}},
        {CommandKind::hold, {"servo"}},
        {CommandKind::free, {"servo"}}};
    return table;
}

// The bounds are inclusive, and a number written with a fraction is refused even when it is whole:
// 5 passes, 5.0 is invalid. A wrong type gives invalid, a wrong value gives range.
long long whole(const json& value, const std::string& name, long long low, long long high) {
    if (!value.is_number_integer())
        throw Refused(Failure::invalid, "'" + name + "' must be a whole number");
    const auto number = value.get<long long>();
    if (number < low || number > high)
        throw Refused(Failure::range, "'" + name + "' must be " + std::to_string(low) + "-" +
                                          std::to_string(high) + ", not " + std::to_string(number));
    return number;
}

// The reference points into body, so it is good only while body lives and stays unchanged. A field
// present as null counts as found; its type is the caller's to check.
const json& required(const json& body, const std::string& name) {
    const auto found = body.find(name);
    if (found == body.end()) throw Refused(Failure::invalid, "'" + name + "' is missing");
    return *found;
}

// JSON object keys are strings, so the ID is checked as text first. Two digits at most keep
// std::stoi from overflowing, and digits alone rule out signs and spaces: "05" reads as 5, while
// "-1" and "005" are invalid.
int servo_id(const std::string& text, const std::string& where) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw Refused(Failure::invalid, where + ": servo ID '" + text + "' is not a number");
    const int id = std::stoi(text);
    if (id > halvo::motion::kMaxServoId)
        throw Refused(Failure::range,
                      where + ": servo ID " + text + " is not " HALVO_TEXT_ID_RANGE);
    return id;
}

void read_goto(const json& body, Command* command) {
    const json& targets = required(body, "targets");
    if (!targets.is_object() || targets.empty())
        throw Refused(Failure::invalid, "'targets' must be an object of servo ID: position");
    // Positions are checked one by one under a name such as targets.5, so the refusal tells which
    // servo was wrong. One bad entry refuses the whole goto, because the half-filled Command is
    // dropped.
    for (const auto& item : targets.items()) {
        const int id = servo_id(item.key(), "'targets'");
        command->targets[id] =
            static_cast<int>(whole(item.value(), "targets." + item.key(),
                                   halvo::motion::kMinPosition, halvo::motion::kMaxPosition));
    }
    const auto duration = body.find("duration_ms");
    // 300 ms stands when the field is left out. A given 0 is accepted, and so is 60000 itself.
    command->duration_ms = 300;
    if (duration != body.end()) {
        if (!duration->is_number())
            throw Refused(Failure::invalid, "'duration_ms' must be a number");
        const double ms = duration->get<double>();
        if (!std::isfinite(ms) || ms < 0 || ms > kLongestGotoMs)
            throw Refused(Failure::range, "'duration_ms' must be 0-60000");
        command->duration_ms = ms;
    }
    // Without this field the Command keeps its own default, minjerk.
    const auto profile = body.find("profile");
    if (profile != body.end()) {
        if (!profile->is_string() ||
            !halvo::motion::parse_profile(profile->get<std::string>(), &command->profile))
            throw Refused(Failure::range, "'profile' must be linear, minjerk, eased or step");
    }
}

void read_move(const json& body, Command* command) {
    const json& pose = required(body, "pose");
    if (!pose.is_string()) throw Refused(Failure::invalid, "'pose' must be a pose file's text");
    std::istringstream text(pose.get<std::string>());
    try {
        // Parsed here, so a bad pose is refused before the command can run. The shared pointer to
        // const lets copies of the Command share one trajectory that none of them can change.
        command->trajectory = std::make_shared<const halvo::motion::Trajectory>(
            halvo::motion::Trajectory::parse(text, "pose"));
    } catch (const halvo::motion::PoseError& error) {
        // The reader refuses a value out of range and a malformed line alike.
        throw Refused(Failure::range, error.what());
    }
    // A text can parse without error and still hold no keyframe, so this needs its own check.
    if (command->trajectory->empty())
        throw Refused(Failure::invalid, "the pose file has no keyframe");
}

void read_key(const json& body, Command* command) {
    command->buttons =
        static_cast<unsigned>(whole(required(body, "buttons"), "buttons", 0, 0xFFFF));
    const auto data = body.find("data");
    // Without 'data' the four bytes stay zero, as the Command was initialized.
    if (data == body.end()) return;
    if (!data->is_array() || data->size() != 4)
        throw Refused(Failure::invalid, "'data' must be a list of 4 bytes");
    for (std::size_t i = 0; i < 4; ++i)
        command->data[i] = static_cast<unsigned char>(whole((*data)[i], "data", 0, 255));
}

// Fields are checked against the table before any is read, so a misspelt optional one such as
// "duration" is refused instead of quietly leaving the default in place. A new command needs a row
// in both tables and a case in the switch below.
void read_arguments(const json& body, Command* command) {
    const std::vector<std::string>& known = fields().at(command->kind);
    for (const auto& item : body.items()) {
        if (item.key() == "request" || item.key() == "expires") continue;
        if (std::find(known.begin(), known.end(), item.key()) == known.end())
            throw Refused(Failure::invalid, std::string("unknown field '") + item.key() + "' for " +
                                                command_name(command->kind));
    }
    switch (command->kind) {
        case CommandKind::go_to: read_goto(body, command); break;
        case CommandKind::move: read_move(body, command); break;
        case CommandKind::play:
            command->motion =
                static_cast<int>(whole(required(body, "motion"), "motion", 0, kLastMotion));
            break;
        case CommandKind::key: read_key(body, command); break;
        case CommandKind::hold:
        case CommandKind::free:
            command->servo = static_cast<int>(
                whole(required(body, "servo"), "servo", 0, halvo::motion::kMaxServoId));
            break;
        case CommandKind::stop:
        case CommandKind::free_all: break;
    }
}

}  // namespace

// The ranges are spelled out rather than left to isalnum, which depends on the locale. The length
// counts bytes, and a byte of a non-ASCII letter falls outside the ranges, so such names are
// refused.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string robot_topic(const std::string& robot, const std::string& leaf) {
    return "halvo/" + robot + "/" + leaf;
}

// The pointer returned belongs to a key of the static table, so callers may keep it without
// copying. The loop has to bind by reference: a copied name would die with the loop.
const char* command_name(CommandKind kind) {
    for (const auto& [name, value] : names())
        if (value == kind) return name.c_str();
    return "?";
}

bool parse_command_name(const std::string& name, CommandKind* out) {
    const auto found = names().find(name);
    if (found == names().end()) return false;
    *out = found->second;
    return true;
}

bool jumps_the_queue(CommandKind kind) {
    return kind == CommandKind::stop || kind == CommandKind::free_all;
}

bool is_motion(CommandKind kind) {
    return kind == CommandKind::go_to || kind == CommandKind::move || kind == CommandKind::play;
}

const char* failure_name(Failure failure) {
    switch (failure) {
        case Failure::invalid: return "invalid";
        case Failure::range: return "range";
        case Failure::unknown: return "unknown";
        case Failure::expired: return "expired";
        case Failure::duplicate: return "duplicate";
        case Failure::busy: return "busy";
        case Failure::cancelled: return "cancelled";
        case Failure::stopped: return "stopped";
        case Failure::offline: return "offline";
        case Failure::line: return "line";
    }
    return "?";
}

// *out is written only on success. refused->request is cleared first, then set as soon as the id
// proves valid, so later refusals carry an id to reply to and earlier ones leave it empty.
bool parse_command(const std::string& name, const std::string& payload, double now_ms, Command* out,
                   Refusal* refused) {
    Command command;
    refused->request.clear();
    try {
        // Checked before parsing, so an oversized payload costs no parse. Exactly 65536 bytes
        // still pass.
        if (payload.size() > kLargestCommand)
            throw Refused(Failure::invalid, "the command is larger than 64 KiB");
        // The false turns off parse exceptions; malformed text comes back as a discarded value,
        // tested next.
        const json body = json::parse(payload, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            throw Refused(Failure::invalid, "the command is not a JSON object");
        const auto request = body.find("request");
        if (request == body.end() || !request->is_string() ||
            !valid_name(request->get<std::string>()))
            throw Refused(Failure::invalid,
                          "'request' must be an id of 1-64 letters, digits, '_', '-' or '.'");
        command.request = request->get<std::string>();
        refused->request = command.request;
        // The name is looked at after the request id, so that an unknown command can still be
        // answered under its id.
        if (!parse_command_name(name, &command.kind))
            throw Refused(Failure::unknown, "no command '" + name + "'");
        const json& expires = required(body, "expires");
        if (!expires.is_number())
            throw Refused(Failure::invalid, "'expires' must be a time in ms since 1970");
        command.expires_ms = expires.get<double>();
        // With now_ms at 1000000, an expiry of 1000000 is already expired, 1000001 to 1600000 is
        // taken, and 1600001 is out of range. The arguments are read after this, so a late command
        // is reported as expired even if its fields are wrong too.
        if (!std::isfinite(command.expires_ms) || command.expires_ms <= now_ms)
            throw Refused(Failure::expired, "the command expired before it arrived");
        if (command.expires_ms > now_ms + kLongestExpiryMs)
            throw Refused(Failure::range, "'expires' lies more than 10 minutes ahead");
        read_arguments(body, &command);
    } catch (const Refused& refusal) {
        refused->failure = refusal.failure;
        refused->message = refusal.what();
        return false;
    }
    *out = std::move(command);
    return true;
}

// Each inner pair starts with a string, which makes the JSON library build an object from the
// braces and not an array. The same holds for the nested error in reply_failed.
nlohmann::json reply_done(const std::string& request, const nlohmann::json& result) {
    return {{"contract", kContractVersion}, {"request", request}, {"ok", true}, {"result", result}};
}

nlohmann::json reply_failed(const std::string& request, Failure failure,
                            const std::string& message) {
    return {{"contract", kContractVersion},
            {"request", request},
            {"ok", false},
            {"error", {{"type", failure_name(failure)}, {"message", message}}}};
}

}  // namespace fleet
