// The player: frames on the clock against deadlines, each frame one
// position exchange per servo still in the motion; the schedule of pieces
// (repeats, chains, retargets) and pause, stop and free-all.
#include <algorithm>
#include <cmath>
#include <memory>

#include "motion_engine.hpp"
#include "player_turn.h"
#include "schedule.h"
#include "servo_requests.h"

namespace halvo::motion {
namespace {

// A frame that starts later than this after its deadline is late.
constexpr std::int64_t kLateUs = 1000;
// Sleeps are cut into pieces this long so a stop() is seen while waiting
// for a distant deadline.
constexpr std::int64_t kStopCheckUs = 10000;

class Session {
public:
    Session(ServoBus& bus, const PlayOptions& options, const std::atomic<bool>& stop,
            PlayResult& result)
        : bus_(bus), options_(options), stop_(stop), result_(result) {
        bus_.begin(options.reply_timeout_us);
        active_.assign(result_.ids.size(), true);
        heard_whole_.assign(result_.ids.size(), false);
        heard_damaged_.assign(result_.ids.size(), false);
    }

    // After the last frame: the servos that answered, but never whole.
    void finish() {
        for (std::size_t i = 0; i < result_.ids.size(); ++i)
            if (heard_damaged_[i] && !heard_whole_[i])
                result_.unanswered_ids.push_back(result_.ids[i]);
    }

    // Sends one frame of the piece at its time t_ms; false when the motion
    // ends here (a stop, a missing servo with OnMissing::stop, a line
    // failure, no servo left).
    bool send(Frame& frame, const Piece& piece, double t_ms) {
        const std::size_t n = result_.ids.size();
        frame.commanded.assign(n, -1);
        frame.reported.assign(n, -1);
        for (std::size_t i = 0; i < n; ++i) {
            if (!active_[i]) continue;
            if (stop_.load(std::memory_order_relaxed)) return halt({});
            const int id = result_.ids[i];
            const int position = piece.position(id, t_ms);
            if (position < 0) continue;  // not in this piece of a chain
            BusReply reply = bus_.position(id, position);
            // One lost reply is a busy line or host; a servo that misses
            // twice in a row is gone.
            if (reply.status == BusReply::missing) {
                result_.late_replies += reply.late;
                reply = bus_.position(id, position);
            }
            result_.late_replies += reply.late;
            if (reply.status == BusReply::line_failed) return line_failed(reply);
            frame.commanded[i] = position;
            if (reply.status == BusReply::ok) frame.reported[i] = reply.value;
            if (reply.status == BusReply::damaged) ++result_.bad_replies;
            heard_whole_[i] = heard_whole_[i] || reply.status == BusReply::ok;
            heard_damaged_[i] = heard_damaged_[i] || reply.status == BusReply::damaged;
            if (reply.status == BusReply::missing && !missing(i)) return false;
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

    bool line_failed(const BusReply& reply) {
        result_.line_failure = reply.failure;
        return halt(reply.error);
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

    ServoBus& bus_;
    const PlayOptions& options_;
    const std::atomic<bool>& stop_;
    PlayResult& result_;
    std::vector<bool> active_;
    std::vector<bool> heard_whole_;
    std::vector<bool> heard_damaged_;
};

std::string refusal(const Trajectory& trajectory, const PlayOptions& options) {
    if (trajectory.empty()) return "the trajectory has no keyframes";
    if (!std::isfinite(options.rate_hz) || options.rate_hz < 0 || options.rate_hz > 100000)
        return "the frame rate must be 0 (back to back) or 0-100000 frames a second";
    if (options.repeat < 0) return "the repeat count must be 0 (again and again) or more";
    if (!std::isfinite(options.speed) || options.speed < 0.01 || options.speed > 100)
        return "the speed must be 0.01-100 (1: as written)";
    if (!valid_reply_timeout(options.reply_timeout_us)) return reply_timeout_refusal();
    return {};
}

double ms_of(std::int64_t us) { return static_cast<double>(us) / 1000.0; }
std::int64_t us_of(double ms) { return static_cast<std::int64_t>(std::llround(ms * 1000)); }

// The last grid point at or before t_us.
std::int64_t grid_point(std::int64_t t_us, double period_us) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(t_us) / period_us));
}

// A motion as the options have it play: at its speed, within the limits.
Trajectory as_played(const Trajectory& t, const PlayOptions& options, double* stretched_ms) {
    Trajectory scaled = options.speed == 1 ? t : t.retimed(1 / options.speed);
    if (!options.limits) return scaled;
    double more = 0;
    Trajectory fitted = fit_to_limits(scaled, *options.limits, options.too_fast, &more);
    *stretched_ms += more;
    return fitted;
}

// Where each servo stands, asked with a hold request (it stays there);
// servos that do not answer are left out. failed: the line's failure, when
// it failed.
struct Standing {
    std::map<int, int> where;
    BusReply failed;
};
Standing standing(ServoBus& bus, const std::vector<int>& ids, int timeout_us) {
    Standing s;
    bus.begin(timeout_us);
    for (int id : ids) {
        BusReply r = where_is(bus, id);
        if (r.status == BusReply::line_failed) {
            s.failed = std::move(r);
            return s;
        }
        if (r.status == BusReply::ok) s.where[id] = r.value;
    }
    return s;
}

// What the result keeps of a long motion: its first keep_frames / 2
// frames and its last ones, every frame handed to on_frame on the way.
class Kept {
public:
    Kept(PlayResult& result, const PlayOptions& options) : result_(result), options_(options) {}
    // The last frames after the first ones, once the motion has ended.
    void finish() {
        for (Frame& f : tail_) result_.frames.push_back(std::move(f));
        tail_.clear();
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    void add(Frame&& frame) {
        ++result_.frames_sent;
        if (options_.on_frame) options_.on_frame(result_.ids, frame);
        last_ = frame.commanded;
        const std::size_t head = options_.keep_frames - options_.keep_frames / 2;
        if (result_.frames.size() < head) {
            result_.frames.push_back(std::move(frame));
            return;
        }
        if (options_.keep_frames / 2 == 0) return;
        if (tail_.size() == options_.keep_frames / 2) tail_.pop_front();
        tail_.push_back(std::move(frame));
    }
    const std::vector<int>& last_commanded() const { return last_; }

private:
    PlayResult& result_;
    const PlayOptions& options_;
    std::deque<Frame> tail_;
    std::vector<int> last_;
};

}  // namespace

Player::Player(Clock* clock) : clock_(clock ? clock : &board_clock()) {}

void Player::stop() noexcept { stop_.store(true); }

bool Player::free_all() noexcept {
    free_all_.store(true);
    stop_.store(true);
    return playing_.load();
}

void Player::pause() noexcept { paused_.store(true); }
void Player::resume() noexcept { paused_.store(false); }

bool Player::enqueue(const Trajectory& next, std::string* why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string problem;
    if (!playing_.load() || playing_ids_.empty()) problem = "no motion is playing";
    if (next.empty()) problem = "the trajectory has no keyframes";
    for (int id : next.ids())
        if (problem.empty() && !std::binary_search(playing_ids_.begin(), playing_ids_.end(), id))
            problem = "servo " + std::to_string(id) + " is not in the playing motion";
    if (!problem.empty()) {
        if (why) *why = problem;
        return false;
    }
    queue_.push_back(next);
    return true;
}

bool Player::retarget(const std::map<int, int>& targets, double duration_ms, std::string* why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string problem;
    if (!playing_.load() || playing_ids_.empty()) problem = "no motion is playing";
    if (targets.empty()) problem = "no servo to move";
    if (duration_ms != kShortest &&
        (!std::isfinite(duration_ms) || duration_ms < 0 || duration_ms > 3600000))
        problem = "the duration must be 0-3600000 ms";
    for (const auto& entry : targets)
        if (problem.empty() &&
            !std::binary_search(playing_ids_.begin(), playing_ids_.end(), entry.first))
            problem = "servo " + std::to_string(entry.first) + " is not in the playing motion";
    if (!problem.empty()) {
        if (why) *why = problem;
        return false;
    }
    retargets_.push_back({targets, duration_ms});
    return true;
}

std::vector<int> free_servos(ServoBus& bus, const std::vector<int>& ids, int reply_timeout_us) {
    std::vector<int> silent;
    const auto bad =
        std::find_if(ids.begin(), ids.end(), [](int id) { return id < 0 || id > kMaxServoId; });
    if (bad != ids.end())
        throw std::invalid_argument("servo ID " + std::to_string(*bad) +
                                    " is not " HALVO_TEXT_ID_RANGE);
    bus.begin(reply_timeout_us);
    for (int id : ids) {
        BusReply r = bus.free(id);
        if (r.status == BusReply::missing) r = bus.free(id);
        if (r.status == BusReply::line_failed) throw LineError(r.error, r.failure);
        if (r.status != BusReply::ok) silent.push_back(id);
    }
    return silent;
}

PlayerTurn::PlayerTurn(Player& player) : player_(player) {
    taken_ = !player_.playing_.exchange(true);
    if (taken_) {
        player_.stop_.store(false);
        player_.free_all_.store(false);
        player_.paused_.store(false);
    }
}

PlayerTurn::~PlayerTurn() {
    if (!taken_) return;
    {
        const std::lock_guard<std::mutex> lock(player_.mutex_);
        player_.queue_.clear();
        player_.retargets_.clear();
        player_.playing_ids_.clear();
    }
    player_.playing_.store(false);
}

PlayResult PlayerTurn::refused() {
    PlayResult result;
    result.error = "a motion is already playing on this player";
    return result;
}

PlayResult Player::play(ServoBus& bus, const Trajectory& trajectory, const PlayOptions& options) {
    const PlayerTurn turn(*this);
    if (!turn.taken()) return PlayerTurn::refused();
    return stream(bus, trajectory, options, {});
}

// One motion's run: the pieces in turn, frames at their deadlines.
class Stream {
public:
    Stream(Player& player, ServoBus& bus, const PlayOptions& options, PlayResult& result)
        : player_(player), bus_(bus), options_(options), result_(result), kept_(result, options) {}

    void run(std::vector<Piece> pieces) {
        pieces_ = std::move(pieces);
        for (Piece& p : pieces_) p.keep_within(options_.limits);
        Session session(bus_, options_, player_.stop_, result_);
        Clock& clock = *player_.clock_;
        const double period_us = options_.rate_hz > 0 ? 1e6 / options_.rate_hz : 0;
        const std::int64_t start = clock.now_us();
        std::int64_t k = 0;  // the grid point of the deadline
        std::int64_t deadline = start;
        for (;;) {
            // Never past the deadline: sleep up to it in pieces, watching
            // for a stop.
            for (std::int64_t now = clock.now_us(); now < deadline; now = clock.now_us()) {
                if (player_.stop_.load()) break;
                clock.sleep_until(std::min(deadline, now + kStopCheckUs));
            }
            hold_while_paused(clock, &deadline);
            if (player_.stop_.load()) {
                session.halt({});
                break;
            }
            const std::int64_t now = clock.now_us();
            const std::int64_t t = now - start;
            const double m = ms_of(t - paused_us_);  // the schedule's time
            take_retarget(m);
            if (!advance(m)) {
                session.halt(error_);
                break;
            }
            const Piece& piece = pieces_[current_];
            const double local = m - piece_start_ms_;
            Frame frame;
            frame.t_ms = ms_of(t);
            frame.deadline_ms = ms_of(deadline - start);
            if (now - deadline > kLateUs) ++result_.late_frames;
            const bool last_piece = current_ + 1 == pieces_.size() && queue_empty();
            const double total = piece.total_ms();
            const bool at_end = last_piece && total >= 0 && local >= total;
            const bool more =
                session.send(frame, piece, total >= 0 ? std::min(local, total) : local);
            kept_.add(std::move(frame));
            if (!more || at_end) break;
            if (period_us <= 0) {
                deadline = clock.now_us();
                continue;
            }
            // The next grid point after this frame's start. When the frame
            // ran over it, the latest one passed: the next frame follows at
            // once, for the time then, and no burst of stale ones catches
            // up. The end of the motion is a deadline of its own.
            const std::int64_t started = grid_point(t, period_us);
            const std::int64_t passed = grid_point(clock.now_us() - start, period_us);
            k = std::max(k + 1, std::max(passed, started + 1));
            deadline =
                start + static_cast<std::int64_t>(std::llround(static_cast<double>(k) * period_us));
            if (last_piece && total >= 0)
                deadline = std::min(deadline, start + paused_us_ + us_of(piece_start_ms_ + total));
        }
        session.finish();
        kept_.finish();
        if (player_.free_all_.load()) free_everything();
    }

private:
    // While paused no frame goes out and the schedule's time stands.
    void hold_while_paused(Clock& clock, std::int64_t* deadline) {
        if (!player_.paused_.load()) return;
        const std::int64_t from = clock.now_us();
        while (player_.paused_.load() && !player_.stop_.load())
            clock.sleep_until(clock.now_us() + kStopCheckUs);
        const std::int64_t held = clock.now_us() - from;
        paused_us_ += held;
        *deadline = clock.now_us();
    }

    bool queue_empty() {
        const std::lock_guard<std::mutex> lock(player_.mutex_);
        return player_.queue_.empty();
    }

    // A retarget asked since the last frame replaces the piece playing, from
    // where each servo is and how fast it goes.
    void take_retarget(double m) {
        std::vector<Player::Retarget> asked;
        {
            const std::lock_guard<std::mutex> lock(player_.mutex_);
            asked.swap(player_.retargets_);
        }
        if (asked.empty()) return;
        const auto& [targets, duration_ms] = asked.back();
        const Piece& piece = pieces_[current_];
        const double local = m - piece_start_ms_;
        std::map<int, Piece::Now> now;
        for (int id : result_.ids) {
            Piece::Now s = piece.state(id, local);
            if (s.position < 0) s = {static_cast<double>(last_sent(id)), 0, 0};
            if (s.position >= 0) now[id] = s;
        }
        const LimitTable none;
        const LimitTable& limits = options_.limits ? *options_.limits : none;
        const double duration =
            duration_ms == kShortest ? retarget_ms(now, targets, limits, 0) : duration_ms;
        // Later pieces of the chain still follow; the rest of this one is dropped.
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(current_) + 1);
        pieces_.insert(pieces_.begin(), Piece(now, targets, duration));
        pieces_.front().keep_within(options_.limits);
        current_ = 0;
        piece_start_ms_ = m;
    }

    int last_sent(int id) const {
        const auto i = std::find(result_.ids.begin(), result_.ids.end(), id);
        const auto index = static_cast<std::size_t>(i - result_.ids.begin());
        if (i == result_.ids.end() || index >= kept_.last_commanded().size()) return -1;
        return kept_.last_commanded()[index];
    }

    // Onto the next piece (queued ones too) once the one playing is done;
    // false when a queued motion is refused by the limits.
    bool advance(double m) {
        for (;;) {
            const Piece& piece = pieces_[current_];
            const double total = piece.total_ms();
            if (total < 0 || m - piece_start_ms_ < total) return true;
            if (current_ + 1 >= pieces_.size() && !take_queued()) return !failed_;
            piece_start_ms_ += total;
            ++current_;
        }
    }

    bool take_queued() {
        Trajectory next;
        {
            const std::lock_guard<std::mutex> lock(player_.mutex_);
            if (player_.queue_.empty()) return false;
            next = std::move(player_.queue_.front());
            player_.queue_.pop_front();
        }
        try {
            pieces_.emplace_back(as_played(next, options_, &result_.stretched_ms), 1, false);
            pieces_.back().keep_within(options_.limits);
        } catch (const LimitError& e) {
            error_ = std::string("a queued motion: ") + e.what();
            failed_ = true;
            return false;
        }
        return true;
    }

    void free_everything() {
        bus_.begin(options_.reply_timeout_us);
        // Until the line fails, if it does.
        (void)std::any_of(result_.ids.begin(), result_.ids.end(),
                          [this](int id) { return bus_.free(id).status == BusReply::line_failed; });
    }

    Player& player_;
    ServoBus& bus_;
    const PlayOptions& options_;
    PlayResult& result_;
    std::vector<Piece> pieces_;
    Kept kept_;
    std::size_t current_ = 0;
    double piece_start_ms_ = 0;
    std::int64_t paused_us_ = 0;
    std::string error_;
    bool failed_ = false;
};

PlayResult Player::stream(ServoBus& bus, const Trajectory& trajectory, const PlayOptions& options,
                          PlayResult result) {
    result.error = refusal(trajectory, options);
    if (!result.error.empty()) return result;
    std::vector<Piece> pieces;
    try {
        const Trajectory main = as_played(trajectory, options, &result.stretched_ms);
        if (options.soft_start) {
            const Standing where = standing(bus, main.ids(), options.reply_timeout_us);
            if (where.failed.status == BusReply::line_failed) {
                result.error = where.failed.error;
                result.line_failure = where.failed.failure;
                return result;
            }
            // Into where the motion starts: its end when it plays backwards.
            Trajectory start;
            std::map<int, int> first;
            for (int id : main.ids())
                first[id] = main.position_at(id, options.reverse ? main.duration_ms() : 0);
            start.add_keyframe(0, first, Profile::step);
            const LimitTable none;
            Trajectory lead =
                with_soft_start(start, where.where, options.limits ? *options.limits : none);
            if (lead.keyframes().size() > 1) pieces.emplace_back(std::move(lead), 1, false);
        }
        pieces.emplace_back(main, options.repeat, options.reverse);
    } catch (const LimitError& e) {
        result.error = e.what();
        return result;
    }
    result.ids = trajectory.ids();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        playing_ids_ = result.ids;
    }
    Stream run(*this, bus, options, result);
    run.run(std::move(pieces));
    return result;
}

}  // namespace halvo::motion
