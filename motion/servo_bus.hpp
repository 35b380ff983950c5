// servo_bus.hpp: the servos' line as the motion engine sees it (part of the
// C++ API of libhalvo4_motion). The engine computes frames on a Clock and
// sends each request through a ServoBus; it does no I/O of its own. The bus
// over libhalvo4_COM3's ICS link is link_bus() (link_bus.hpp); a program
// plugs in its own by deriving from ServoBus (a line it owns, another
// transport, a test's fake) and handing it to scan, Player::play, go_to,
// free_servos or Teacher::teach. docs/motion.md shows one.
#ifndef HALVO4_SERVO_BUS_HPP
#define HALVO4_SERVO_BUS_HPP

#include <string>

#include "halvo4_wire.h"
#include "hmotion_api.h"

namespace halvo::motion {

// The servo parameters a request reads or writes.
enum class Parameter : unsigned char {
    stretch = HALVO_ICS_STRETCH,
    speed = HALVO_ICS_SPEED,
    current = HALVO_ICS_CURRENT,  // written: the current limit
};

// How the line failed, as a value: the board layer's kinds of failure
// (ostrelio_failure.h). none: it did not.
enum class LineFailure { none, other, argument, port, no_response, damaged, line_gone };

// One request's outcome.
struct BusReply {
    enum Status {
        ok,          // value: what the servo reported
        missing,     // no reply came within the wait
        damaged,     // a reply came, short or not the servo's own
        line_failed  // the line itself failed: failure and error say how
    };
    Status status = missing;
    int value = -1;
    LineFailure failure = LineFailure::none;
    std::string error;  // the line's message, without a newline
    int late = 0;       // answers to earlier requests read past before this one's
    // damaged only: nothing heard could begin this servo's reply (the line
    // refused the exchange while not known clean, or what came was our own
    // echoes held back by an outage): no sign the servo is there.
    bool foreign = false;
};

class HMOTION_API ServoBus {
public:
    virtual ~ServoBus();

    // A run of requests starts (a motion, a scan, teaching): each reply is
    // waited for as reply_timeout_us says (kReplyTimeoutFromLine, 0: the
    // library's own commands with their second, or a fixed wait in
    // microseconds, as PlayOptions::reply_timeout_us), and what the bus
    // learned of the line's timing and of the requests before starts
    // afresh. A bus that needs no wait may ignore it.
    virtual void begin(int reply_timeout_us) = 0;
    // The wait a reply gets now: what the line showed it needs.
    virtual int reply_timeout_us() const = 0;

    // Sends servo id (0-31) a position, kMinPosition-kMaxPosition or one
    // of the two that free (0) and hold (16383) it; the servo reports
    // where it stands.
    virtual BusReply position(int id, int position) = 0;
    // Reads a parameter; the servo reports its value.
    virtual BusReply read(int id, Parameter parameter) = 0;
    // Writes a parameter (stretch and speed 1-127, the current limit
    // 1-63); the servo reports the value it took.
    virtual BusReply write(int id, Parameter parameter, int value) = 0;

    BusReply free(int id) { return position(id, HALVO_ICS_FREE_POSITION); }
    BusReply hold(int id) { return position(id, HALVO_ICS_HOLD_POSITION); }
};

}  // namespace halvo::motion

#endif
