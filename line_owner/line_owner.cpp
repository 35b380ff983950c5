#include "line_owner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "motion_adapter.h"
#include "ostrelio_failure.h"
#include "ostrelio_select.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReopenEvery = std::chrono::milliseconds(500);
constexpr auto kNoAnswerAfter = std::chrono::milliseconds(500);
constexpr std::size_t kQueueLimit = 32;

// A port that did not open, or an open line that failed, is gone; any
// other failure is the robot's answer not being what the call expects.
bool line_failed(const std::string& message) {
    const int kind = oline_failure_kind(message.c_str());
    return kind == OLINE_FAILURE_PORT || kind == OLINE_FAILURE_LINE_GONE;
}

// The kind of a failure as the API names it, from the board library's
// table of its messages.
const char* failure_name(const std::string& message) {
    switch (oline_failure_kind(message.c_str())) {
        case OLINE_FAILURE_ARGUMENT: return "argument";
        case OLINE_FAILURE_PORT: return "port";
        case OLINE_FAILURE_NO_RESPONSE: return "no_response";
        case OLINE_FAILURE_DAMAGED: return "damaged";
        case OLINE_FAILURE_LINE_GONE: return "line_gone";
        default: return "other";
    }
}

std::string hex_pair(const std::array<unsigned char, 2>& bytes) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x %02x", bytes[0], bytes[1]);
    return text;
}

}  // namespace

const char* link_state_name(LinkState state) {
    switch (state) {
        case LinkState::opening: return "opening";
        case LinkState::connected: return "connected";
        case LinkState::no_answer: return "no answer";
        case LinkState::gone: return "gone";
    }
    return "?";
}

LineOwner::LineOwner(std::string port, int rate_hz, std::vector<int> analog,
                     std::function<void(const Reading&)> on_reading)
    : port_(std::move(port)),
      rate_hz_(rate_hz),
      analog_(std::move(analog)),
      on_reading_(std::move(on_reading)) {
    status_.port = port_;
}

LineOwner::~LineOwner() { stop(); }

void LineOwner::start() {
    thread_ = std::thread([this] { loop(); });
}

void LineOwner::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

CallResult LineOwner::run(Job job, std::chrono::milliseconds wait, bool first) {
    auto pending = std::make_shared<Pending>();
    pending->job = std::move(job);
    std::future<CallResult> done = pending->done.get_future();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return {503, {{"error", "the console is stopping"}}};
        if (queue_.size() >= kQueueLimit + (first ? 1 : 0))
            return {503, {{"error", "the line is busy: too many requests waiting"}}};
        if (first) queue_.push_front(pending);
        else queue_.push_back(pending);
    }
    wake_.notify_all();
    if (done.wait_for(wait) != std::future_status::ready) {
        // Given up on, it leaves the queue: an answer of 504 means nothing
        // was sent. One the line thread has begun runs to its end.
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find(queue_.begin(), queue_.end(), pending);
        if (found != queue_.end()) {
            queue_.erase(found);
            return {504,
                    {{"error", "the request waited " + std::to_string(wait.count() / 1000) +
                                   " s for the line; nothing of it was sent"}}};
        }
    }
    return done.get();
}

LinkStatus LineOwner::status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    LinkStatus shown = status_;
    const auto second_ago = Clock::now() - std::chrono::seconds(1);
    shown.readings_per_s = static_cast<int>(
        std::count_if(readings_.begin(), readings_.end(),
                      [second_ago](Clock::time_point t) { return t > second_ago; }));
    if (call_started_ && Clock::now() - *call_started_ > kNoAnswerAfter &&
        shown.state == LinkState::connected) {
        shown.state = LinkState::no_answer;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *call_started_);
        shown.last_error = "no answer from the robot for " + std::to_string(waited.count()) + " ms";
    }
    return shown;
}

halvo::Controller& LineOwner::controller() {
    if (!controller_) throw std::logic_error("the line is not open");
    return *controller_;
}

halvo::IcsLink& LineOwner::ics() {
    if (!ics_) throw std::logic_error("the line is not open");
    return *ics_;
}

double LineOwner::now_ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
}

void LineOwner::loop() {
    auto next_open = Clock::now();
    auto next_reading = Clock::now();
    const auto period =
        rate_hz_ > 0 ? std::chrono::microseconds(1000000 / rate_hz_) : std::chrono::microseconds(0);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!queue_.empty()) {
            const std::shared_ptr<Pending> pending = queue_.front();
            queue_.pop_front();
            lock.unlock();
            pending->done.set_value(run_now(pending->job));
            keep_recording_in_bounds();
            lock.lock();
            continue;
        }
        const auto now = Clock::now();
        if (!controller_ && now >= next_open) {
            lock.unlock();
            open_line();
            lock.lock();
            next_open = Clock::now() + kReopenEvery;
            continue;
        }
        if (read_at_once_) {
            read_at_once_ = false;
            next_reading = now;
        }
        if (controller_ && rate_hz_ > 0 && watched_ && now >= next_reading) {
            lock.unlock();
            read_live();
            keep_recording_in_bounds();
            lock.lock();
            next_reading += period;
            if (next_reading < Clock::now()) next_reading = Clock::now() + period;
            continue;
        }
        // Nobody takes the readings: none is taken (each costs some two
        // dozen exchanges), and one exchange a second keeps the state known.
        if (controller_ && rate_hz_ > 0 && !watched_ && now >= next_reading) {
            lock.unlock();
            keep_alive();
            keep_recording_in_bounds();
            lock.lock();
            next_reading = Clock::now() + kKeepAliveEvery;
            continue;
        }
        auto until = controller_ ? next_reading : next_open;
        if (controller_ && rate_hz_ == 0) until = now + std::chrono::hours(1);
        wake_.wait_until(lock, until);
    }
    // Whoever still waits gets an answer instead of a broken promise.
    for (const std::shared_ptr<Pending>& pending : queue_)
        pending->done.set_value({503, {{"error", "the console is stopping"}}});
    queue_.clear();
    lock.unlock();
    close_line();
}

CallResult LineOwner::run_now(const Job& job) {
    if (!controller_) {
        const LinkStatus shown = status();
        return {503, {{"error", "the robot's line is not open: " + shown.last_error}}};
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_started_ = Clock::now();
    }
    CallResult result;
    try {
        result.body = job(*this);
        succeeded();
    } catch (const std::invalid_argument& error) {
        result = {400, {{"error", error.what()}}};
    } catch (const motion::ServoFailed& error) {
        result = {502, {{"error", error.what()}, {"failure", error.failure()}, {"id", error.id()}}};
        failed(error.what());
    } catch (const motion::PlayFailed& error) {
        // What the engine heard, by servo: who did not answer, how many
        // replies came damaged or late.
        const motion::Played& played = error.played();
        note_played(played);
        result = {
            502,
            {{"error", error.what()},
             {"failure", played.missing.empty() ? failure_name(error.what()) : "missing_servo"},
             {"missing", played.missing},
             {"damaged_replies", played.damaged_replies},
             {"late_replies", played.late_replies}}};
        failed(error.what());
    } catch (const std::exception& error) {
        result = {502, {{"error", error.what()}, {"failure", failure_name(error.what())}}};
        failed(error.what());
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    call_started_.reset();
    return result;
}

void LineOwner::open_line() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_started_ = Clock::now();
    }
    try {
        controller_.emplace();
        ics_.emplace();
        asker_.emplace(*ics_);
        const std::string options = hex_pair(controller_->get_options());
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            status_.health = LineHealth{};  // a line of its own
            status_.state = LinkState::connected;
            status_.options = options;
            status_.recording = !trace_path_.empty();
        }
        rescan();
    } catch (const std::exception& error) {
        close_line();
        const std::lock_guard<std::mutex> lock(mutex_);
        // A port that opened but a robot that did not answer right is no
        // answer; a port that did not open, or failed, is gone.
        status_.state = line_failed(error.what()) ? LinkState::gone : LinkState::no_answer;
        status_.last_error = error.what();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    call_started_.reset();
}

void LineOwner::close_line() {
    asker_.reset();
    ics_.reset();
    controller_.reset();
}

void LineOwner::rescan() {
    std::vector<ServoView> servos;
    motion::ScanHeard heard;
    for (const motion::ServoReading& found : motion::scan(ics(), &heard)) {
        ServoView servo;
        servo.id = found.id;
        servo.position = found.position;
        servo.stretch = found.stretch;
        servo.speed = found.speed;
        servo.current = found.current;
        servo.mode = ServoMode::held;  // the scan holds each servo where it stands
        servo.target = found.position;
        servos.push_back(servo);
    }
    set_servos(std::move(servos));
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = status_.health;
    health.missing.clear();  // what the scan found is the list now
    health.never_whole = heard.damaged_ids;
    health.damaged_replies += heard.damaged_replies;
    health.late_replies += heard.late_replies;
}

void LineOwner::set_servos(std::vector<ServoView> servos) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.servos = std::move(servos);
}

void LineOwner::note_position(int id, ServoMode mode, int target, int reported) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (ServoView& servo : status_.servos) {
        if (servo.id != id) continue;
        servo.mode = mode;
        servo.target = target;
        servo.position = reported;
        return;
    }
    ServoView servo;  // a servo the scan did not find answered after all
    servo.id = id;
    servo.mode = mode;
    servo.target = target;
    servo.position = reported;
    status_.servos.push_back(servo);
}

void LineOwner::note_parameters(int id, int stretch, int speed, int current) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (ServoView& servo : status_.servos) {
        if (servo.id != id) continue;
        if (stretch >= 0) servo.stretch = stretch;
        if (speed >= 0) servo.speed = speed;
        if (current >= 0) servo.current = current;
    }
}

void LineOwner::note_reply(int id, const motion::ServoAnswer& answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = status_.health;
    health.late_replies += answer.late;
    auto& missing = health.missing;
    missing.erase(std::remove(missing.begin(), missing.end(), id), missing.end());
    if (answer.status == motion::ServoAnswer::damaged) ++health.damaged_replies;
    if (answer.status == motion::ServoAnswer::missing) {
        missing.push_back(id);
        std::sort(missing.begin(), missing.end());
    }
    for (ServoView& servo : status_.servos) {
        if (servo.id != id) continue;
        if (answer.status == motion::ServoAnswer::whole) ++servo.replies.whole;
        if (answer.status == motion::ServoAnswer::damaged) ++servo.replies.damaged;
        if (answer.status == motion::ServoAnswer::missing) ++servo.replies.missing;
    }
}

void LineOwner::note_played(const motion::Played& played) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = status_.health;
    health.damaged_replies += played.damaged_replies;
    health.late_replies += played.late_replies;
    auto& missing = health.missing;
    for (const auto& [id, position] : played.reported)
        missing.erase(std::remove(missing.begin(), missing.end(), id), missing.end());
    for (const int id : played.missing)
        if (std::find(missing.begin(), missing.end(), id) == missing.end()) missing.push_back(id);
    std::sort(missing.begin(), missing.end());
}

void LineOwner::set_playing(bool playing) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.playing = playing;
}

void LineOwner::publish_positions(double start_ms, const std::vector<motion::TrackPoint>& track) {
    const double wall_now = std::chrono::duration<double, std::milli>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const double now = now_ms();
    {
        // The robot has just answered: a long call that hears it (a motion,
        // teaching by hand) is not one waiting for it.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (call_started_ && !track.empty()) call_started_ = Clock::now();
    }
    // One point in 20 ms at most, and the last: back to back, a move's
    // frames come far faster than a page draws.
    double shown_ms = -1e9;
    for (std::size_t i = 0; i < track.size(); ++i) {
        const motion::TrackPoint& point = track[i];
        if (point.t_ms - shown_ms < 20 && i + 1 < track.size()) continue;
        shown_ms = point.t_ms;
        Reading reading;
        reading.t_ms = start_ms + point.t_ms;
        reading.wall_ms = wall_now - (now - reading.t_ms);
        reading.servos = point.positions;
        on_reading_(reading);
    }
}

void LineOwner::reopen_with_trace(const std::string& path) {
    close_line();  // the spy writes "close" and lets go of its file
    trace_path_ = path;
    (void)oline_trace(path.c_str());  // "": no trace
    if (!path.empty()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        status_.recorded = true;
    }
    open_line();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        status_.recording = controller_ && !path.empty();
    }
    if (!controller_) throw std::runtime_error(status().last_error);
}

void LineOwner::set_recording_limit(std::uintmax_t bytes) { recording_limit_ = bytes; }

// A recording left on grows without end (some 180 kB a second on the
// simulated humanoid): past its limit it stops, and the status says why.
void LineOwner::keep_recording_in_bounds() {
    if (trace_path_.empty() || recording_limit_ == 0) return;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(trace_path_, error);
    if (error || size <= recording_limit_) return;
    {
        // Said before the recording shows as stopped.
        const std::lock_guard<std::mutex> lock(mutex_);
        status_.last_error = "the recording stopped at its limit of " +
                             std::to_string(recording_limit_ / 1024) + " KiB";
    }
    try {
        reopen_with_trace("");
    } catch (const std::exception&) {
        // The line did not open again: the status says so, and it is
        // opened again as after any failure.
    }
}

void LineOwner::failed(const std::string& message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.last_error = message;
    if (line_failed(message)) {
        status_.state = LinkState::gone;
        asker_.reset();
        ics_.reset();
        controller_.reset();
    } else {
        status_.state = LinkState::no_answer;
    }
}

void LineOwner::succeeded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (controller_) status_.state = LinkState::connected;
}

void LineOwner::set_watched(bool watched) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (watched && !watched_) read_at_once_ = true;
        watched_ = watched;
    }
    wake_.notify_all();
}

void LineOwner::keep_alive() {
    bool playing = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        playing = status_.playing;
        call_started_ = Clock::now();
    }
    try {
        // While a motion plays, the options read that tells its end.
        if (playing) {
            if (controller_->get_options()[0] & 0x08) set_playing(false);
        } else {
            controller_->ack();
        }
        succeeded();
    } catch (const std::exception& error) {
        failed(error.what());
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    call_started_.reset();
}

void LineOwner::read_live() {
    Reading reading;
    std::vector<ServoView> servos;
    bool playing = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        servos = status_.servos;
        playing = status_.playing;
        call_started_ = Clock::now();
    }
    reading.t_ms = now_ms();
    reading.wall_ms = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    bool controller_ok = false;
    try {
        reading.pio = static_cast<int>(controller_->read_pio());
        for (const int port : analog_)
            reading.analog.emplace_back(port,
                                        controller_->read_analog(static_cast<unsigned>(port)));
        if (playing) {
            const auto options = controller_->get_options();
            // The controller sets bit 3 of the first byte when a motion ends.
            if (options[0] & 0x08) set_playing(false);
        }
        controller_ok = true;
    } catch (const std::exception& error) {
        reading.analog.clear();
        reading.pio = -1;
        failed(error.what());
    }
    if (asker_) asker_->begin();
    for (const ServoView& servo : servos) {
        if (!asker_ || servo.mode == ServoMode::silent) continue;
        // Held where the scan could not read it: held where it stands
        // again, as the scan does, which tells the position.
        const int asked = servo.mode == ServoMode::free ? HALVO_ICS_FREE_POSITION
                          : servo.target < 0            ? HALVO_ICS_HOLD_POSITION
                                                        : servo.target;
        const motion::ServoAnswer answer = asker_->ask(servo.id, asked);
        note_reply(servo.id, answer);
        if (answer.status == motion::ServoAnswer::whole) {
            reading.servos.emplace_back(servo.id, answer.position);
            note_position(servo.id, servo.mode, servo.target < 0 ? answer.position : servo.target,
                          answer.position);
        } else if (answer.status == motion::ServoAnswer::line_failed) {
            failed(answer.error);
        } else if (answer.status == motion::ServoAnswer::missing) {
            // One that does not answer is not asked again until the page
            // commands it or a scan finds it.
            note_position(servo.id, ServoMode::silent, -1, -1);
        }
        // A damaged reply gives no position; the servo is asked again.
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        readings_.push_back(Clock::now());
        while (readings_.front() < readings_.back() - std::chrono::seconds(1))
            readings_.pop_front();
    }
    if (controller_ok) succeeded();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_started_.reset();
    }
    on_reading_(reading);
}

}  // namespace console
