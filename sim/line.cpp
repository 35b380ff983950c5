/*
 * Works out when bytes reach the robot and the host, in nanoseconds, and makes the noise; nothing
 * is queued or waited for here. Both directions push a time that falls in the outage to its end
 * and clamp it so that no byte overtakes an earlier one. State carries over from byte to byte, so
 * calls must come in line order. Jitter and noise draw from one seeded generator: an extra draw
 * changes all that follow.
 */
#include "line.h"

#include <algorithm>

namespace sim {
namespace {
constexpr std::uint64_t kNsPerMs = 1000000;
// Bytes on the robot's line closer together than this go through the
// network in one segment, with one jitter.
constexpr std::uint64_t kSegmentGapNs = 1000000;
constexpr unsigned kMaxNoiseBytes = 8;
}  // namespace

Line::Line(const Options& options) : options_(options), random_(options.seed) {}

bool Line::holds_input(std::uint64_t now_ns) const {
    return options_.rtt_ms != 0 || options_.jitter_ms != 0 || in_outage(now_ns) ||
           last_arrival_ > now_ns;
}

std::uint64_t Line::hop_ns() {
    // Multiplied before halving, so rtt=5 gives 2.5 ms each way, not 2.
    std::uint64_t ns = std::uint64_t{options_.rtt_ms} * kNsPerMs / 2;
    if (options_.jitter_ms != 0) {
        std::uniform_int_distribution<std::uint64_t> jitter(
            0, std::uint64_t{options_.jitter_ms} * kNsPerMs);
        ns += jitter(random_);
    }
    return ns;
}

std::uint64_t Line::arrival(std::uint64_t now_ns) {
    std::uint64_t t = std::max(now_ns + hop_ns(), last_arrival_);
    if (in_outage(t)) t = outage_end_ns_;
    last_arrival_ = t;
    return t;
}

std::uint64_t Line::delivery(std::uint64_t line_ns, bool* regroup) {
    *regroup = false;
    std::uint64_t t = line_ns;
    if (options_.usb_latency_ms != 0) {
        if (packet_count_ != 0 && line_ns < packet_due_) {
            ++packet_count_;
            t = packet_due_;
            if (packet_count_ == kUsbPayload) {  // full: it goes now
                t = line_ns;
                packet_count_ = 0;
                *regroup = true;
            }
        } else {
            packet_before_ = last_delivery_;
            packet_due_ = line_ns + static_cast<std::uint64_t>(options_.usb_latency_ms) * kNsPerMs;
            packet_count_ = 1;
            t = packet_due_;
        }
    }
    if (in_outage(t)) t = outage_end_ns_;
    if (options_.rtt_ms != 0 || options_.jitter_ms != 0) {
        if (!segment_open_ || line_ns > last_line_ns_ + kSegmentGapNs) segment_hop_ns_ = hop_ns();
        segment_open_ = true;
        t += segment_hop_ns_;
    }
    last_line_ns_ = line_ns;
    // With usb=16, no hop and a first byte at 0 ms, the packet is due at 16 ms. If byte 62 comes
    // at 6 ms, the packet goes at 6 ms. last_delivery_ already stands at 16 ms by then, so a full
    // packet is held back only by packet_before_, the delivery before it began.
    t = std::max(t, *regroup ? packet_before_ : last_delivery_);
    last_delivery_ = t;
    return t;
}

void Line::request_served(unsigned requests, std::uint64_t now_ns) {
    // The count must match exactly, so a caller that skips it starts no outage; a set end time
    // rules out a second one.
    if (options_.outage_ms == 0 || outage_end_ns_ != 0 || requests != options_.outage_after) return;
    outage_start_ns_ = now_ns;
    outage_end_ns_ = now_ns + static_cast<std::uint64_t>(options_.outage_ms) * kNsPerMs;
}

std::vector<std::uint8_t> Line::noise_burst(unsigned requests) {
    if (options_.noise_every == 0 || requests % options_.noise_every != 0) return {};
    std::uniform_int_distribution<unsigned> length(1, kMaxNoiseBytes);
    std::uniform_int_distribution<unsigned> byte(0, 0xFF);
    std::vector<std::uint8_t> burst(length(random_));
    std::generate(burst.begin(), burst.end(),
                  [&] { return static_cast<std::uint8_t>(byte(random_)); });
    return burst;
}

}  // namespace sim
