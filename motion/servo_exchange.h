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
#include "halvo4_wire.h"

namespace halvo::motion {

struct Reply {
    enum Status { ok, missing, bad, line_failed };
    Status status;
    int value;          // the position or parameter, when ok
    std::string error;  // the link's message, when line_failed
    int late = 0;       // answers to earlier requests read past before this one
    // bad only: nothing heard could begin this servo's reply (the board
    // layer refused the exchange on a line not known clean, or what came
    // was our own echoes, held back by an outage): no sign the servo is
    // there.
    bool foreign = false;
};

constexpr unsigned char kStretchParameter = HALVO_ICS_STRETCH;
constexpr unsigned char kSpeedParameter = HALVO_ICS_SPEED;
constexpr unsigned char kCurrentParameter = HALVO_ICS_CURRENT;
constexpr int kHoldPosition = HALVO_ICS_HOLD_POSITION;

// The first two bytes of a request: its command byte and what follows it
// (a parameter read's parameter).
struct Request {
    unsigned char command;
    unsigned char second;
};

// How long each reply is waited for, after the request's echo, and the
// requests sent before (whose answers may still come). A fixed time, the
// commands' own second (0), or from the line (kReplyTimeoutFromLine):
// kLineFloorUs, plus a USB adapter's latency timer (the reply may miss the
// echo's USB packet), and at least twice the slowest round trip the board
// layer measured (oline_info) and twice the slowest whole exchange seen;
// twice as long after each late reply (an answer to an earlier request,
// or bytes in the echo's place right after a reply missed the wait);
// never more than kLineCeilingUs.
class ReplyWait {
public:
    static constexpr int kLineFloorUs = 10000;
    static constexpr int kLineCeilingUs = 300000;
    // Exchanges in a row that the board layer refused for a line not known
    // clean (a late answer took an echo's place), taken as damaged replies
    // before the line counts as failed.
    static constexpr int kSuspectInARow = 3;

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
    // An exchange failed: true when the board layer holds the line suspect
    // (bytes of an earlier exchange were on it), so the failure is one more
    // damaged reply, for at most kSuspectInARow exchanges in a row.
    // after_missing: the exchange before had no reply within the wait.
    bool suspect_line(bool after_missing);
    bool missed_last() const { return missed_last_; }
    void set_missed_last(bool missed) { missed_last_ = missed; }
    void clean_exchange() { suspect_in_row_ = 0; }
    // Waits the reply timeout on the clock.
    void let_late_bytes_come() { clock_->sleep_until(clock_->now_us() + timeout_us_); }
    // The requests sent before this one, the latest first; command 0 for
    // none.
    const Request* earlier() const { return earlier_; }
    void sent(const Request& request) {
        earlier_[1] = earlier_[0];
        earlier_[0] = request;
    }

private:
    void follow_line();  // the board layer's view of the line

    bool from_line_;
    int timeout_us_;
    Clock* clock_;
    int suspect_in_row_ = 0;
    bool missed_last_ = false;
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

// The servo's position, asked with a hold request (it stays where it
// stands), once more when no whole reply came, and once more again when a
// late answer showed the line slower than the wait: a servo is taken as
// missing only when it misses twice within a wait that fits the line.
Reply where_is(ICSData* link, int id, ReplyWait& wait);

}  // namespace halvo::motion

#endif
