// Which ICS servos answer: the motion engine's bus scan, behind one call,
// so that the doctor lists exactly what `halvo scan` would (a reply is
// taken only from the servo asked, never credited to another ID).
#ifndef HALVO_DIAG_SERVO_SCAN_H
#define HALVO_DIAG_SERVO_SCAN_H

#include <vector>

#include "halvo4.h"

namespace halvo::diag_core {

struct ServoScan {
    std::vector<int> ids;          // answered whole, ascending
    std::vector<int> damaged_ids;  // answered, but never whole
    int bad_replies = 0;           // short or garbled replies
    int late_replies = 0;          // answers to an earlier request, read past
    int reply_timeout_us = 0;      // the wait per reply the scan ended with
    // The wait chosen from the line lost the line (replies later than it
    // allowed): the scan ran again with kLongReplyWaitUs.
    bool needed_long_wait = false;
};

// A reply wait long enough for a USB adapter at 16 ms and a slow network
// hop, for the second scan.
constexpr int kLongReplyWaitUs = 100000;

// The scan on the open link; nothing is moved or held (no position read).
// halvo::motion::LineError when the line fails under it even with the
// long wait.
ServoScan scan_servos(ICSData* link);

}  // namespace halvo::diag_core

#endif
