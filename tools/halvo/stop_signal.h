// Ctrl-C and SIGTERM during a motion: instead of ending the program with
// the servos wherever the last frame left them mid-exchange, the signal
// stops the player, which ends the motion within one frame (Player::stop
// is safe in a signal handler) and the program exits on its own.
#ifndef HALVO_CLI_STOP_SIGNAL_H
#define HALVO_CLI_STOP_SIGNAL_H

#include "halvo4_motion.hpp"

namespace halvo_cli {

class StopOnSignal {
public:
    // From here until destruction, SIGINT and SIGTERM (Ctrl-C, Ctrl-Break
    // and a console close on Windows) stop player instead of ending the
    // program. One at a time per process.
    explicit StopOnSignal(halvo::motion::Player& player);
    // The same for teaching by hand: the signal ends it.
    explicit StopOnSignal(halvo::motion::Teacher& teacher);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The signal that stopped the motion, or 0.
    int signal() const;

private:
    StopOnSignal();
};

// The exit status for a motion that a signal stopped: 128 + the signal's
// number, as a shell reports it (130 for Ctrl-C).
inline int signal_status(int signal) { return 128 + signal; }

}  // namespace halvo_cli

#endif
