/*
 * Answers the console's JSON API: handle() splits the path, picks a call by its parts, checks the
 * body's values and turns refusals and errors into JSON replies. Work on the servos and the
 * controller is handed to the line owner as a lambda through line_.run(), and from_call() passes
 * its result on. Stops do not rely on that queue alone: interrupt() sets the stop mark and tells
 * the mover directly, while move() checks the mark against its request's arrival, once before
 * queueing and once when its turn comes. Studio is given the same mover and mark.
 */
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

ApiReply reply(int status, const json& body) { return json_reply(status, body); }

ApiReply from_call(const CallResult& result) { return reply(result.status, result.body); }

const char* mode_name(ServoMode mode) {
    switch (mode) {
        case ServoMode::held: return "held";
        case ServoMode::free: return "free";
        case ServoMode::silent: return "no answer";
    }
    // Reached by a value that has no case above, so the page still gets a string for the mode.
    return "?";
}

json replies_json(const ServoReplies& replies) {
    return {{"whole", replies.whole}, {"damaged", replies.damaged}, {"missing", replies.missing}};
}

// Leaves out readings_per_s, which handle() adds for /api/state alone.
json health_json(const LineHealth& health) {
    return {{"damaged_replies", health.damaged_replies},
            {"late_replies", health.late_replies},
            {"missing", health.missing},
            {"never_whole", health.never_whole}};
}

// The highest motion number whose address (0x0BB8 + 0x1300 x motion) fits
// the controller's 24-bit addresses.
constexpr long long kLastMotion = (0xFFFFFF - 0x0BB8) / 0x1300;

}  // namespace

json status_json(const LinkStatus& status) {
    // Starts as an array, so that a link with no servos gives [] and not null.
    json servos = json::array();
    std::transform(status.servos.begin(), status.servos.end(), std::back_inserter(servos),
                   [](const ServoView& servo) {
                       return json{
                           {"id", servo.id},           {"position", servo.position},
                           {"stretch", servo.stretch}, {"speed", servo.speed},
                           {"current", servo.current}, {"mode", mode_name(servo.mode)},
                           {"target", servo.target},   {"replies", replies_json(servo.replies)}};
                   });
    return {{"port", status.port},
            {"state", link_state_name(status.state)},
            {"options", status.options},
            {"last_error", status.last_error},
            {"servos", servos},
            {"playing", status.playing},
            {"recording", status.recording},
            {"recorded", status.recorded},
            {"health", health_json(status.health)}};
}

ApiReply Api::handle(const ApiRequest& request) {
    try {
        const std::vector<std::string> p = path_parts(request.path);
        const bool post = request.method == "POST";
        // After this check a request that is not a POST is a GET, which the routes below count on
        // when they test post alone.
        if (request.method != "GET" && !post)
            throw Refused(405, "method " + request.method + " is not used here");
        if (p.size() >= 2 && p[1] == "fleet") {
            // The handler gets the whole request, GET or POST, and does its own routing below
            // /api/fleet.
            if (fleet_) return fleet_(request);
            // No broker: no robots, and the page shows no fleet.
            if (p.size() == 2 && !post)
                return reply(200,
                             {{"broker", ""}, {"connected", false}, {"robots", json::array()}});
            throw Refused(404, "the console has no broker: start it with --broker URL");
        }
        if (p.size() == 2 && p[1] == "state") {
            if (post) throw Refused(405, "/api/state is read with GET");
            // The rate here only: in the event stream it would make every
            // reading a status event too.
            const LinkStatus status = line_.status();
            json state = status_json(status);
            state["health"]["readings_per_s"] = status.readings_per_s;
            return reply(200, state);
        }
        // A GET on /api/trace is the download; start and stop change the line, so they sit among
        // the POST calls further down.
        if (p.size() == 2 && p[1] == "trace" && !post) return trace_call("download");
        if (p.size() == 2 && p[1] == "robot") {
            if (post) throw Refused(405, "/api/robot is read with GET");
            // The joints by name come with a robot description; without
            // one, none, and the page names each joint by its servo ID.
            json joints = json::array();
            const std::vector<motion::JointView> described =
                robot_ ? robot_->joints() : std::vector<motion::JointView>{};
            std::transform(described.begin(), described.end(), std::back_inserter(joints),
                           [](const motion::JointView& joint) {
                               return json{{"name", joint.name},
                                           {"id", joint.id},
                                           {"min", joint.min_position},
                                           {"max", joint.max_position},
                                           {"min_value", joint.min_value},
                                           {"max_value", joint.max_value},
                                           {"zero_position", joint.zero_position},
                                           {"positions_per_value", joint.positions_per_value}};
                           });
            // Without a robot description the reply keeps its shape: a blank name, units "ics" and
            // an empty joints list.
            return reply(200, {{"name", robot_ ? robot_->name() : ""},
                               {"units", robot_ ? robot_->units() : "ics"},
                               {"joints", joints}});
        }
        // Studio gets the path from "studio" onward, with "api" cut off. This stands before the
        // POST check because Studio takes both methods, told apart by post, and gets the request
        // with its body still unparsed.
        if (p.size() >= 2 && p[1] == "studio")
            return studio_.handle({p.begin() + 1, p.end()}, post, request);
        // Every route below is a POST with a JSON body. A GET on an unknown path therefore ends
        // here with 405, and the 404 at the end is for POSTs.
        if (!post) throw Refused(405, request.path + " takes POST");
        const json body = parse_body(request.body);
        if (p.size() == 2 && p[1] == "scan") {
            only(body, {});
            return from_call(line_.run([](LineOwner& line) {
                line.rescan();
                return status_json(line.status());
            }));
        }
        // For /api/servos/3/hold, p[2] is the ID "3" and p[3] the action "hold".
        if (p.size() == 4 && p[1] == "servos")
            return servo_call(p[3], servo_id(p[2]), body, request);
        if (p.size() == 2 && p[1] == "goto") {
            only(body, {"targets", "duration_ms"});
            return move(positions(body, "targets", motion::kMinPosition, motion::kMaxPosition),
                        whole(body, "duration_ms", 0, 10000, 300), request);
        }
        if (p.size() == 2 && p[1] == "stop") {
            only(body, {});
            // Must come before line_.run(): a move keeps the line's thread busy until it ends, so
            // the call below would otherwise wait for the very move it is meant to stop.
            interrupt();
            // Ahead of the queue; the move that played has ended by now.
            return from_call(line_.run(
                [](LineOwner&) {
                    // Sends nothing to the servos. That this ran at all shows that the line's
                    // thread is done with the move.
                    return json{{"stopped", true}};
                },
                std::chrono::seconds(20), true));
        }
        if (p.size() == 2 && p[1] == "free-all") {
            only(body, {});
            // The path is passed on so that interrupt() picks free_all() over a plain stop. The
            // loop below then frees the servos one by one, beyond those of the motion that was
            // playing.
            interrupt(request.path);
            return from_call(line_.run(
                [](LineOwner& line) {
                    json freed = json::array();
                    for (const ServoView& servo : line.status().servos) {
                        // A servo that gives no answer is not asked again, and its ID stays out of
                        // the "freed" list.
                        if (servo.mode == ServoMode::silent) continue;
                        const int reported = line.ics().free(static_cast<unsigned>(servo.id));
                        // The -1 is the target: a freed servo is not being sent anywhere.
                        line.note_position(servo.id, ServoMode::free, -1, reported);
                        freed.push_back(servo.id);
                    }
                    return json{{"freed", freed}};
                },
                std::chrono::seconds(20), true));
        }
        if (p.size() == 3 && p[1] == "motion" && p[2] == "play") {
            only(body, {"motion"});
            // The bound works out as (16777215 - 3000) / 4864 = 3448, rounded down. Motion 3448
            // starts at 16774072, which still fits 24 bits; motion 3449 would start at 16778936,
            // which does not.
            const int motion = whole(body, "motion", 0, kLastMotion);
            return from_call(line_.run([motion](LineOwner& line) {
                // Started, not waited for: the live readings watch for its end,
                // so that stop can get through while it runs.
                line.controller().play_motion(static_cast<unsigned>(motion), 0);
                // Set after the play call, so that if that call throws, the status does not show a
                // motion as playing.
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
            // The four bytes are zero when the body has no "data".
            std::array<unsigned char, 4> data{};
            const auto found = body.find("data");
            if (found != body.end()) {
                if (!found->is_array() || found->size() != 4)
                    throw Refused(400, "'data' must be a list of 4 bytes");
                for (std::size_t i = 0; i < 4; ++i) {
                    // whole() reads a named field of an object, so each list element is wrapped as
                    // one. That gives it the same check as other numbers, here 0 to 255, under the
                    // name "data".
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
        // A Refused brings its own status, such as 404 or 405; other standard exceptions that get
        // here become a 500.
        return reply(refused.status, {{"error", refused.what()}});
    } catch (const std::exception& error) {
        return reply(500, {{"error", error.what()}});
    }
}

// The two paths must match the stop and free-all routes in handle(), and "/api/free-all" also the
// test in interrupt().
bool Api::urgent(const std::string& method, const std::string& path) {
    return method == "POST" && (path == "/api/stop" || path == "/api/free-all");
}

void Api::interrupt(const std::string& path) {
    // The mark is set before the mover is told. The other way round, a queued move could pass its
    // check in move() between the two steps and start playing after the stop.
    stops_.mark();
    if (path == "/api/free-all") mover_.free_all();
    else mover_.stop();
}

ApiReply Api::move(const std::map<int, int>& targets, int duration_ms, const ApiRequest& request) {
    // Spares a move that is already cancelled the wait in the queue.
    if (stops_.cancels(request.arrived)) return reply(409, {{"error", "cancelled by a stop"}});
    const auto arrived = request.arrived;
    const CallResult result = line_.run([this, targets, duration_ms, arrived](LineOwner& line) {
        // Checked again on the line's thread, because a stop may have come while the move was
        // queued. The lambda can only return a body, so the "cancelled" key carries this out and
        // is turned into a 409 below.
        if (stops_.cancels(arrived)) return json{{"cancelled", true}};
        const double start_ms = line.now_ms();
        // The plots show the move as it goes, though no reading runs meanwhile.
        const motion::Played played = mover_.go_to(
            line.ics(), targets, duration_ms, [&line, start_ms](const motion::TrackPoint& point) {
                line.publish_positions(start_ms, {point});
            });
        // Each servo that was sent a position is noted as held there, with -1 where it reported
        // none. With sent {1: 7500, 2: 8000} and reported {1: 7498}, servo 1 is noted with 7500
        // and 7498, servo 2 with 8000 and -1.
        for (const auto& [id, position] : played.sent)
            line.note_position(id, ServoMode::held, position,
                               played.reported.count(id) ? played.reported.at(id) : -1);
        line.note_played(played);
        json reported = json::object();
        // JSON object keys are strings, so ID 3 becomes "3"; servo_call() looks its servo up by
        // the same conversion.
        for (const auto& [id, position] : played.reported) reported[std::to_string(id)] = position;
        return json{{"reported", reported},
                    {"completed", played.completed},
                    {"damaged_replies", played.damaged_replies},
                    {"late_replies", played.late_replies},
                    {"missing", played.missing}};
    });
    // The key is looked for only in a 200, since a failed call has a body of another kind.
    if (result.status == 200 && result.body.contains("cancelled"))
        return reply(409, {{"error", "cancelled by a stop"}});
    return from_call(result);
}

// Each action checks the body's fields itself, because the fields allowed differ: a goto takes a
// position and a duration, hold and free take none.
ApiReply Api::servo_call(const std::string& action, int id, const json& body,
                         const ApiRequest& request) {
    const auto uid = static_cast<unsigned>(id);
    if (action == "goto") {
        only(body, {"position", "duration_ms"});
        const int target = whole(body, "position", motion::kMinPosition, motion::kMaxPosition);
        const int duration = whole(body, "duration_ms", 0, 10000, 300);
        // A goto for one servo is a move with one target, so it is cancelled by stops and noted
        // like any other. A reply other than 200 goes back unchanged.
        ApiReply moved = move({{id, target}}, duration, request);
        if (moved.status != 200) return moved;
        // move() returns its body as text, so it is parsed again to pick out this servo. With ID
        // 3, "reported": {"3": 7496} gives position 7496 and an empty "reported" gives -1. The
        // contains() test is needed because [] on a const json must not be used with a key that is
        // absent.
        const json answer = json::parse(moved.body);
        const json& reported = answer["reported"];
        const std::string key = std::to_string(id);
        return reply(200,
                     {{"id", id}, {"position", reported.contains(key) ? reported[key] : json(-1)}});
    }
    if (action == "hold" || action == "free") {
        only(body, {});
        const bool hold = action == "hold";
        return from_call(line_.run([id, hold](LineOwner& line) {
            const motion::ServoAnswer answer = motion::ask(
                line.ics(), id, hold ? HALVO_ICS_HOLD_POSITION : HALVO_ICS_FREE_POSITION);
            // Noted before the answer is judged, so that failed answers reach the line owner's
            // records too.
            line.note_reply(id, answer);
            // A failure of the line itself is reported with its own text; any other answer that is
            // not whole is put down to this servo, by its ID.
            if (answer.status == motion::ServoAnswer::line_failed)
                throw std::runtime_error(answer.error);
            if (answer.status != motion::ServoAnswer::whole) throw motion::ServoFailed(id, answer);
            // A held servo's target is the position it answered with: an answer of 7480 notes 7480
            // as target and as reported. When freed, it notes -1 and 7480.
            line.note_position(id, hold ? ServoMode::held : ServoMode::free,
                               hold ? answer.position : -1, answer.position);
            return json{{"id", id}, {"position", answer.position}};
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
                // The -1s fill the places of the parameters this call did not set.
                line.note_parameters(id, answered, -1, -1);
            } else if (action == "speed") {
                answered = ics.set_speed(uid, byte);
                line.note_parameters(id, -1, answered, -1);
            } else {
                answered = ics.set_current_limit(uid, byte);
            }
            // The action doubles as the key, so setting the speed of servo 3 may answer {"id": 3,
            // "speed": 100}. The value is what the set call returned, not the one requested.
            return json{{"id", id}, {action, answered}};
        }));
    }
    throw Refused(404, "no servo call '" + action + "'");
}

ApiReply Api::trace_call(const std::string& action) {
    if (action == "start") {
        const std::string path = spy_.new_file();
        // The link is reopened on the line's thread, so that no other queued call is using it
        // meanwhile.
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
        // Opened only to see that it can be read, so that a recording since removed gives a 404
        // here.
        if (!std::ifstream(path, std::ios::binary))
            throw Refused(404, "the recording " + path + " cannot be read");
        // The body stays blank and the reply carries the file's path instead, so the recording is
        // not loaded into memory here.
        return {200, "", "text/plain; charset=utf-8", "line.trace", path};
    }
    throw Refused(404, "no trace call '" + action + "'");
}

}  // namespace console
