// The bus scan: a stretch read finds each servo (a read changes nothing),
// then the servo is asked the rest.
#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>

#include "motion_engine.hpp"
#include "servo_requests.h"

namespace halvo::motion {
namespace {

// Tries of the stretch read while it comes damaged, and passes over the
// IDs that did not answer while late replies show the wait was too short.
constexpr int kFindTries = 3;
constexpr int kPasses = 3;

class Scanner {
public:
    Scanner(ServoBus& bus, const ScanOptions& options) : bus_(bus), options_(options) {
        bus_.begin(options.reply_timeout_us);
    }

    ScanReport run() {
        std::vector<int> unanswered;
        for (int id = options_.first_id; id <= options_.last_id; ++id) unanswered.push_back(id);
        for (int pass = 0; pass < kPasses && !unanswered.empty(); ++pass) {
            const int late_before = report_.late_replies;
            std::vector<int> still;
            std::copy_if(unanswered.begin(), unanswered.end(), std::back_inserter(still),
                         [this](int id) { return !look_for(id); });
            unanswered = std::move(still);
            if (report_.late_replies == late_before) break;
        }
        std::sort(report_.servos.begin(), report_.servos.end(),
                  [](const ServoInfo& a, const ServoInfo& b) { return a.id < b.id; });
        for (const int id : unanswered)
            if (damaged_.count(id)) report_.damaged_ids.push_back(id);
        report_.reply_timeout_us = bus_.reply_timeout_us();
        return report_;
    }

private:
    BusReply heard(const BusReply& r) {
        report_.late_replies += r.late;
        if (r.status == BusReply::damaged) ++report_.bad_replies;
        if (r.status == BusReply::line_failed) throw LineError(r.error, r.failure);
        return r;
    }
    BusReply parameter(int id, Parameter p) { return heard(bus_.read(id, p)); }
    // A reading, asked once more when it comes damaged; -1 if still not whole.
    int reading(const std::function<BusReply()>& ask) {
        BusReply r = ask();
        if (r.status == BusReply::damaged) r = ask();
        return r.status == BusReply::ok ? r.value : -1;
    }

    // True when id answered (listed, or damaged every time).
    bool look_for(int id) {
        BusReply stretch = parameter(id, Parameter::stretch);
        // Only a damaged reply that could be its own says the servo is
        // there; an exchange refused, or our echoes held by an outage, not.
        bool damaged = stretch.status == BusReply::damaged && !stretch.foreign;
        for (int t = 1; t < kFindTries && stretch.status == BusReply::damaged; ++t) {
            stretch = parameter(id, Parameter::stretch);
            damaged = damaged || (stretch.status == BusReply::damaged && !stretch.foreign);
        }
        if (stretch.status == BusReply::missing) return false;
        if (stretch.status != BusReply::ok) {
            if (damaged) damaged_.insert(id);
            return false;
        }
        damaged_.erase(id);
        ServoInfo info{id, -1, stretch.value, -1, -1};
        info.speed = reading([&] { return parameter(id, Parameter::speed); });
        // Current before the hold: holding ends a move, and the current with it.
        info.current = reading([&] { return parameter(id, Parameter::current); });
        if (options_.read_position) info.position = reading([&] { return heard(bus_.hold(id)); });
        report_.servos.push_back(info);
        return true;
    }

    ServoBus& bus_;
    const ScanOptions& options_;
    ScanReport report_;
    std::set<int> damaged_;
};

}  // namespace

ScanReport scan_report(ServoBus& bus, const ScanOptions& options) {
    if (options.first_id < 0 || options.last_id > kMaxServoId || options.first_id > options.last_id)
        throw std::invalid_argument("the scan's IDs must be " HALVO_TEXT_ID_RANGE
                                    ", first to last");
    if (!valid_reply_timeout(options.reply_timeout_us))
        throw std::invalid_argument(reply_timeout_refusal());
    return Scanner(bus, options).run();
}

std::vector<ServoInfo> scan(ServoBus& bus, const ScanOptions& options) {
    return scan_report(bus, options).servos;
}

}  // namespace halvo::motion
