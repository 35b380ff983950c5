// Teaching by hand: free, sample, capture keyframes.
#include "teach.hpp"

#include <algorithm>
#include <cmath>

namespace halvo::motion {
namespace {

// Longest single sleep between samples, so stop() is noticed within about 10 ms even when the next
// sample is seconds away.
constexpr std::int64_t kStopCheckUs = 10000;
constexpr double kMaxTeachMs = 3600000;

// Returns the first problem found, or an empty string. Finiteness is tested before the ranges
// because NaN would pass both comparisons.
std::string refusal(const TeachOptions& o) {
    if (o.ids.empty()) return "no servo to teach";
    for (int id : o.ids) {
        if (id < 0 || id > kMaxServoId)
            return "servo ID " + std::to_string(id) + " is not " HALVO_TEXT_ID_RANGE;
        if (std::count(o.ids.begin(), o.ids.end(), id) > 1)
            return "servo ID " + std::to_string(id) + " is given twice";
    }
    if (!std::isfinite(o.rate_hz) || o.rate_hz < 0 || o.rate_hz > 100000)
        return "the sample rate must be 0 (back to back) or 0-100000 samples a second";
    if (!std::isfinite(o.capture_every_ms) || o.capture_every_ms < 0 ||
        o.capture_every_ms > kMaxTeachMs)
        return "the capture interval must be 0 (on demand) to 3600000 ms";
    if (!std::isfinite(o.duration_ms) || o.duration_ms < 0 || o.duration_ms > kMaxTeachMs)
        return "the duration must be 0 (until stopped) to 3600000 ms";
    return {};
}

// The free request, once more when no whole reply came: the servo's
// position, and it stays free.
BusReply free_and_read(ServoBus& bus, int id) {
    BusReply r = bus.free(id);
    if (r.status == BusReply::missing || r.status == BusReply::damaged) r = bus.free(id);
    return r;
}

// The requests and bookkeeping of one teach() call. free_all() has to come first: it fills the
// list of answering servos that sample() and hold_all() go through, and the first readings that
// keyframe() uses. The bus, options and result are held by reference and must outlive it.
class Session {
public:
    Session(ServoBus& bus, const TeachOptions& options, TeachResult& result)
        : bus_(bus), options_(options), result_(result) {
        bus_.begin(options.reply_timeout_us);
    }

    // Frees every servo; false when none answers or the line fails.
    bool free_all() {
        for (int id : options_.ids) {
            const BusReply r = free_and_read(bus_, id);
            if (r.status == BusReply::line_failed) return fail(r.error);
            if (r.status != BusReply::ok) {
                // A silent servo is left out of the session and listed; teaching goes on as long
                // as at least one answers.
                result_.missing_ids.push_back(id);
                continue;
            }
            result_.ids.push_back(id);
            // Gives keyframe() a position for this servo even if its first sample fails.
            last_[id] = within_limits(id, r.value);
        }
        if (result_.ids.empty()) return fail("no servo to teach answered");
        return true;
    }

    // One sample of every servo; false when the line fails.
    bool sample(TeachSample& s) {
        // Positions are in the order of result_.ids; -1 stays for a servo that gave no whole reply
        // in this sample, while last_ keeps its earlier reading.
        s.positions.assign(result_.ids.size(), -1);
        for (std::size_t i = 0; i < result_.ids.size(); ++i) {
            const int id = result_.ids[i];
            const BusReply r = free_and_read(bus_, id);
            if (r.status == BusReply::line_failed) return fail(r.error);
            if (r.status != BusReply::ok) {
                ++result_.bad_replies;
                continue;
            }
            // The sample keeps the raw reading and the taught motion the limited one. With limits
            // of 4000 to 11000, a reading of 11200 is sampled as 11200 and taught as 11000.
            s.positions[i] = r.value;
            last_[id] = within_limits(id, r.value);
        }
        return true;
    }

    // A reading as taught: within the servo's position limits.
    int within_limits(int id, int position) {
        if (!options_.limits) return position;
        const auto l = options_.limits->find(id);
        if (l == options_.limits->end()) return position;
        const int kept = std::clamp(position, l->second.min_position, l->second.max_position);
        // Counts readings, not servos, including the ones free_all() takes.
        if (kept != position) ++result_.beyond_limits;
        return kept;
    }

    // A keyframe of the positions last read, at t_ms (after the last one).
    void keyframe(double t_ms) {
        Trajectory& taught = result_.taught;
        // Keyframe times must increase. This also drops the closing keyframe when the last sample
        // was already captured at the same time.
        if (!taught.empty() && !(t_ms > taught.duration_ms())) return;
        // The first keyframe has none before it to move from, so the chosen profile applies from
        // the second on.
        taught.add_keyframe(t_ms, last_, taught.empty() ? Profile::step : options_.profile);
    }

    // Until the line fails, if it does.
    void hold_all() {
        (void)std::any_of(result_.ids.begin(), result_.ids.end(),
                          [this](int id) { return bus_.hold(id).status == BusReply::line_failed; });
    }

    bool fail(const std::string& why) {
        result_.error = why;
        return false;
    }

private:
    ServoBus& bus_;
    const TeachOptions& options_;
    TeachResult& result_;
    std::map<int, int> last_;  // each servo's last reading
};

// Holds a flag for one scope. exchange() returns the old value, so of two simultaneous calls just
// one sees false and takes it. The destructor clears the flag only for the holder; otherwise a
// refused call would release the running one.
class Turn {
public:
    explicit Turn(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
    ~Turn() {
        if (taken_) flag_.store(false);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool taken() const { return taken_; }

private:
    std::atomic<bool>& flag_;
    bool taken_;
};

double ms_of(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

}  // namespace

Teacher::Teacher(Clock* clock) : clock_(clock ? clock : &board_clock()) {}

// Requests are counted until the loop collects them; several between two collections make one
// keyframe.
void Teacher::capture() noexcept { captures_.fetch_add(1); }
void Teacher::stop() noexcept { stop_.store(true); }

TeachResult Teacher::teach(ServoBus& bus, const TeachOptions& options) {
    TeachResult result;
    const Turn turn(teaching_);
    if (!turn.taken()) {
        result.error = "this teacher is already teaching";
        return result;
    }
    // Cleared only once the turn is held, so a refused call cannot wipe the running session's stop
    // or captures. A stop() made before this point has no effect.
    stop_.store(false);
    captures_.store(0);
    result.error = refusal(options);
    if (!result.error.empty()) return result;

    Session session(bus, options, result);
    if (!session.free_all()) return result;
    const double period_us = options.rate_hz > 0 ? 1e6 / options.rate_hz : 0;
    const std::int64_t start = clock_->now_us();
    std::int64_t deadline = start;
    std::int64_t k = 0;
    double next_capture = options.capture_every_ms;
    double t_ms = 0;
    double first_ms = 0;
    for (;;) {
        // Sleeps in short slices until the deadline, looking at the stop flag before each.
        for (std::int64_t now = clock_->now_us(); now < deadline; now = clock_->now_us()) {
            if (stop_.load()) break;
            clock_->sleep_until(std::min(deadline, now + kStopCheckUs));
        }
        if (stop_.load()) {
            result.stopped = true;
            break;
        }
        TeachSample sample;
        // Taken before the servos are read, so all positions of a sample share the time at which
        // its requests began.
        sample.t_ms = t_ms = ms_of(clock_->now_us() - start);
        if (!session.sample(sample)) break;
        ++result.samples_taken;
        if (options.on_sample) options.on_sample(sample);
        if (result.samples.size() < options.keep_samples) result.samples.push_back(sample);
        // Reads and clears in one step, so a capture() arriving at this moment is kept for the
        // next sample and not lost.
        const bool asked = captures_.exchange(0) > 0;
        const bool due = options.capture_every_ms > 0 && t_ms >= next_capture;
        // Skips intervals already passed: with 100 ms captures and a sample at 250 ms,
        // next_capture goes from 100 to 300 and one keyframe is made.
        while (options.capture_every_ms > 0 && next_capture <= t_ms)
            next_capture += options.capture_every_ms;
        // The taught motion starts at its first sample.
        if (result.samples_taken == 1) first_ms = t_ms;
        if (result.samples_taken == 1 || asked || due) session.keyframe(t_ms - first_ms);
        if (options.duration_ms > 0 && t_ms >= options.duration_ms) break;
        if (period_us <= 0) {
            // A deadline of now lets the wait fall straight through, but the stop flag is still
            // checked each round.
            deadline = clock_->now_us();
            continue;
        }
        // Deadlines are multiples of the period from start, so rounding does not add up. With a 20
        // ms period, k = 1 and 70 ms elapsed, k becomes 3: slot 2 is skipped, slot 3 is sampled at
        // once, and the grid resumes at 80 ms.
        k = std::max(k + 1, static_cast<std::int64_t>(std::floor(
                                static_cast<double>(clock_->now_us() - start) / period_us)));
        deadline =
            start + static_cast<std::int64_t>(std::llround(static_cast<double>(k) * period_us));
    }
    // The end is a keyframe of its own.
    if (result.samples_taken > 0 && result.error.empty()) session.keyframe(t_ms - first_ms);
    // Reached after a stop, the full duration or a line failure during sampling alike; an error
    // already in the result is kept.
    if (options.hold_at_end) session.hold_all();
    return result;
}

}  // namespace halvo::motion
