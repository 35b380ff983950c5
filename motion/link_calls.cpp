// The engine's calls that take an open ICS link record: each runs the same
// call on link_bus(record).
#include "halvo4.h"
#include "link_bus.hpp"

namespace halvo::motion {
namespace {

// Shared by both ways a null link is told: thrown as std::invalid_argument by the scans and
// free_servos, returned in the result's error by playing and teaching.
constexpr const char* kNoLink = "no ICS link";

// Sets error alone: stopped stays false and line_failure none, so a caller must look at error to
// learn that nothing was played.
PlayResult refused_for_no_link() {
    PlayResult result;
    result.error = kNoLink;
    return result;
}

}  // namespace

ScanReport scan_report(ICSData* link, const ScanOptions& options) {
    if (!link) throw std::invalid_argument(kNoLink);
    const std::unique_ptr<ServoBus> bus = link_bus(link);
    // *bus is a ServoBus&, which picks the engine's overload and not this one again.
    return scan_report(*bus, options);
}

// Keeps the servo list only; damaged_ids and the reply counts are dropped.
std::vector<ServoInfo> scan(ICSData* link, const ScanOptions& options) {
    return scan_report(link, options).servos;
}

PlayResult Player::play(ICSData* link, const Trajectory& trajectory, const PlayOptions& options) {
    if (!link) return refused_for_no_link();
    // The player's own clock times the exchanges too, so a fake clock governs both.
    const std::unique_ptr<ServoBus> bus = link_bus(link, nullptr, clock_);
    return play(*bus, trajectory, options);
}

PlayResult Player::go_to(ICSData* link, const std::map<int, int>& targets, double duration_ms,
                         Profile profile, const PlayOptions& options) {
    if (!link) return refused_for_no_link();
    const std::unique_ptr<ServoBus> bus = link_bus(link, nullptr, clock_);
    return go_to(*bus, targets, duration_ms, profile, options);
}

PlayResult go_to(ICSData* link, const std::map<int, int>& targets, double duration_ms,
                 Profile profile, const PlayOptions& options, Player* player) {
    if (player) return player->go_to(link, targets, duration_ms, profile, options);
    // Local to this call, so no other thread can reach it to stop the motion.
    Player own;
    return own.go_to(link, targets, duration_ms, profile, options);
}

std::vector<int> free_servos(ICSData* link, const std::vector<int>& ids, int reply_timeout_us) {
    if (!link) throw std::invalid_argument(kNoLink);
    const std::unique_ptr<ServoBus> bus = link_bus(link);
    return free_servos(*bus, ids, reply_timeout_us);
}

TeachResult Teacher::teach(ICSData* link, const TeachOptions& options) {
    // Tested first because link_bus would throw for a null record.
    if (!link) {
        TeachResult result;
        result.error = kNoLink;
        return result;
    }
    const std::unique_ptr<ServoBus> bus = link_bus(link, nullptr, clock_);
    return teach(*bus, options);
}

}  // namespace halvo::motion
