// One request to one servo with a short reply timeout, through the link's
// swap buffer and ics_trx_timeout: the same bytes ics_pos and
// ics_get_stretch send, without their fixed second of waiting. Every reply
// is checked against the request it answers; an answer to an earlier
// request (a late reply) is read past and never taken for this one.
#ifndef HALVO4_MOTION_SERVO_EXCHANGE_H
#define HALVO4_MOTION_SERVO_EXCHANGE_H

#include <cstdint>
#include <string>

#include "halvo4.h"
#include "halvo4_motion.hpp"

namespace halvo::motion {

struct Reply {
    enum Status { ok, missing, bad, line_failed };
    Status status;
    int value;          // the position or parameter, when ok
    std::string error;  // the link's message, when line_failed
    int late = 0;       // answers to earlier requests read past before this one
};

constexpr unsigned char kStretchParameter = 0x01;
constexpr unsigned char kSpeedParameter = 0x02;
constexpr unsigned char kCurrentParameter = 0x03;
constexpr int kHoldPosition = 16383;

// The first two bytes of a request: its command byte and what follows it
// (a parameter read's parameter).
struct Request {
    unsigned char command;
    unsigned char second;
};

// How long each reply is waited for, after the request's echo, and the
// requests sent before (whose answers may still come). A fixed time, the
// commands' own second (0), or from the line (kReplyTimeoutFromLine):
// kLineFloorUs at first, then twice the slowest whole exchange seen (a USB
// adapter's latency timer and a network's round trip show in every
// exchange), and twice as long after each late reply, up to kLineCeilingUs.
class ReplyWait {
public:
    static constexpr int kLineFloorUs = 10000;
    static constexpr int kLineCeilingUs = 300000;

    // clock: for the exchanges' time; nullptr: board_clock().
    explicit ReplyWait(int timeout_us, Clock* clock = nullptr);

    int timeout_us() const { return timeout_us_; }
    bool commands_second() const { return timeout_us_ == 0; }
    // True when the exchanges' time is to be told (answered()).
    bool from_line() const { return from_line_; }
    std::int64_t now_us() { return clock_->now_us(); }
    // A whole reply came elapsed_us after its request went out.
    void answered(std::int64_t elapsed_us);
    // An answer to an earlier request came in this one's time.
    void late_reply();
    // The requests sent before this one, the latest first; command 0 for
    // none.
    const Request* earlier() const { return earlier_; }
    void sent(const Request& request) {
        earlier_[1] = earlier_[0];
        earlier_[0] = request;
    }

private:
    bool from_line_;
    int timeout_us_;
    Clock* clock_;
    Request earlier_[2] = {{0, 0}, {0, 0}};
};

// True for the reply timeouts the motion calls take: kReplyTimeoutFromLine,
// 0 (the commands' own second) or 1 to kMaxReplyTimeoutUs.
bool valid_reply_timeout(int timeout_us);

// Sends position to servo id (0-31) and returns the position it reports.
Reply exchange_position(ICSData* link, int id, int position, ReplyWait& wait);
// Reads one parameter (kStretchParameter...).
Reply read_parameter(ICSData* link, int id, unsigned char parameter, ReplyWait& wait);
// The same with a wait of its own for this one request.
Reply exchange_position(ICSData* link, int id, int position, int timeout_us);

}  // namespace halvo::motion

#endif
