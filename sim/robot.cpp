/*
 * Turns the bytes a host sends into packets, and the answers to those packets into timed output.
 * Input goes straight to take_in or waits in in_ until advance finds it due; accept then builds up
 * packet_, and complete has the servo bus or the controller answer it. Echo, noise and reply bytes
 * all pass through queue, which gives each a due time. Waiting input moves on only inside receive
 * and take, so a caller has to keep calling one of them.
 */
#include "robot.h"

#include <algorithm>

namespace sim {
namespace {
// A controller frame has at least length, command and checksum.
constexpr std::size_t kMinFrame = 3;
constexpr std::uint64_t kNsPerMs = 1000000;

// A period of 0 turns a fault off, and testing it first avoids a modulo by zero; a period of 3
// hits replies 3, 6, 9.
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
      ics_(options.servos),
      line_(options) {}

void Robot::receive(const std::uint8_t* data, std::size_t n) {
    const std::uint64_t now = clock_();
    if (hung_up()) return;
    advance(now);
    // Bytes go straight in only when none are still on their way, or they would overtake those in
    // in_.
    if (!line_.holds_input(now) && in_.empty()) {
        take_in(data, n, now);
        return;
    }
    const std::uint64_t due = line_.arrival(now);
    for (std::size_t i = 0; i < n; ++i) in_.push_back({due, data[i]});
}

void Robot::advance(std::uint64_t now_ns) {
    while (!in_.empty() && in_.front().due_ns <= now_ns) {
        const std::uint64_t due = in_.front().due_ns;
        std::vector<std::uint8_t> bytes;
        while (!in_.empty() && in_.front().due_ns == due) {
            bytes.push_back(in_.front().byte);
            in_.pop_front();
        }
        // Handled at the time the bytes were due, not at the time of this call, so a late poll
        // shifts neither the resync gap nor the reply times.
        take_in(bytes.data(), bytes.size(), due);
    }
}

void Robot::take_in(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
    if (!packet_.empty() && now - last_rx_ns_ > kResyncGapNs) discard(now);
    for (std::size_t i = 0; i < n; ++i) {
        // Tested for each byte, because a packet completed earlier in this loop may have reached
        // the limit.
        if (options_.hangup_after != 0 && requests_ >= options_.hangup_after) return;
        // The echo must be queued before accept, which may complete the packet and queue its reply
        // at once.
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
            // Stored first so that the record made by discard shows the byte.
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
    line_.request_served(requests_, now_ns);
    for (const std::uint8_t b : line_.noise_burst(requests_)) queue(b, now_ns);
    // cppcheck-suppress redundantAssignment ; now_ns is a parameter read here, not overwritten
    const std::uint64_t start = now_ns + std::uint64_t{options_.delay_ms} * kNsPerMs;
    for (std::size_t i = 0; i < reply.size(); ++i) queue(reply[i], start, i == parity_error_at);
    // The record shows neither the noise bytes nor which byte carries a parity error.
    if (sink_) sink_({now_ns, packet_, reply, false});
    packet_.clear();
    expected_ = 0;
}

void Robot::discard(std::uint64_t now_ns) {
    if (sink_) sink_({now_ns, packet_, {}, true});
    packet_.clear();
    expected_ = 0;
}

// Called only with a reply that is not empty, so the fault periods count replies, not requests.
// Faults can add up: with a cut period of 2 and a flip period of 3, reply 6 is shortened and then
// has a bit flipped.
Bytes Robot::apply_faults(Bytes reply, std::size_t* parity_error_at) {
    if (options_.silent) return {};
    ++replies_;
    if (every(options_.drop_every, replies_)) return {};
    if (every(options_.cut_every, replies_)) reply.pop_back();
    // Cutting a one-byte reply leaves nothing, and fault_byte would then index past the end.
    if (reply.empty()) return reply;
    if (every(options_.flip_every, replies_)) reply[fault_byte(reply)] ^= 0x01;
    if (every(options_.parity_every, replies_)) *parity_error_at = fault_byte(reply);
    return reply;
}

void Robot::queue(std::uint8_t byte, std::uint64_t earliest_ns, bool parity_error) {
    std::uint64_t on_line = std::max(earliest_ns, line_free_ns_);
    if (options_.pace) on_line += kByteTimeNs;
    line_free_ns_ = on_line;
    bool regroup = false;
    const std::uint64_t due = line_.delivery(on_line, &regroup);
    if (regroup) {
        // The full USB packet goes with this byte: its earlier bytes, not
        // yet taken, come now too.
        std::size_t moved = 0;
        // This byte is not in out_ yet, hence the + 1: at most kUsbPayload - 1 earlier bytes join
        // it. The min never makes a byte later.
        for (auto it = out_.rbegin(); it != out_.rend() && moved + 1 < kUsbPayload; ++it, ++moved)
            it->due_ns = std::min(it->due_ns, due);
    }
    out_.push_back({due, byte, parity_error});
}

std::size_t Robot::take(std::uint8_t* out, std::size_t cap) {
    const std::uint64_t now = clock_();
    advance(now);
    std::size_t n = 0;
    while (n < cap && !out_.empty() && out_.front().due_ns <= now) {
        // A byte with a parity error leaves the queue without using up cap, so a result of 0 can
        // still mean that output was removed.
        if (!out_.front().parity_error) out[n++] = out_.front().byte;
        out_.pop_front();
    }
    return n;
}

std::optional<std::uint64_t> Robot::next_due() const {
    if (out_.empty() && in_.empty()) return std::nullopt;
    if (out_.empty()) return in_.front().due_ns;
    if (in_.empty()) return out_.front().due_ns;
    return std::min(out_.front().due_ns, in_.front().due_ns);
}

std::optional<std::uint64_t> Robot::last_due() const {
    if (out_.empty()) return std::nullopt;
    return out_.back().due_ns;
}

bool Robot::hung_up() const {
    return options_.hangup_after != 0 && requests_ >= options_.hangup_after && out_.empty() &&
           in_.empty();
}

}  // namespace sim
