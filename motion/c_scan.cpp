// The C call of the scan.
#include <exception>

#include "c_api.h"

// Scans a range of servo IDs and copies what the servos reported into the caller's array. This
// shorter call goes through the longer one with no place for damaged and late replies, so both
// share the same checks and the same turning of exceptions into -1 and a message.
extern "C" int hmotion_scan(ICSData* link, int first_id, int last_id, int timeout_us,
                            hmotion_servo_info* out, int capacity, char* error, size_t error_size) {
    return hmotion_scan_report(link, first_id, last_id, timeout_us, out, capacity, nullptr, error,
                               error_size);
}

extern "C" int hmotion_scan_report(ICSData* link, int first_id, int last_id, int timeout_us,
                                   hmotion_servo_info* out, int capacity, hmotion_scan_heard* heard,
                                   char* error, size_t error_size) {
    if (capacity < 0 || (capacity > 0 && !out)) {
        halvo::motion::copy_error(error, error_size, "no room for the scan's results");
        return -1;
    }
    try {
        halvo::motion::ScanOptions options;
        options.first_id = first_id;
        options.last_id = last_id;
        options.reply_timeout_us = timeout_us;
        const halvo::motion::ScanReport report = halvo::motion::scan_report(link, options);
        const auto& found = report.servos;
        // Cleared first because damaged_count serves as the write index below and must start at 0.
        if (heard) {
            *heard = {};
            heard->bad_replies = report.bad_replies;
            heard->late_replies = report.late_replies;
            heard->reply_timeout_us = report.reply_timeout_us;
            for (const int id : report.damaged_ids) heard->damaged_ids[heard->damaged_count++] = id;
        }
        // Fills no more than capacity entries but returns the full number found: room for 4 with 6
        // servos found writes 4 and returns 6.
        for (int i = 0; i < capacity && i < static_cast<int>(found.size()); ++i) {
            const auto& s = found[static_cast<std::size_t>(i)];
            out[i] = {s.id, s.position, s.stretch, s.speed, s.current};
        }
        return static_cast<int>(found.size());
    } catch (const std::exception& e) {
        halvo::motion::copy_error(error, error_size, e.what());
        return -1;
    }
}
