/*
 * Builds the JSON a bridge publishes about its robot from values handed in by the caller. The
 * functions keep no state and touch neither the line nor the broker, and each payload carries the
 * contract's version. Lists and maps start out as an explicit empty array or object, so with
 * nothing to report a reader gets [] or {} and not null.
 */
#include "payloads.h"

#include <algorithm>
#include <iterator>

#include "contract.h"

#ifndef HALVO_LIBRARY_VERSION
#error "the build names the library's version (HALVO_LIBRARY_VERSION)"
#endif

namespace fleet {

using nlohmann::json;

json status_payload(const RobotFacts& facts, const console::LinkStatus& status) {
    return {{"contract", kContractVersion},
            {"robot", facts.robot},
            {"online", true},
            {"port", facts.port},
            {"link", console::link_state_name(status.state)},
            {"last_error", status.last_error},
            {"options", status.options},
            {"playing", status.playing},
            {"library", HALVO_LIBRARY_VERSION},
            {"on_broker_loss", facts.on_broker_loss},
            {"telemetry_hz", facts.telemetry_hz}};
}

// Needs no LinkStatus, so main can build it for the will before the bridge has started. why
// travels in last_error, and fields describing a live link, such as playing, are left out.
json offline_payload(const RobotFacts& facts, const std::string& why) {
    return {{"contract", kContractVersion},
            {"robot", facts.robot},
            {"online", false},
            {"port", facts.port},
            {"link", "offline"},
            {"last_error", why},
            {"library", HALVO_LIBRARY_VERSION}};
}

json servos_payload(const console::LinkStatus& status) {
    json servos = json::array();
    std::transform(status.servos.begin(), status.servos.end(), std::back_inserter(servos),
                   [](const console::ServoView& servo) {
                       return json{{"id", servo.id},
                                   {"position", servo.position},
                                   {"stretch", servo.stretch},
                                   {"speed", servo.speed},
                                   {"current", servo.current}};
                   });
    return {{"contract", kContractVersion}, {"servos", servos}};
}

// The caller supplies seq; nothing is counted here. Port and servo numbers become string keys, as
// JSON objects require: servo 5 at 7500 gives "5": 7500. A servo absent from the reading is absent
// from the payload too.
json telemetry_payload(const console::Reading& reading, unsigned long long seq, bool in_motion) {
    json analog = json::object();
    for (const auto& [port, value] : reading.analog) analog[std::to_string(port)] = value;
    json servos = json::object();
    for (const auto& [id, position] : reading.servos) servos[std::to_string(id)] = position;
    return {{"contract", kContractVersion}, {"seq", seq},
            {"wall_ms", reading.wall_ms},   {"analog", analog},
            {"pio", reading.pio},           {"servos", servos},
            {"motion", in_motion}};
}

}  // namespace fleet
