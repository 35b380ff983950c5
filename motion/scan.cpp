// The bus scan: a stretch read finds each servo (a read changes nothing),
// then the servo is asked the rest.
#include <functional>
#include <stdexcept>

#include "halvo4_motion.hpp"
#include "servo_exchange.h"

namespace halvo::motion {
namespace {

// A reading, asked once more when it comes damaged; -1 if still not whole.
int reading(const Reply& first, const std::function<Reply()>& again) {
    Reply r = first.status == Reply::bad ? again() : first;
    if (r.status == Reply::line_failed) throw LineError(r.error);
    return r.status == Reply::ok ? r.value : -1;
}

}  // namespace

std::vector<ServoInfo> scan(ICSData* link, const ScanOptions& options) {
    if (!link) throw std::invalid_argument("no ICS link");
    if (options.first_id < 0 || options.last_id > kMaxServoId || options.first_id > options.last_id)
        throw std::invalid_argument("the scan's IDs must be 0-31, first to last");
    const int timeout = options.reply_timeout_us;
    std::vector<ServoInfo> found;
    for (int id = options.first_id; id <= options.last_id; ++id) {
        auto parameter = [&](unsigned char p) { return read_parameter(link, id, p, timeout); };
        const Reply stretch = parameter(kStretchParameter);
        if (stretch.status == Reply::line_failed) throw LineError(stretch.error);
        if (stretch.status == Reply::missing) continue;
        ServoInfo info{id, -1, -1, -1, -1};
        info.stretch = reading(stretch, [&] { return parameter(kStretchParameter); });
        info.speed =
            reading(parameter(kSpeedParameter), [&] { return parameter(kSpeedParameter); });
        // Current before the hold: holding ends a move, and the current with it.
        info.current =
            reading(parameter(kCurrentParameter), [&] { return parameter(kCurrentParameter); });
        auto hold = [&] { return exchange_position(link, id, kHoldPosition, timeout); };
        if (options.read_position) info.position = reading(hold(), hold);
        found.push_back(info);
    }
    return found;
}

}  // namespace halvo::motion
