// One request to one servo with a short reply timeout, through the link's
// swap buffer and ics_trx_timeout: the same bytes ics_pos and
// ics_get_stretch send, without their fixed second of waiting.
#ifndef HALVO4_MOTION_SERVO_EXCHANGE_H
#define HALVO4_MOTION_SERVO_EXCHANGE_H

#include <string>

#include "halvo4.h"

namespace halvo::motion {

struct Reply {
    enum Status { ok, missing, bad, line_failed };
    Status status;
    int value;          // the position or parameter, when ok
    std::string error;  // the link's message, when line_failed
};

constexpr unsigned char kStretchParameter = 0x01;
constexpr unsigned char kSpeedParameter = 0x02;
constexpr unsigned char kCurrentParameter = 0x03;
constexpr int kHoldPosition = 16383;

// Sends position to servo id (0-31) and returns the position it reports.
// timeout_us <= 0: through ics_pos and its own second.
Reply exchange_position(ICSData* link, int id, int position, int timeout_us);
// Reads one parameter (kStretchParameter...).
Reply read_parameter(ICSData* link, int id, unsigned char parameter, int timeout_us);

}  // namespace halvo::motion

#endif
