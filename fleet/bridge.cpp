/*
 * Queues the commands a broker delivers, runs them one at a time on the robot's line, and
 * publishes the answers, telemetry and status. on_command checks and queues, the dispatcher thread
 * hands each command to line_.run, and the status thread publishes what changed; readings come
 * back through the callback given to line_. mutex_ guards the queue and the flags both threads
 * watch. stops_ is a counter outside it: a command carries the value it was queued with, so a
 * later increment tells a running motion to end. stop() is final, as stopping_ is not reset.
 */
#include "bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "command_runner.h"

namespace fleet {
namespace {

using nlohmann::json;

// Wall-clock milliseconds with the fraction kept. Expiry times and started_ms are on this one
// scale, so a step of the system clock shifts when a waiting command expires.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr auto kStatusEvery = std::chrono::milliseconds(200);

// The servos as the status's retained list shows them: the scan's findings,
// without the positions that change with every reading.
json servo_facts(const console::LinkStatus& status) {
    json facts = servos_payload(status);
    for (json& servo : facts["servos"]) servo.erase("position");
    return facts;
}

}  // namespace

// settings is moved from first, so line_ and seen_ must read settings_, not the parameter. That
// works because the header declares settings_ before them; reordering the members would break it.
// The callback keeps this, which is why the class can't be copied.
Bridge::Bridge(BridgeSettings settings, Publish publish)
    : settings_(std::move(settings)),
      publish_(std::move(publish)),
      line_(settings_.port, settings_.telemetry_hz, settings_.analog,
            [this](const console::Reading& reading) { on_reading(reading); }),
      seen_(settings_.remembered_ids) {}

Bridge::~Bridge() { stop(); }

RobotFacts Bridge::facts() const {
    return {settings_.robot, settings_.port,
            settings_.on_broker_loss == OnBrokerLoss::hold ? "hold" : "continue",
            settings_.telemetry_hz};
}

std::string Bridge::command_filter() const { return robot_topic(settings_.robot, "cmd/#"); }

void Bridge::start() {
    line_.start();
    dispatcher_ = std::thread([this] { dispatch_loop(); });
    status_thread_ = std::thread([this] { status_loop(); });
}

// Only the first call does the work; a later one, such as the destructor's, returns at once. The
// queue is taken out under the lock and answered after it, so publish_ runs here without mutex_.
void Bridge::stop() {
    std::deque<Queued> left;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        left.swap(queue_);
    }
    ++stops_;  // a motion in progress ends within a frame
    wake_.notify_all();
    for (const Queued& queued : left)
        refuse(queued.command.request, Failure::cancelled, "the bridge is stopping");
    // The dispatcher may be inside line_.run, so it is joined before the line stops. joinable()
    // covers a bridge that was never started.
    if (dispatcher_.joinable()) dispatcher_.join();
    if (status_thread_.joinable()) status_thread_.join();
    line_.stop();
}

// The request id becomes the last part of the topic, so each answer has its own. It goes out with
// QoS 1, not retained, and the result of publish_ is not looked at: an answer that can't be sent
// is not kept for later.
void Bridge::reply(const json& payload, const std::string& request) {
    publish_(robot_topic(settings_.robot, "reply/" + request), payload.dump(), 1, false);
}

void Bridge::refuse(const std::string& request, Failure failure, const std::string& message) {
    // Without an id there is no reply topic to answer on, so the refusal goes to stderr.
    if (request.empty()) {
        std::fprintf(stderr, "halvo-bridge: %s: a command without a request id: %s\n",
                     settings_.robot.c_str(), message.c_str());
        return;
    }
    reply(reply_failed(request, failure, message), request);
}

// Splits the queue in one pass, keeping the order. With motion A, non-motion B and motion C
// waiting, it returns A and C and leaves B. The caller answers the returned commands once the lock
// is released.
std::vector<Command> Bridge::cancel_motions() {
    std::vector<Command> cancelled;
    std::deque<Queued> kept;
    for (Queued& queued : queue_) {
        if (is_motion(queued.command.kind)) cancelled.push_back(std::move(queued.command));
        else kept.push_back(std::move(queued));
    }
    queue_.swap(kept);
    return cancelled;
}

void Bridge::on_command(const std::string& name, const std::string& payload, long expiry_left_s) {
    const double now = wall_ms();
    Command command;
    Refusal refusal;
    if (!parse_command(name, payload, now, &command, &refusal)) {
        refuse(refusal.request, refusal.failure, refusal.message);
        return;
    }
    // The MQTT expiry counts as well as the payload's: the earlier of the two.
    if (expiry_left_s >= 0)
        command.expires_ms =
            std::min(command.expires_ms, now + 1000.0 * static_cast<double>(expiry_left_s));
    std::vector<Command> cancelled;
    {
        // Admission, the stopping check and the push share one lock, so no command can slip into
        // the queue after stop() has emptied it. The refusals inside call publish_ with mutex_
        // held, so publish_ must not call back into on_command or on_broker.
        const std::lock_guard<std::mutex> lock(mutex_);
        switch (seen_.admit(command.request, command.expires_ms, now)) {
            case SeenRequests::Admit::duplicate:
                refuse(command.request, Failure::duplicate,
                       "request " + command.request + " has been taken already");
                return;
            case SeenRequests::Admit::full:
                refuse(command.request, Failure::busy, "too many request ids to remember");
                return;
            case SeenRequests::Admit::fresh: break;
        }
        if (stopping_) {
            refuse(command.request, Failure::cancelled, "the bridge is stopping");
            return;
        }
        // A command that jumps the queue skips the limit below, so a full queue can't keep it out.
        // The counter goes up before its value is stored: if stops_ was 4, a running motion holds
        // 4, the new command holds 5, and only the motion sees a change.
        if (jumps_the_queue(command.kind)) {
            cancelled = cancel_motions();
            ++stops_;  // the motion in progress ends within a frame
            queue_.push_front({std::move(command), stops_.load()});
        } else if (queue_.size() >= settings_.queue_limit) {
            refuse(command.request, Failure::busy, "too many commands waiting for the line");
            return;
        } else {
            queue_.push_back({std::move(command), stops_.load()});
        }
    }
    wake_.notify_all();
    for (const Command& gone : cancelled)
        refuse(gone.request, Failure::cancelled, "a stop came before it ran");
}

void Bridge::on_broker(bool connected) {
    const bool was = connected_.exchange(connected);
    if (connected) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            republish_ = true;  // a broker that restarted has lost the retained messages
        }
        wake_.notify_all();
        return;
    }
    // Acts only on the change from connected to lost; a repeated loss report finds was false and
    // returns.
    if (!was || settings_.on_broker_loss != OnBrokerLoss::hold) return;
    // Nobody can send a stop while the broker is gone: what moves stops
    // where it is, and nothing queued before the loss runs after it.
    std::vector<Command> cancelled;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled = cancel_motions();
        ++stops_;
        if (line_.status().playing) {
            // This stop has no request id, so run_one sends no answer for it. It is stored with
            // the value after the increment, so that increment does not count against it.
            Command own_stop;
            own_stop.kind = CommandKind::stop;
            own_stop.expires_ms = wall_ms() + kLongestExpiryMs;
            queue_.push_front({own_stop, stops_.load()});
        }
    }
    wake_.notify_all();
    for (const Command& gone : cancelled)
        refuse(gone.request, Failure::cancelled, "the broker went away before it ran");
}

void Bridge::dispatch_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            // The wait has no predicate: the loop itself checks stopping_ and the queue again
            // after each wake-up. The lock is released around run_one so that on_command can queue
            // a stop while a motion runs.
            wake_.wait(lock);
            continue;
        }
        const Queued queued = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_one(queued);
        lock.lock();
    }
}

void Bridge::run_one(const Queued& queued) {
    const Command& command = queued.command;
    // What the job found out; shared, as a job that outlasts the wait below
    // still ends on the line thread.
    struct Outcome {
        double started_ms = 0;
        Failure failure = Failure::line;
        std::string message;
    };
    const auto outcome = std::make_shared<Outcome>();
    in_motion_ = is_motion(command.kind);
    // The wait is the motion's own length plus 20 s for the line to come free: a 3000 ms motion is
    // waited for up to 23 s.
    const double longest =
        command.kind == CommandKind::move ? command.trajectory->duration_ms() : command.duration_ms;
    const console::CallResult call = line_.run(
        [this, queued, outcome](console::LineOwner& line) -> json {
            // Checked again on the line itself: a command never starts late.
            if (wall_ms() > queued.command.expires_ms) {
                // Failures inside the job travel in outcome, not in the returned json. A message
                // that is not empty marks them, and started_ms still at 0 means the command never
                // began.
                outcome->failure = Failure::expired;
                outcome->message = "the command expired before the line was free";
                return json();
            }
            outcome->started_ms = wall_ms();
            try {
                return run_command(
                    line, queued.command, stops_, queued.stop_seen,
                    [this](const console::Reading& frame) { on_motion_frame(frame); });
            } catch (const CommandFailed& failed) {
                outcome->failure = failed.failure();
                outcome->message = failed.what();
                return json();
            }
        },
        std::chrono::milliseconds(static_cast<long>(longest) + 20000));
    in_motion_ = false;
    if (command.request.empty()) return;  // the bridge's own stop
    if (call.status != 200) {
        // The job's outcome is not read: after a wait that ran out, the job
        // may still be running.
        const Failure failure = call.status == 503   ? Failure::offline
                                : call.status == 400 ? Failure::range
                                                     : Failure::line;
        refuse(command.request, failure, call.body.value("error", "the line failed"));
        return;
    }
    if (outcome->message.empty()) {
        json done = call.body;
        done["started_ms"] = outcome->started_ms;
        reply(reply_done(command.request, done), command.request);
        return;
    }
    json answer = reply_failed(command.request, outcome->failure, outcome->message);
    if (outcome->started_ms > 0) answer["started_ms"] = outcome->started_ms;
    reply(answer, command.request);
}

// Readings taken while disconnected are dropped before the sequence number goes up, so they leave
// no gap. Motion frames draw from the same counter.
void Bridge::on_reading(const console::Reading& reading) {
    if (!connected_) return;
    publish_(robot_topic(settings_.robot, "telemetry"),
             telemetry_payload(reading, ++telemetry_seq_).dump(), 0, false);
}

void Bridge::on_motion_frame(const console::Reading& reading) {
    if (!connected_ || settings_.telemetry_hz <= 0) return;
    // The frames come at the motion's rate, faster than the telemetry's:
    // one a period, give or take half a frame.
    const double period_ms = 1000.0 / settings_.telemetry_hz;
    // At 10 Hz the period is 100 ms and a frame goes out once 95 ms have passed since the last one
    // sent. The check above for a rate of 0 also keeps the division valid.
    if (reading.wall_ms - last_frame_sent_ms_ < period_ms - 5) return;
    last_frame_sent_ms_ = reading.wall_ms;
    publish_(robot_topic(settings_.robot, "telemetry"),
             telemetry_payload(reading, ++telemetry_seq_, true).dump(), 0, false);
}

void Bridge::publish_status(bool force) {
    // A long motion holds the line: the owner would show it as a robot that
    // does not answer, so the status waits for its end.
    if (in_motion_ && !force) return;
    const console::LinkStatus status = line_.status();
    const std::string text = status_payload(facts(), status).dump();
    const std::string servos = servo_facts(status).dump();
    bool status_changed = false;
    bool servos_changed = false;
    {
        // The lock covers only the comparison, as publish_ may take long. The servos are compared
        // without positions but sent with them, so a servo that merely moves causes no new
        // message.
        const std::lock_guard<std::mutex> lock(mutex_);
        status_changed = force || text != last_status_;
        servos_changed = force || servos != last_servos_;
    }
    if (!connected_) return;
    bool sent = true;
    if (status_changed) sent = publish_(robot_topic(settings_.robot, "status"), text, 1, true);
    // publish_ stands before && sent, so the servos are tried even if the status failed. Unless
    // every send worked, neither text is remembered and the next round tries again.
    if (servos_changed)
        sent = publish_(robot_topic(settings_.robot, "servos"), servos_payload(status).dump(), 1,
                        true) &&
               sent;
    if (!sent) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    last_status_ = text;
    last_servos_ = servos;
}

void Bridge::status_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // The flag is cleared before the lock is released, so a reconnect during the publishing
        // sets it again and is not lost. If the broker went away meanwhile, the flag is put back
        // below.
        const bool force = republish_;
        republish_ = false;
        lock.unlock();
        publish_status(force && connected_);
        lock.lock();
        if (force && !connected_) republish_ = true;
        // Wakes every 200 ms or sooner on a notify. A stop that arrives while the lock is free is
        // noticed after this wait at the latest.
        wake_.wait_for(lock, kStatusEvery);
    }
}

}  // namespace fleet
