// The JSON API under /api/, for the page and for scripts (docs/console.md).
// Each handler checks every value against what the library's call accepts
// before anything is queued for the line, so a refused request sends no
// byte; the calls then run on the line owner's thread.
#ifndef HALVO_CONSOLE_API_H
#define HALVO_CONSOLE_API_H

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "api_values.h"
#include "line_owner.h"
#include "line_spy.h"
#include "motion_adapter.h"
#include "studio.h"

namespace console {

// The link's status as the page shows it.
nlohmann::json status_json(const LinkStatus& status);

class Api {
public:
    // robot: the robot's description, nullptr for none (servos by ID).
    Api(LineOwner& line, LineSpy& spy, std::shared_ptr<const motion::Robot> robot = nullptr)
        : line_(line),
          spy_(spy),
          robot_(std::move(robot)),
          mover_(robot_),
          studio_(line, mover_, stops_, robot_.get()) {}
    ApiReply handle(const ApiRequest& request);

    // A stop and free-all end the move now playing and cancel every move
    // that came before them, so they act at once, not after the queue:
    // called for them as they come in (urgent()), before they wait for a
    // call thread, and when the console stops.
    static bool urgent(const std::string& method, const std::string& path);
    // The robots on a broker, under /api/fleet (fleet_part.h); none: 404.
    void set_fleet(std::function<ApiReply(const ApiRequest&)> handler) {
        fleet_ = std::move(handler);
    }
    // path: the call; a free-all also frees the servos of the motion playing.
    void interrupt(const std::string& path = "/api/stop");

private:
    ApiReply servo_call(const std::string& action, int id, const nlohmann::json& body,
                        const ApiRequest& request);
    ApiReply move(const std::map<int, int>& targets, int duration_ms, const ApiRequest& request);
    ApiReply trace_call(const std::string& action);

    LineOwner& line_;
    LineSpy& spy_;
    std::shared_ptr<const motion::Robot> robot_;
    motion::Mover mover_;
    StopMark stops_;
    Studio studio_;
    std::function<ApiReply(const ApiRequest&)> fleet_;
};

}  // namespace console

#endif
