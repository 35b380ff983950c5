// The console's scan and goto are the motion engine's (libhalvo4_motion).
#include "motion_adapter.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "halvo4_motion.hpp"

namespace console::motion {

static_assert(kMinPosition == halvo::motion::kMinPosition &&
                  kMaxPosition == halvo::motion::kMaxPosition,
              "the console's goto range is the engine's");

std::vector<ServoReading> scan(halvo::IcsLink& link) {
    const std::vector<halvo::motion::ServoInfo> answered = halvo::motion::scan(&link.record());
    std::vector<ServoReading> found;
    std::transform(answered.begin(), answered.end(), std::back_inserter(found),
                   [](const halvo::motion::ServoInfo& servo) {
                       return ServoReading{servo.id, servo.position, servo.stretch, servo.speed,
                                           servo.current};
                   });
    return found;
}

int go_to(halvo::IcsLink& link, int id, int target, double duration_ms,
          std::vector<TrackPoint>* track) {
    const halvo::motion::PlayResult result = halvo::motion::go_to(
        &link.record(), {{id, target}}, duration_ms, halvo::motion::Profile::minjerk);
    if (!result.error.empty()) throw std::runtime_error(result.error);
    if (!result.missing_ids.empty())
        throw std::runtime_error("servo " + std::to_string(id) + " did not answer");
    for (const halvo::motion::Frame& frame : result.frames)
        if (!frame.reported.empty() && frame.reported[0] >= 0)
            track->push_back({frame.t_ms, frame.reported[0]});
    const auto last = std::find_if(result.frames.rbegin(), result.frames.rend(),
                                   [](const halvo::motion::Frame& frame) {
                                       return !frame.reported.empty() && frame.reported[0] >= 0;
                                   });
    if (last != result.frames.rend()) return last->reported[0];
    throw std::runtime_error("servo " + std::to_string(id) + " reported no position");
}

}  // namespace console::motion
