#include "command_runner.h"

#include <chrono>
#include <memory>
#include <vector>

#include "ics_link_bus.hpp"

namespace fleet {
namespace {

using nlohmann::json;
namespace hm = halvo::motion;

// Frames a second of a motion: smooth for a servo, and a line of many
// servos keeps up (the player sends a late frame's own positions).
constexpr double kFrameRateHz = 100;

// The board clock, watching for a stop on every look at the time: the
// player looks at it for each frame.
class StopWatchingClock : public hm::Clock {
public:
    StopWatchingClock(const std::atomic<unsigned>& stops, unsigned seen)
        : stops_(stops), seen_(seen) {}
    void watch(hm::Player* player) { player_ = player; }
    std::uint32_t now_ms() override {
        check();
        return hm::board_clock().now_ms();
    }
    std::int64_t now_us() override {
        check();
        return hm::board_clock().now_us();
    }
    void sleep_until(std::int64_t t_us) override {
        check();
        hm::board_clock().sleep_until(t_us);
    }

private:
    void check() {
        if (player_ && stops_.load() != seen_) player_->stop();
    }
    const std::atomic<unsigned>& stops_;
    const unsigned seen_;
    hm::Player* player_ = nullptr;
};

// What the line owner repeats in its readings after a motion: each servo
// held at the position it was sent last, as the player leaves it.
json finish_motion(console::LineOwner& line, const hm::PlayResult& result) {
    std::vector<int> last_sent(result.ids.size(), -1);
    std::vector<int> last_reported(result.ids.size(), -1);
    for (const hm::Frame& frame : result.frames)
        for (std::size_t i = 0; i < result.ids.size(); ++i) {
            if (i < frame.commanded.size() && frame.commanded[i] >= 0)
                last_sent[i] = frame.commanded[i];
            if (i < frame.reported.size() && frame.reported[i] >= 0)
                last_reported[i] = frame.reported[i];
        }
    json positions = json::object();
    for (std::size_t i = 0; i < result.ids.size(); ++i) {
        if (last_sent[i] < 0) continue;
        line.note_position(result.ids[i], console::ServoMode::held, last_sent[i], last_reported[i]);
        positions[std::to_string(result.ids[i])] = last_reported[i];
    }
    const double took = result.frames.empty() ? 0 : result.frames.back().t_ms;
    if (!result.error.empty()) throw CommandFailed(Failure::line, result.error);
    if (!result.missing_ids.empty())
        throw CommandFailed(Failure::line, "servo " + std::to_string(result.missing_ids.front()) +
                                               " did not answer");
    if (result.stopped)
        throw CommandFailed(Failure::stopped, "a stop ended the motion after " +
                                                  std::to_string(static_cast<long>(took)) + " ms");
    return {{"frames", result.frames.size()}, {"took_ms", took}, {"positions", positions}};
}

// A frame as a reading: the positions the servos answered it with.
console::Reading frame_reading(const console::LineOwner& line, const std::vector<int>& ids,
                               const hm::Frame& frame) {
    console::Reading reading;
    reading.t_ms = line.now_ms();
    reading.wall_ms = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    for (std::size_t i = 0; i < ids.size() && i < frame.reported.size(); ++i)
        if (frame.reported[i] >= 0) reading.servos.emplace_back(ids[i], frame.reported[i]);
    return reading;
}

}  // namespace

json run_command(console::LineOwner& line, const Command& command,
                 const std::atomic<unsigned>& stops, unsigned stop_seen,
                 const OnMotionFrame& on_frame) {
    if (is_motion(command.kind) && stops.load() != stop_seen)
        throw CommandFailed(Failure::cancelled, "a stop came before it ran");
    switch (command.kind) {
        case CommandKind::go_to:
        case CommandKind::move: {
            StopWatchingClock clock(stops, stop_seen);
            hm::Player player(&clock);
            clock.watch(&player);
            // Each request under the line's lock, timed on the player's clock.
            const std::unique_ptr<hm::ServoBus> bus = hm::link_bus(line.ics(), &clock);
            hm::PlayOptions options;
            options.rate_hz = kFrameRateHz;
            if (on_frame)
                options.on_frame = [&line, &on_frame](const std::vector<int>& ids,
                                                      const hm::Frame& frame) {
                    on_frame(frame_reading(line, ids, frame));
                };
            const hm::PlayResult result =
                command.kind == CommandKind::go_to
                    ? player.go_to(*bus, command.targets, command.duration_ms, command.profile,
                                   options)
                    : player.play(*bus, *command.trajectory, options);
            return finish_motion(line, result);
        }
        case CommandKind::play:
            // Started, not waited for: the readings see its end, and a stop
            // gets through meanwhile.
            line.controller().play_motion(static_cast<std::uint32_t>(command.motion), 0);
            line.set_playing(true);
            return {{"playing", command.motion}};
        case CommandKind::stop:
            line.controller().stop_motion();
            line.set_playing(false);
            return {{"playing", false}};
        case CommandKind::free_all: {
            if (line.status().playing) {
                line.controller().stop_motion();
                line.set_playing(false);
            }
            // Every servo is asked, whichever of them does not answer; a
            // line that failed ends it.
            json freed = json::array();
            json silent = json::array();
            for (const console::ServoView& servo : line.status().servos) {
                try {
                    const int reported = line.ics().free(static_cast<std::uint32_t>(servo.id));
                    line.note_position(servo.id, console::ServoMode::free, -1, reported);
                    freed.push_back(servo.id);
                } catch (const halvo::NoResponse&) {
                    line.note_position(servo.id, console::ServoMode::free, -1, -1);
                    silent.push_back(servo.id);
                }
            }
            return {{"freed", freed}, {"no_answer", silent}};
        }
        case CommandKind::key:
            line.controller().krc3_buttons(command.buttons, command.data[0], command.data[1],
                                           command.data[2], command.data[3]);
            return {{"buttons", command.buttons}};
        case CommandKind::hold:
        case CommandKind::free: {
            const auto id = static_cast<std::uint32_t>(command.servo);
            const bool hold = command.kind == CommandKind::hold;
            const int reported = hold ? line.ics().hold(id) : line.ics().free(id);
            line.note_position(command.servo,
                               hold ? console::ServoMode::held : console::ServoMode::free,
                               hold ? reported : -1, reported);
            return {{"servo", command.servo}, {"position", reported}};
        }
    }
    throw CommandFailed(Failure::unknown, "no such command");
}

}  // namespace fleet
