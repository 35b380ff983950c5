// The player: frames on the clock against deadlines, each frame one
// position exchange per servo still in the motion.
#include <algorithm>
#include <cmath>

#include "halvo4_motion.hpp"
#include "player_turn.h"
#include "servo_exchange.h"

namespace halvo::motion {
namespace {

// A frame that starts later than this after its deadline is late.
constexpr std::int64_t kLateUs = 1000;
// Sleeps are cut into pieces this long so a stop() is seen while waiting
// for a distant deadline.
constexpr std::int64_t kStopCheckUs = 10000;

class Session {
public:
    Session(ICSData* link, const Trajectory& trajectory, const PlayOptions& options,
            const std::atomic<bool>& stop, PlayResult& result, Clock* clock)
        : link_(link),
          trajectory_(trajectory),
          options_(options),
          stop_(stop),
          result_(result),
          wait_(options.reply_timeout_us, clock) {
        result_.ids = trajectory.ids();
        active_.assign(result_.ids.size(), true);
    }

    // Sends one frame for trajectory time t_us; false when the motion ends
    // here (a stop, a missing servo with OnMissing::stop, a line failure,
    // no servo left).
    bool send(Frame& frame, std::int64_t t_us) {
        const std::size_t n = result_.ids.size();
        frame.commanded.assign(n, -1);
        frame.reported.assign(n, -1);
        for (std::size_t i = 0; i < n; ++i) {
            if (!active_[i]) continue;
            if (stop_.load(std::memory_order_relaxed)) return halt({});
            const int id = result_.ids[i];
            const int position = trajectory_.position_at(id, static_cast<double>(t_us) / 1000.0);
            Reply reply = exchange_position(link_, id, position, wait_);
            // One lost reply is a busy line or host; a servo that misses
            // twice in a row is gone.
            if (reply.status == Reply::missing) {
                result_.late_replies += reply.late;
                reply = exchange_position(link_, id, position, wait_);
            }
            result_.late_replies += reply.late;
            if (reply.status == Reply::line_failed) return halt(reply.error);
            frame.commanded[i] = position;
            if (reply.status == Reply::ok) frame.reported[i] = reply.value;
            if (reply.status == Reply::bad) ++result_.bad_replies;
            if (reply.status == Reply::missing && !missing(i)) return false;
        }
        if (std::find(active_.begin(), active_.end(), true) == active_.end())
            return halt("no servo of the motion answered");
        return true;
    }

    bool halt(const std::string& why) {
        result_.stopped = true;
        result_.error = why;
        return false;
    }

private:
    // Reported once; false when the motion stops for it.
    bool missing(std::size_t i) {
        const int id = result_.ids[i];
        result_.missing_ids.push_back(id);
        active_[i] = false;
        if (options_.on_missing == OnMissing::skip) return true;
        return halt("servo " + std::to_string(id) + " did not answer");
    }

    ICSData* link_;
    const Trajectory& trajectory_;
    const PlayOptions& options_;
    const std::atomic<bool>& stop_;
    PlayResult& result_;
    ReplyWait wait_;
    std::vector<bool> active_;
};

std::string refusal(const ICSData* link, const Trajectory& trajectory, const PlayOptions& options) {
    if (!link) return "no ICS link";
    if (trajectory.empty()) return "the trajectory has no keyframes";
    if (!std::isfinite(options.rate_hz) || options.rate_hz < 0 || options.rate_hz > 100000)
        return "the frame rate must be 0 (back to back) or 0-100000 frames a second";
    if (!valid_reply_timeout(options.reply_timeout_us))
        return "the reply timeout must be -1 (from the line), 0 (the commands' second) or 1-" +
               std::to_string(kMaxReplyTimeoutUs) + " us";
    return {};
}

double ms_of(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

// The last grid point at or before t_us.
std::int64_t grid_point(std::int64_t t_us, double period_us) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(t_us) / period_us));
}

}  // namespace

Player::Player(Clock* clock) : clock_(clock ? clock : &board_clock()) {}

void Player::stop() noexcept { stop_.store(true); }

PlayerTurn::PlayerTurn(Player& player) : player_(player) {
    taken_ = !player_.playing_.exchange(true);
    if (taken_) player_.stop_.store(false);
}

PlayerTurn::~PlayerTurn() {
    if (taken_) player_.playing_.store(false);
}

PlayResult PlayerTurn::refused() {
    PlayResult result;
    result.error = "a motion is already playing on this player";
    return result;
}

PlayResult Player::play(ICSData* link, const Trajectory& trajectory, const PlayOptions& options) {
    const PlayerTurn turn(*this);
    if (!turn.taken()) return PlayerTurn::refused();
    return stream(link, trajectory, options, {});
}

PlayResult Player::stream(ICSData* link, const Trajectory& trajectory, const PlayOptions& options,
                          PlayResult result) {
    result.error = refusal(link, trajectory, options);
    if (!result.error.empty()) return result;

    Session session(link, trajectory, options, stop_, result, clock_);
    const auto duration_us =
        static_cast<std::int64_t>(std::llround(trajectory.duration_ms() * 1000));
    const double period_us = options.rate_hz > 0 ? 1e6 / options.rate_hz : 0;
    const std::int64_t start = clock_->now_us();
    std::int64_t k = 0;  // the grid point of the deadline
    std::int64_t deadline = start;
    for (;;) {
        // Never past the deadline: sleep up to it in pieces, watching for
        // a stop.
        for (std::int64_t now = clock_->now_us(); now < deadline; now = clock_->now_us()) {
            if (stop_.load()) break;
            clock_->sleep_until(std::min(deadline, now + kStopCheckUs));
        }
        if (stop_.load()) {
            session.halt({});
            break;
        }
        const std::int64_t now = clock_->now_us();
        const std::int64_t t = now - start;
        Frame frame;
        frame.t_ms = ms_of(t);
        frame.deadline_ms = ms_of(deadline - start);
        if (now - deadline > kLateUs) ++result.late_frames;
        const bool more = session.send(frame, std::min(t, duration_us));
        result.frames.push_back(std::move(frame));
        if (!more || t >= duration_us) break;
        if (period_us <= 0) {
            deadline = clock_->now_us();
            continue;
        }
        // The next grid point after this frame's start. When the frame ran
        // over it, the latest one passed: the next frame follows at once, for
        // the time then, and no burst of stale ones catches up. The end of the
        // motion is a deadline of its own.
        const std::int64_t started = grid_point(t, period_us);
        const std::int64_t passed = grid_point(clock_->now_us() - start, period_us);
        k = std::max(k + 1, std::max(passed, started + 1));
        deadline =
            start +
            std::min(static_cast<std::int64_t>(std::llround(static_cast<double>(k) * period_us)),
                     duration_us);
    }
    return result;
}

}  // namespace halvo::motion
