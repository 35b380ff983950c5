/*
 * Plays the robot's end of a serial line. receive() echoes bytes and gathers them into packets;
 * complete() gives each packet to the servo bus or the controller by the top bit of its first
 * byte, applies the line faults and queues the reply. Echo and replies share one queue of bytes
 * with due times that never decrease, and take() hands out those that are due.
 */
#include "robot.h"

#include <algorithm>

namespace sim {
namespace {
// A controller frame has at least length, command and checksum.
constexpr std::size_t kMinFrame = 3;
constexpr std::uint64_t kNsPerMs = 1000000;

// 0 turns a fault off; n = 3 hits counts 3, 6, 9 and so on.
bool every(unsigned n, unsigned count) { return n != 0 && count % n == 0; }

// The byte a line fault hits: byte 1, the one the controller commands test
// (byte 0 of a one-byte reply).
std::size_t fault_byte(const Bytes& reply) { return reply.size() > 1 ? 1 : 0; }
}  // namespace

Robot::Robot(const Options& options, Clock clock, ExchangeSink sink)
    : options_(options),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      controller_(std::uint64_t{options.motion_ms} * kNsPerMs),
      ics_(options.servos) {}

void Robot::receive(const std::uint8_t* data, std::size_t n) {
    const std::uint64_t now = clock_();
    if (hung_up()) return;
    // A long pause abandons a half-received packet, so the next byte starts a fresh one.
    if (!packet_.empty() && now - last_rx_ns_ > kResyncGapNs) discard(now);
    for (std::size_t i = 0; i < n; ++i) {
        // The limit can be reached in the middle of a buffer; the remaining bytes are then neither
        // echoed nor handled.
        if (options_.hangup_after != 0 && requests_ >= options_.hangup_after) return;
        // The echo is queued before accept(), which may queue the reply, so it comes first on the
        // line.
        if (!options_.no_echo) queue(data[i], now);
        last_rx_ns_ = now;
        accept(data[i], now);
    }
}

void Robot::accept(std::uint8_t byte, std::uint64_t now_ns) {
    const bool command_byte = byte & 0x80;
    // A byte with the top bit set inside an ICS packet starts a new one.
    if (!packet_.empty() && (packet_[0] & 0x80) && command_byte) discard(now_ns);
    if (packet_.empty()) {
        if (command_byte) {
            expected_ = ics_packet_length(byte);
        } else if (byte >= kMinFrame) {
            expected_ = byte;
        } else {
            packet_.push_back(byte);  // no packet is that short: drop it
            discard(now_ns);
            return;
        }
    }
    packet_.push_back(byte);
    if (packet_.size() == expected_) complete(now_ns);
}

void Robot::complete(std::uint64_t now_ns) {
    ++requests_;
    Bytes reply =
        (packet_[0] & 0x80) ? ics_.handle(packet_, now_ns) : controller_.handle(packet_, now_ns);
    std::size_t parity_error_at = kNoByte;
    if (!reply.empty()) reply = apply_faults(std::move(reply), &parity_error_at);
    // cppcheck-suppress redundantAssignment ; now_ns is a parameter read here, not overwritten
    const std::uint64_t start = now_ns + std::uint64_t{options_.delay_ms} * kNsPerMs;
    for (std::size_t i = 0; i < reply.size(); ++i) queue(reply[i], start, i == parity_error_at);
    // The sink sees the reply after the faults, though a byte marked with a parity error is still
    // in it.
    if (sink_) sink_({now_ns, packet_, reply, false});
    packet_.clear();
    expected_ = 0;
}

void Robot::discard(std::uint64_t now_ns) {
    if (sink_) sink_({now_ns, packet_, {}, true});
    packet_.clear();
    expected_ = 0;
}

Bytes Robot::apply_faults(Bytes reply, std::size_t* parity_error_at) {
    if (options_.silent) return {};
    // All faults share this count, dropped replies included: with drop=2 and cut=3, reply 6 is
    // dropped and never cut.
    ++replies_;
    if (every(options_.drop_every, replies_)) return {};
    if (every(options_.cut_every, replies_)) reply.pop_back();
    // Cutting a one-byte reply leaves nothing for fault_byte() to index.
    if (reply.empty()) return reply;
    if (every(options_.flip_every, replies_)) reply[fault_byte(reply)] ^= 0x01;
    if (every(options_.parity_every, replies_)) *parity_error_at = fault_byte(reply);
    return reply;
}

void Robot::queue(std::uint8_t byte, std::uint64_t earliest_ns, bool parity_error) {
    // A byte waits for the one queued before it; with pace it also takes its own line time.
    std::uint64_t due = std::max(earliest_ns, line_free_ns_);
    if (options_.pace) due += kByteTimeNs;
    line_free_ns_ = due;
    out_.push_back({due, byte, parity_error});
}

std::size_t Robot::take(std::uint8_t* out, std::size_t cap) {
    const std::uint64_t now = clock_();
    std::size_t n = 0;
    while (n < cap && !out_.empty() && out_.front().due_ns <= now) {
        // A byte with a parity error is removed without being delivered or using up cap.
        if (!out_.front().parity_error) out[n++] = out_.front().byte;
        out_.pop_front();
    }
    return n;
}

std::optional<std::uint64_t> Robot::next_due() const {
    if (out_.empty()) return std::nullopt;
    return out_.front().due_ns;
}

std::optional<std::uint64_t> Robot::last_due() const {
    if (out_.empty()) return std::nullopt;
    return out_.back().due_ns;
}

// The line stays up until the last queued byte has been taken, so the final reply still arrives.
bool Robot::hung_up() const {
    return options_.hangup_after != 0 && requests_ >= options_.hangup_after && out_.empty();
}

}  // namespace sim
