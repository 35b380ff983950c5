// The bus scan: a stretch read finds each servo (a read changes nothing),
// then the servo is asked the rest.
#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>

#include "halvo4_motion.hpp"
#include "servo_exchange.h"

namespace halvo::motion {
namespace {

// Tries of the stretch read while it comes damaged, and passes over the
// IDs that did not answer while late replies show the wait was too short.
constexpr int kFindTries = 3;
constexpr int kPasses = 3;

class Scanner {
public:
    Scanner(ICSData* link, const ScanOptions& options)
        : link_(link), options_(options), wait_(options.reply_timeout_us) {}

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
        report_.reply_timeout_us = wait_.timeout_us();
        return report_;
    }

private:
    Reply heard(const Reply& r) {
        report_.late_replies += r.late;
        if (r.status == Reply::bad) ++report_.bad_replies;
        if (r.status == Reply::line_failed) throw LineError(r.error);
        return r;
    }
    Reply parameter(int id, unsigned char p) { return heard(read_parameter(link_, id, p, wait_)); }
    // A reading, asked once more when it comes damaged; -1 if still not whole.
    int reading(const std::function<Reply()>& ask) {
        Reply r = ask();
        if (r.status == Reply::bad) r = ask();
        return r.status == Reply::ok ? r.value : -1;
    }

    // True when id answered (listed, or damaged every time).
    bool look_for(int id) {
        Reply stretch = parameter(id, kStretchParameter);
        // Only a damaged reply that could be its own says the servo is
        // there; an exchange refused, or our echoes held by an outage, not.
        bool damaged = stretch.status == Reply::bad && !stretch.foreign;
        for (int t = 1; t < kFindTries && stretch.status == Reply::bad; ++t) {
            stretch = parameter(id, kStretchParameter);
            damaged = damaged || (stretch.status == Reply::bad && !stretch.foreign);
        }
        if (stretch.status == Reply::missing) return false;
        if (stretch.status != Reply::ok) {
            if (damaged) damaged_.insert(id);
            return false;
        }
        damaged_.erase(id);
        ServoInfo info{id, -1, stretch.value, -1, -1};
        info.speed = reading([&] { return parameter(id, kSpeedParameter); });
        // Current before the hold: holding ends a move, and the current with it.
        info.current = reading([&] { return parameter(id, kCurrentParameter); });
        if (options_.read_position)
            info.position =
                reading([&] { return heard(exchange_position(link_, id, kHoldPosition, wait_)); });
        report_.servos.push_back(info);
        return true;
    }

    ICSData* link_;
    const ScanOptions& options_;
    ReplyWait wait_;
    ScanReport report_;
    std::set<int> damaged_;
};

}  // namespace

ScanReport scan_report(ICSData* link, const ScanOptions& options) {
    if (!link) throw std::invalid_argument("no ICS link");
    if (options.first_id < 0 || options.last_id > kMaxServoId || options.first_id > options.last_id)
        throw std::invalid_argument("the scan's IDs must be 0-31, first to last");
    if (!valid_reply_timeout(options.reply_timeout_us))
        throw std::invalid_argument(
            "the reply timeout must be -1 (from the line), 0 (the commands' second) or 1-" +
            std::to_string(kMaxReplyTimeoutUs) + " us");
    return Scanner(link, options).run();
}

std::vector<ServoInfo> scan(ICSData* link, const ScanOptions& options) {
    return scan_report(link, options).servos;
}

}  // namespace halvo::motion
