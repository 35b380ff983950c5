#include "api.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "motion_adapter.h"

namespace console {
namespace {

using nlohmann::json;

// A request the API refuses: its status and message.
struct Refused : std::runtime_error {
    Refused(int status_code, const std::string& message)
        : std::runtime_error(message), status(status_code) {}
    int status;
};

ApiReply reply(int status, const json& body) {
    return {status, body.dump(), "application/json", "", ""};
}

ApiReply from_call(const CallResult& result) { return reply(result.status, result.body); }

json parse_body(const std::string& text) {
    if (text.empty()) return json::object();
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) throw Refused(400, "the body is not JSON");
    if (!body.is_object()) throw Refused(400, "the body must be a JSON object");
    return body;
}

// Refuses any member not named.
void only(const json& body, std::initializer_list<const char*> names) {
    for (const auto& item : body.items()) {
        bool known = false;
        for (const char* name : names) known = known || item.key() == name;
        if (!known) throw Refused(400, "unknown field '" + item.key() + "'");
    }
}

// body[name], a whole number in low..high; fallback when absent (a
// fallback below low makes it required).
int whole(const json& body, const char* name, long long low, long long high,
          long long fallback = -1) {
    const auto found = body.find(name);
    if (found == body.end()) {
        if (fallback < low) throw Refused(400, std::string("'") + name + "' is missing");
        return static_cast<int>(fallback);
    }
    if (!found->is_number_integer())
        throw Refused(400, std::string("'") + name + "' must be a whole number");
    const auto value = found->get<long long>();
    if (value < low || value > high)
        throw Refused(400, std::string("'") + name + "' must be " + std::to_string(low) + "-" +
                               std::to_string(high) + ", not " + std::to_string(value));
    return static_cast<int>(value);
}

// "/api/servos/6/goto" -> {"api", "servos", "6", "goto"}
std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty()) out.push_back(part);
    return out;
}

int servo_id(const std::string& text) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw Refused(400, "servo ID '" + text + "' is not a number 0-31");
    const int id = std::stoi(text);
    if (id > 31) throw Refused(400, "servo ID " + text + " is not 0-31");
    return id;
}

const char* mode_name(ServoMode mode) {
    switch (mode) {
        case ServoMode::held: return "held";
        case ServoMode::free: return "free";
        case ServoMode::silent: return "no answer";
    }
    return "?";
}

// The highest motion number whose address (0x0BB8 + 0x1300 x motion) fits
// the controller's 24-bit addresses.
constexpr long long kLastMotion = (0xFFFFFF - 0x0BB8) / 0x1300;

}  // namespace

json status_json(const LinkStatus& status) {
    json servos = json::array();
    std::transform(status.servos.begin(), status.servos.end(), std::back_inserter(servos),
                   [](const ServoView& servo) {
                       return json{{"id", servo.id},           {"position", servo.position},
                                   {"stretch", servo.stretch}, {"speed", servo.speed},
                                   {"current", servo.current}, {"mode", mode_name(servo.mode)},
                                   {"target", servo.target}};
                   });
    return {{"port", status.port},
            {"state", link_state_name(status.state)},
            {"options", status.options},
            {"last_error", status.last_error},
            {"servos", servos},
            {"playing", status.playing},
            {"recording", status.recording},
            {"recorded", status.recorded}};
}

ApiReply Api::handle(const ApiRequest& request) {
    try {
        const std::vector<std::string> p = parts(request.path);
        const bool post = request.method == "POST";
        if (request.method != "GET" && !post)
            throw Refused(405, "method " + request.method + " is not used here");
        if (p.size() == 2 && p[1] == "state") {
            if (post) throw Refused(405, "/api/state is read with GET");
            return reply(200, status_json(line_.status()));
        }
        if (p.size() == 2 && p[1] == "trace" && !post) return trace_call("download");
        if (!post) throw Refused(405, request.path + " takes POST");
        const json body = parse_body(request.body);
        if (p.size() == 2 && p[1] == "scan") {
            only(body, {});
            return from_call(line_.run([](LineOwner& line) {
                line.rescan();
                return status_json(line.status());
            }));
        }
        if (p.size() == 4 && p[1] == "servos") return servo_call(p[3], servo_id(p[2]), body);
        if (p.size() == 3 && p[1] == "motion" && p[2] == "play") {
            only(body, {"motion"});
            const int motion = whole(body, "motion", 0, kLastMotion);
            return from_call(line_.run([motion](LineOwner& line) {
                // Started, not waited for: the live readings watch for its end,
                // so that stop can get through while it runs.
                line.controller().play_motion(static_cast<unsigned>(motion), 0);
                line.set_playing(true);
                return json{{"playing", motion}};
            }));
        }
        if (p.size() == 3 && p[1] == "motion" && p[2] == "stop") {
            only(body, {});
            return from_call(line_.run([](LineOwner& line) {
                line.controller().stop_motion();
                line.set_playing(false);
                return json{{"playing", false}};
            }));
        }
        if (p.size() == 2 && p[1] == "keys") {
            only(body, {"buttons", "data"});
            const int buttons = whole(body, "buttons", 0, 0xFFFF);
            std::array<unsigned char, 4> data{};
            const auto found = body.find("data");
            if (found != body.end()) {
                if (!found->is_array() || found->size() != 4)
                    throw Refused(400, "'data' must be a list of 4 bytes");
                for (std::size_t i = 0; i < 4; ++i) {
                    const json one = {{"data", (*found)[i]}};
                    data[i] = static_cast<unsigned char>(whole(one, "data", 0, 255));
                }
            }
            return from_call(line_.run([buttons, data](LineOwner& line) {
                line.controller().krc3_buttons(static_cast<unsigned>(buttons), data[0], data[1],
                                               data[2], data[3]);
                return json{{"buttons", buttons}};
            }));
        }
        if (p.size() == 3 && p[1] == "trace") {
            only(body, {});
            return trace_call(p[2]);
        }
        throw Refused(404, "no API call at " + request.path);
    } catch (const Refused& refused) {
        return reply(refused.status, {{"error", refused.what()}});
    } catch (const std::exception& error) {
        return reply(500, {{"error", error.what()}});
    }
}

ApiReply Api::servo_call(const std::string& action, int id, const json& body) {
    const auto uid = static_cast<unsigned>(id);
    if (action == "goto") {
        only(body, {"position", "duration_ms"});
        const int target = whole(body, "position", motion::kMinPosition, motion::kMaxPosition);
        const int duration = whole(body, "duration_ms", 0, 10000, 300);
        return from_call(line_.run([id, target, duration](LineOwner& line) {
            const double start_ms = line.now_ms();
            std::vector<motion::TrackPoint> track;
            const int reported = motion::go_to(line.ics(), id, target, duration, &track);
            line.note_position(id, ServoMode::held, target, reported);
            // The plots show the move itself, though no reading ran meanwhile.
            line.publish_positions(id, start_ms, track);
            return json{{"id", id}, {"position", reported}};
        }));
    }
    if (action == "hold" || action == "free") {
        only(body, {});
        const bool hold = action == "hold";
        return from_call(line_.run([id, uid, hold](LineOwner& line) {
            const int reported = hold ? line.ics().hold(uid) : line.ics().free(uid);
            line.note_position(id, hold ? ServoMode::held : ServoMode::free, hold ? reported : -1,
                               reported);
            return json{{"id", id}, {"position", reported}};
        }));
    }
    // The ranges the set calls accept: stretch and speed 1-127, the
    // current limit 1-63.
    if (action == "stretch" || action == "speed" || action == "current_limit") {
        only(body, {"value"});
        const int value = whole(body, "value", 1, action == "current_limit" ? 63 : 127);
        const auto byte = static_cast<unsigned char>(value);
        return from_call(line_.run([id, uid, byte, action](LineOwner& line) {
            halvo::IcsLink& ics = line.ics();
            int answered = 0;
            if (action == "stretch") {
                answered = ics.set_stretch(uid, byte);
                line.note_parameters(id, answered, -1, -1);
            } else if (action == "speed") {
                answered = ics.set_speed(uid, byte);
                line.note_parameters(id, -1, answered, -1);
            } else {
                answered = ics.set_current_limit(uid, byte);
            }
            return json{{"id", id}, {action, answered}};
        }));
    }
    throw Refused(404, "no servo call '" + action + "'");
}

ApiReply Api::trace_call(const std::string& action) {
    if (action == "start") {
        const std::string path = spy_.new_file();
        return from_call(line_.run([path](LineOwner& line) {
            line.reopen_with_trace(path);
            return json{{"recording", true}};
        }));
    }
    if (action == "stop") {
        return from_call(line_.run([](LineOwner& line) {
            line.reopen_with_trace("");
            return json{{"recording", false}};
        }));
    }
    if (action == "download") {
        const std::string path = spy_.latest();
        if (path.empty()) throw Refused(404, "nothing has been recorded yet");
        if (!std::ifstream(path, std::ios::binary))
            throw Refused(404, "the recording " + path + " cannot be read");
        return {200, "", "text/plain; charset=utf-8", "line.trace", path};
    }
    throw Refused(404, "no trace call '" + action + "'");
}

}  // namespace console
