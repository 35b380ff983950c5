#include "servo_scan.h"

#include "halvo4_motion.hpp"

namespace halvo::diag_core {
namespace {

ServoScan scan_with(ICSData* link, int reply_timeout_us) {
    halvo::motion::ScanOptions options;
    options.reply_timeout_us = reply_timeout_us;
    options.read_position = false;  // the position read holds a free servo
    const halvo::motion::ScanReport report = halvo::motion::scan_report(link, options);
    ServoScan scan;
    for (const auto& servo : report.servos) scan.ids.push_back(servo.id);
    scan.damaged_ids = report.damaged_ids;
    scan.bad_replies = report.bad_replies;
    scan.late_replies = report.late_replies;
    scan.reply_timeout_us = report.reply_timeout_us;
    return scan;
}

}  // namespace

ServoScan scan_servos(ICSData* link) {
    try {
        return scan_with(link, halvo::motion::kReplyTimeoutFromLine);
    } catch (const halvo::motion::LineError&) {
        // Replies later than the wait the line suggested arrive in the
        // next request's echo; asked again with a wait long enough for
        // them, the servos' answers tell how slow the line is.
        ServoScan scan = scan_with(link, kLongReplyWaitUs);
        scan.needed_long_wait = true;
        return scan;
    }
}

}  // namespace halvo::diag_core
