// The engine's requests over a ServoBus that take more than one exchange,
// and the reply timeouts it takes.
#ifndef HALVO4_MOTION_SERVO_REQUESTS_H
#define HALVO4_MOTION_SERVO_REQUESTS_H

#include "motion_engine.hpp"

namespace halvo::motion {

// True for the reply timeouts the motion calls take: kReplyTimeoutFromLine,
// 0 (the commands' own second) or 1 to kMaxReplyTimeoutUs.
bool valid_reply_timeout(int timeout_us);

// The message refusing any other.
std::string reply_timeout_refusal();

// The servo's position, asked with a hold request (it stays where it
// stands), once more when no whole reply came, and once more again when a
// late answer showed the line slower than the wait: a servo is taken as
// missing only when it misses twice within a wait that fits the line.
BusReply where_is(ServoBus& bus, int id);

}  // namespace halvo::motion

#endif
