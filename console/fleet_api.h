// The fleet's part of the JSON API, under /api/fleet (docs/console.md): the
// robots on the broker, and for the one chosen the calls the page makes of
// the console's own line, sent as the contract's commands (docs/fleet.md)
// with a request id and an expiry and answered from the bridge's reply.
// Every command is checked by the contract's own reader before anything is
// published, so a refused call puts nothing on the broker.
#ifndef HALVO_CONSOLE_FLEET_API_H
#define HALVO_CONSOLE_FLEET_API_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_values.h"
#include "fleet_view.h"

namespace console {

class FleetApi {
public:
    explicit FleetApi(FleetView& view) : view_(view) {}
    // path: /api/fleet, /api/fleet/ROBOT/...
    ApiReply handle(const ApiRequest& request);

private:
    ApiReply robot_call(const std::string& robot, const std::vector<std::string>& rest,
                        const ApiRequest& request);
    // Checks, publishes and waits for the reply of command name with fields.
    ApiReply send(const std::string& robot, const std::string& name, nlohmann::json fields);

    FleetView& view_;
};

}  // namespace console

#endif
