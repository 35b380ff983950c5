// go_to: a two-keyframe trajectory from where the servos report being.
#include <cmath>

#include "motion_engine.hpp"
#include "player_turn.h"
#include "servo_requests.h"

namespace halvo::motion {
namespace {

// Returns an empty string when the arguments are acceptable; Player::go_to goes on only then.
std::string refusal(const std::map<int, int>& targets, double duration_ms,
                    const PlayOptions& options) {
    if (targets.empty()) return "no servo to move";
    // kShortest is let through before the range test. NaN needs isfinite, since both NaN < 0 and
    // NaN > 3600000 are false.
    if (duration_ms != kShortest &&
        (!std::isfinite(duration_ms) || duration_ms < 0 || duration_ms > 3600000))
        return "the duration must be 0-3600000 ms";
    // IDs in a map are in order: the first and the last are the extremes.
    const int lowest = targets.begin()->first;
    const int highest = targets.rbegin()->first;
    if (lowest < 0) return "servo ID " + std::to_string(lowest) + " is not " HALVO_TEXT_ID_RANGE;
    if (highest > kMaxServoId)
        return "servo ID " + std::to_string(highest) + " is not " HALVO_TEXT_ID_RANGE;
    // Checked before the first request, so that nothing is asked either.
    if (!valid_reply_timeout(options.reply_timeout_us)) return reply_timeout_refusal();
    return {};
}

}  // namespace

PlayResult go_to(ServoBus& bus, const std::map<int, int>& targets, double duration_ms,
                 Profile profile, const PlayOptions& options, Player* player) {
    // With a null player, a local one lives just for this call, so no other code holds a pointer
    // through which to stop the motion.
    if (player) return player->go_to(bus, targets, duration_ms, profile, options);
    Player own;
    return own.go_to(bus, targets, duration_ms, profile, options);
}

PlayResult Player::go_to(ServoBus& bus, const std::map<int, int>& targets, double duration_ms,
                         Profile profile, const PlayOptions& options) {
    const PlayerTurn turn(*this);
    if (!turn.taken()) return PlayerTurn::refused();
    PlayResult failed;
    failed.error = refusal(targets, duration_ms, options);
    if (!failed.error.empty()) return failed;

    // Both maps are filled together, so they hold the same IDs: a skipped servo loses its target
    // too.
    std::map<int, int> from;
    std::map<int, int> to;
    bus.begin(options.reply_timeout_us);
    for (const auto& [id, target] : targets) {
        // Looked at before each request, so a stop takes hold between two servos. error stays
        // empty here, unlike after a failure.
        if (turn.stopping()) {
            failed.stopped = true;
            return failed;
        }
        const BusReply r = where_is(bus, id);
        if (r.status == BusReply::line_failed) {
            failed.error = r.error;
            failed.line_failure = r.failure;
            return failed;
        }
        // A line failure has already returned above; any other status but ok counts this servo as
        // missing, and on_missing decides whether the rest are still asked.
        if (r.status != BusReply::ok) {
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

    // Worked out only now because it depends on the positions just read.
    if (duration_ms == kShortest) {
        const LimitTable none;
        duration_ms = shortest_move_ms(profile, from, to, options.limits ? *options.limits : none);
    }
    Trajectory trajectory;
    // With 500 ms, a servo read at 7500 and sent to 9000 gets keyframes 7500 at 0 and 9000 at 500.
    // With 0 ms both would fall on the same time, so the target alone becomes the keyframe at 0.
    if (duration_ms > 0) {
        trajectory.add_keyframe(0, from, Profile::step);
        trajectory.add_keyframe(duration_ms, to, profile);
    } else {
        trajectory.add_keyframe(0, to, Profile::step);
    }
    // The servos missing from the start are reported first.
    PlayResult result;
    result.missing_ids = std::move(failed.missing_ids);
    return stream(bus, trajectory, options, std::move(result));
}

}  // namespace halvo::motion
