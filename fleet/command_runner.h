// A checked command done on the robot's line: the job a bridge gives the
// line owner for it. Motions stream on the motion engine's player, on a
// clock that ends them within a frame once a stop has been asked for, even
// one asked just before the motion began.
#ifndef HALVO_FLEET_COMMAND_RUNNER_H
#define HALVO_FLEET_COMMAND_RUNNER_H

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "contract.h"
#include "line_owner.h"

namespace fleet {

// A command that did not do what it asked, with the reply's type.
class CommandFailed : public std::runtime_error {
public:
    CommandFailed(Failure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}
    Failure failure() const noexcept { return failure_; }

private:
    Failure failure_;
};

// Where each servo reported being in one frame of a motion (servos alone:
// the motion holds the line, so nothing else is read meanwhile).
using OnMotionFrame = std::function<void(const console::Reading&)>;

// Runs command on the line thread (inside a LineOwner job) and gives the
// reply's result. stops counts the stops asked for: a motion begun when it
// read stop_seen ends as soon as it has moved on. on_frame, when set, is
// given every frame of a goto or move as it is sent. Throws CommandFailed,
// or the library's halvo::Error when a call failed.
nlohmann::json run_command(console::LineOwner& line, const Command& command,
                           const std::atomic<unsigned>& stops, unsigned stop_seen,
                           const OnMotionFrame& on_frame = nullptr);

}  // namespace fleet

#endif
