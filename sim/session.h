// A robot as the two ways in run it: on the steady clock, counted from the
// moment it is opened, with its record file when the options name one.
#ifndef HALVO_SIM_SESSION_H
#define HALVO_SIM_SESSION_H

#include <chrono>
#include <memory>
#include <string>

#include "record.h"
#include "robot.h"

namespace sim {

class Session {
public:
    // nullptr with *error set when the record file cannot be opened.
    static std::unique_ptr<Session> open(const Options& options, std::string* error);

    Robot& robot() { return *robot_; }
    // The record file, open when the options name one.
    RecordFile& record() { return record_; }
    // Nanoseconds since the session was opened.
    std::uint64_t now_ns() const;

private:
    Session() : start_(std::chrono::steady_clock::now()) {}

    std::chrono::steady_clock::time_point start_;
    RecordFile record_;
    std::unique_ptr<Robot> robot_;
};

}  // namespace sim

#endif
