// go_to: a two-keyframe trajectory from where the servos report being.
#include <cmath>

#include "halvo4_motion.hpp"
#include "servo_exchange.h"

namespace halvo::motion {
namespace {

// The servo's position, asked with a hold request (it stays where it
// stands), once more when the reply comes damaged.
Reply where_is(ICSData* link, int id, int timeout_us) {
    Reply r = exchange_position(link, id, kHoldPosition, timeout_us);
    if (r.status == Reply::bad) r = exchange_position(link, id, kHoldPosition, timeout_us);
    return r;
}

std::string refusal(ICSData* link, const std::map<int, int>& targets, double duration_ms) {
    if (!link) return "no ICS link";
    if (targets.empty()) return "no servo to move";
    if (!std::isfinite(duration_ms) || duration_ms < 0 || duration_ms > 3600000)
        return "the duration must be 0-3600000 ms";
    for (const auto& entry : targets)
        if (entry.first < 0 || entry.first > kMaxServoId)
            return "servo ID " + std::to_string(entry.first) + " is not 0-31";
    return {};
}

}  // namespace

PlayResult go_to(ICSData* link, const std::map<int, int>& targets, double duration_ms,
                 Profile profile, const PlayOptions& options, Player* player) {
    PlayResult failed;
    failed.error = refusal(link, targets, duration_ms);
    if (!failed.error.empty()) return failed;

    std::map<int, int> from;
    std::map<int, int> to;
    for (const auto& [id, target] : targets) {
        const Reply r = where_is(link, id, options.reply_timeout_us);
        if (r.status == Reply::line_failed) {
            failed.error = r.error;
            return failed;
        }
        if (r.status != Reply::ok) {
            failed.missing_ids.push_back(id);
            if (options.on_missing == OnMissing::stop) {
                failed.stopped = true;
                failed.error = "servo " + std::to_string(id) + " did not answer";
                return failed;
            }
            continue;
        }
        from[id] = r.value;
        to[id] = target;
    }
    if (from.empty()) {
        failed.error = "no servo of the motion answered";
        return failed;
    }

    Trajectory trajectory;
    if (duration_ms > 0) {
        trajectory.add_keyframe(0, from, Profile::step);
        trajectory.add_keyframe(duration_ms, to, profile);
    } else {
        trajectory.add_keyframe(0, to, Profile::step);
    }
    Player own;
    PlayResult result = (player ? *player : own).play(link, trajectory, options);
    result.missing_ids.insert(result.missing_ids.begin(), failed.missing_ids.begin(),
                              failed.missing_ids.end());
    return result;
}

}  // namespace halvo::motion
