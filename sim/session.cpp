/*
 * Builds a running robot from the options: the record file is opened first, then the robot is made
 * with the session's clock and sink, and last its servo bus gets the speeds and the hand.
 */
#include "session.h"

namespace sim {

std::unique_ptr<Session> Session::open(const Options& options, std::string* error) {
    std::unique_ptr<Session> session(new Session());
    ExchangeSink sink;
    if (!options.record.empty()) {
        if (!session->record_.open(options.record, error)) return nullptr;
        RecordFile* file = &session->record_;
        sink = [file](const Exchange& e) { file->write(e); };
    }
    // A plain pointer is enough: the session stays at one heap address and owns the robot that
    // holds it.
    Session* self = session.get();
    session->robot_ = std::make_unique<Robot>(
        options, [self] { return self->now_ns(); }, sink);
    for (const auto& [id, speed] : options.servo_speeds)
        session->robot_->ics().set_speed(id, static_cast<std::uint8_t>(speed));
    session->robot_->ics().set_hand(options.hand_ms);
    return session;
}

std::uint64_t Session::now_ns() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start_)
                                          .count());
}

}  // namespace sim
