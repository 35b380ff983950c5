/*
 * Answers a fleet request either from what the view has already heard or by sending a command over
 * the broker. The path is split and the robot's name checked, then reads are served from the view
 * at once, while a POST has its body rebuilt as a command's fields and goes through send(). There
 * the command is checked, stamped with an id and an expiry, published, and waited for, so the
 * calling thread is held until the reply or the deadline. A Refused thrown on the way becomes its
 * own status, any other standard exception a 500.
 */
#include "fleet_api.h"

#include <chrono>
#include <random>

#include "contract.h"
#include "halvo4_wire.h"

namespace console {
namespace {

using nlohmann::json;

// A command from the page must begin within this long of being sent
// (its expiry, in the payload and as the MQTT message's).
constexpr long kCommandLifeS = 5;
// How long the reply may take besides the motion's own time.
constexpr auto kReplyWait = std::chrono::seconds(10);

// The system clock, not the steady one: the expiry made from it travels in the payload, and a
// steady clock's count means nothing on another machine.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A request id no other sender will take: 16 random hex digits.
std::string new_request() {
    // One generator for each thread, so requests handled at the same time share no state and need
    // no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string id = "console-";
    std::uint64_t bits = random();
    // Takes four bits at a time, lowest first: bits ending in 0x2A give "a2" as the first two
    // digits.
    for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
    return id;
}

// The HTTP status that says the same as a reply's failure type.
int status_of(const std::string& type) {
    // Used for refusals made in send() and for failures a bridge reports. A type not listed here,
    // such as one this console does not know, ends as 502.
    if (type == "invalid" || type == "range") return 400;
    if (type == "unknown") return 404;
    if (type == "duplicate" || type == "cancelled" || type == "stopped") return 409;
    if (type == "busy" || type == "offline") return 503;
    if (type == "expired") return 504;
    return 502;  // line
}

ApiReply failed(int status, const std::string& type, const std::string& message,
                const std::string& request = "") {
    // The type is given twice, in the text for a reader and alone for code. Callers pass the
    // request id only once the command has been published.
    json body = {{"error", type + ": " + message}, {"type", type}};
    if (!request.empty()) body["request"] = request;
    return json_reply(status, body);
}

}  // namespace

ApiReply FleetApi::handle(const ApiRequest& request) {
    try {
        // The first two parts are taken as api and fleet without a check, so the caller must route
        // only such paths here; the third is the robot.
        const std::vector<std::string> p = path_parts(request.path);
        const bool post = request.method == "POST";
        if (p.size() == 2) {
            if (post) throw Refused(405, "/api/fleet is read with GET");
            return json_reply(200, view_.list());
        }
        // Never echoed: a name that is not one may be anything, of any size.
        if (!fleet::valid_name(p[2]))
            throw Refused(400, "not a robot's name (1-64 of A-Z a-z 0-9 _ - .)");
        return robot_call(p[2], {p.begin() + 3, p.end()}, request);
    } catch (const Refused& refused) {
        // Must stay ahead of the std::exception handler: Refused derives from it, and would
        // otherwise be answered as a 500.
        return json_reply(refused.status, {{"error", refused.what()}});
    } catch (const std::exception& error) {
        return json_reply(500, {{"error", error.what()}});
    }
}

ApiReply FleetApi::robot_call(const std::string& robot, const std::vector<std::string>& rest,
                              const ApiRequest& request) {
    // Any method but POST is treated as a read, and its body is not looked at.
    const bool post = request.method == "POST";
    const std::string call = rest.empty() ? "" : rest[0];
    if (!post) {
        if (rest.size() == 1 && call == "state") {
            const auto status = view_.status(robot);
            if (!status) throw Refused(404, "no robot " + robot + " on the broker");
            return json_reply(200, *status);
        }
        // Answered for any well-formed name, without asking the view whether the robot is known.
        if (rest.size() == 1 && call == "robot")
            return json_reply(200, {{"name", robot}, {"joints", json::array()}});
        // The studio's keyframes are the console's own line's: a robot on the
        // broker has none (the page hides the studio for it).
        if (rest.size() == 1 && call == "studio")
            return json_reply(200, {{"keyframes", json::array()},
                                    {"duration_ms", 0},
                                    {"playing", false},
                                    {"passes", 0},
                                    {"played_ms", 0},
                                    {"error", ""}});
        if (rest.size() == 2 && call == "readings") {
            const std::string& text = rest[1];
            // Eighteen digits at most, so the largest, 999999999999999999, still fits 64 bits and
            // stoull cannot throw.
            if (text.empty() || text.size() > 18 ||
                text.find_first_not_of("0123456789") != std::string::npos)
                throw Refused(400, "readings/N: N is the number of the last reading seen");
            std::uint64_t after = std::stoull(text);
            const auto status = view_.status(robot);
            if (!status) throw Refused(404, "no robot " + robot + " on the broker");
            // readings() moves after forward to the newest number. With N = 7 and readings up to
            // 10 kept, the reply holds 8 to 10 and last is 10, which the page can send as its next
            // N.
            const std::vector<json> readings = view_.readings(robot, &after);
            return json_reply(200, {{"status", *status}, {"readings", readings}, {"last", after}});
        }
        throw Refused(405, request.path + " takes POST, or is not a fleet call");
    }
    const json body = parse_body(request.body);
    if (rest.size() == 1 && call == "goto") {
        only(body, {"targets", "duration_ms"});
        // A missing targets goes in as null, leaving the verdict to the contract's reader in
        // send(). duration_ms is copied only when given, so that its absence stays visible to that
        // reader.
        json fields = {{"targets", body.contains("targets") ? body["targets"] : json()}};
        if (body.contains("duration_ms")) fields["duration_ms"] = body["duration_ms"];
        return send(robot, "goto", fields);
    }
    if (rest.size() == 3 && call == "servos") {
        const int id = servo_id(rest[1]);
        const std::string& action = rest[2];
        if (action == "goto") {
            only(body, {"position", "duration_ms"});
            // One servo's move is sent as the same goto with a single target: servos/6/goto with
            // position 7500 becomes targets {"6": 7500}. Writing the ID from the number turns a
            // path's "06" into "6".
            json fields = {
                {"targets",
                 {{std::to_string(id), body.contains("position") ? body["position"] : json()}}}};
            if (body.contains("duration_ms")) fields["duration_ms"] = body["duration_ms"];
            return send(robot, "goto", fields);
        }
        if (action == "hold" || action == "free") {
            only(body, {});
            return send(robot, action, {{"servo", id}});
        }
    }
    if (rest.size() == 1 && (call == "stop" || call == "free-all")) {
        only(body, {});
        return send(robot, call, json::object());
    }
    if (rest.size() == 2 && call == "motion" && (rest[1] == "play" || rest[1] == "stop")) {
        // Sends the same command as a plain stop: the contract's stop is not tied to a motion
        // here.
        if (rest[1] == "stop") {
            only(body, {});
            return send(robot, "stop", json::object());
        }
        only(body, {"motion"});
        return send(robot, "play", {{"motion", body.contains("motion") ? body["motion"] : json()}});
    }
    if (rest.size() == 1 && call == "keys") {
        only(body, {"buttons", "data"});
        json fields = {{"buttons", body.contains("buttons") ? body["buttons"] : json()}};
        if (body.contains("data")) fields["data"] = body["data"];
        // The page's call is keys, the contract's command is key.
        return send(robot, "key", fields);
    }
    throw Refused(404,
                  "not a call for a robot on the broker: it takes goto, stop, free-all, "
                  "servos/ID/goto|hold|free, motion/play|stop and keys (docs/fleet.md)");
}

ApiReply FleetApi::send(const std::string& robot, const std::string& name, json fields) {
    const std::string request = new_request();
    // One reading of the clock serves both the expiry and the check below, so the command is
    // judged with its full life ahead: at 1000000 it expires at 1005000.
    const double now = wall_ms();
    fields["request"] = request;
    fields["expires"] = now + 1000.0 * kCommandLifeS;
    const std::string payload = fields.dump();
    // The bridge's own reader: what it would refuse is refused here, and
    // nothing is published.
    fleet::Command command;
    fleet::Refusal refusal;
    // Reads the very text that will be published, not the fields it came from. The parsed command
    // is also needed further down, for the waiting time and the servo modes.
    if (!fleet::parse_command(name, payload, now, &command, &refusal)) {
        const std::string type = fleet::failure_name(refusal.failure);
        return failed(status_of(type), type, refusal.message);
    }
    // The link is checked before the robot, so that a lost connection is reported as such and not
    // as something wrong with the robot.
    if (!view_.connected())
        return failed(503, "offline",
                      "the console has no connection to the broker: " +
                          view_.list().value("error", "not connected"));
    if (!view_.known(robot)) return failed(404, "unknown", "no robot " + robot + " on the broker");
    if (!view_.is_online(robot)) return failed(503, "offline", "robot " + robot + " is offline");
    // A goto is given its own duration on top of the usual wait: 2000 ms makes 12 s. Other
    // commands get the 10 s alone, a play included.
    const auto motion_ms = std::chrono::milliseconds(
        static_cast<long>(command.kind == fleet::CommandKind::go_to ? command.duration_ms : 0));
    const FleetView::Answer answer =
        view_.command(robot, name, request, payload, kCommandLifeS, kReplyWait + motion_ms);
    if (!answer.sent)
        return failed(
            503, "offline",
            "the broker did not take the command: " + view_.list().value("error", "not connected"));
    // The command did go out and may still have been carried out, so the id is given with the
    // error.
    if (!answer.answered)
        return failed(504, "timeout",
                      "robot " + robot + " did not answer within " +
                          std::to_string((kReplyWait + motion_ms).count() / 1000) + " s",
                      request);
    const json& reply = answer.reply;
    if (reply.value("ok", false)) {
        std::map<int, bool> modes;
        // Works out which servos the command left held (false) or free (true). Targets of a goto
        // are now held; hold and free set their one servo.
        for (const auto& [id, position] : command.targets) modes[id] = false;
        if (command.kind == fleet::CommandKind::hold || command.kind == fleet::CommandKind::free)
            modes[command.servo] = command.kind == fleet::CommandKind::free;
        const json result = reply.value("result", json::object());
        // For free-all the bridge says which servos it freed. The list comes from outside, so
        // entries that are not valid servo IDs are skipped.
        if (command.kind == fleet::CommandKind::free_all && result.contains("freed") &&
            result["freed"].is_array())
            for (const json& id : result["freed"])
                if (id.is_number_integer() && id.get<int>() >= 0 &&
                    id.get<int>() <= HALVO_ICS_MAX_ID)
                    modes[id.get<int>()] = true;
        // Done only after an ok reply: a refused or unanswered command leaves the modes shown as
        // they were.
        view_.note_modes(robot, modes);
        json done = result.is_object() ? result : json::object();
        done["request"] = request;
        return json_reply(200, done);
    }
    // An error that is not an object is reported as type line, which status_of() turns into 502.
    const json error = reply.value("error", json::object());
    const std::string type = error.is_object() ? error.value("type", "line") : "line";
    const std::string message =
        error.is_object() ? error.value("message", "no message") : "no message";
    return failed(status_of(type), type, message, request);
}

}  // namespace console
