#include "ics_bus.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr std::uint8_t kPosition = 0x80;
constexpr std::uint8_t kParamRead = 0xA0;
constexpr std::uint8_t kParamWrite = 0xC0;
constexpr std::uint8_t kIdCommand = 0xE0;
constexpr std::uint8_t kStretch = 0x01;
constexpr std::uint8_t kSpeed = 0x02;
constexpr std::uint8_t kCurrent = 0x03;
// At speed 127 a servo crosses its whole working range in about a quarter
// of a second; lower speeds are proportionally slower.
constexpr double kUnitsPerMsAtFullSpeed = 32;
// How far the hand moves a free servo either way of where it took it.
constexpr double kHandReach = 1500;
constexpr double kTwoPi = 6.283185307179586;
// Current drawn by a servo that moves, and by one that stands.
constexpr std::uint8_t kMovingCurrent = 12;
constexpr std::uint8_t kStandingCurrent = 2;

// Splits the rounded position into two 7-bit halves, so no reply byte has its top bit set: 7500
// becomes 0x3A, 0x4C (58 * 128 + 76).
Bytes position_reply(std::uint8_t command, double position) {
    const unsigned p = static_cast<unsigned>(std::lround(position));
    return {static_cast<std::uint8_t>(command & 0x7F), static_cast<std::uint8_t>((p >> 7) & 0x7F),
            static_cast<std::uint8_t>(p & 0x7F)};
}

}  // namespace

std::size_t ics_packet_length(std::uint8_t command) {
    switch (command & 0xE0) {
        case kParamRead: return 2;
        case kIdCommand: return 4;
        default: return 3;  // position command and parameter write
    }
}

IcsBus::IcsBus(const std::vector<int>& ids) {
    for (int id : ids) {
        Servo s;
        s.id = static_cast<std::uint8_t>(id);
        servos_.push_back(s);
    }
}

// The pointer aims into servos_, which is filled only in the constructor, so it stays valid while
// the bus lives and shows later changes.
Servo* IcsBus::find(int id) {
    const auto s = std::find_if(servos_.begin(), servos_.end(),
                                [id](const Servo& servo) { return servo.id == id; });
    return s == servos_.end() ? nullptr : &*s;
}

const Servo* IcsBus::servo(int id, std::uint64_t now_ns) {
    travel(now_ns);
    return find(id);
}

void IcsBus::travel(std::uint64_t now_ns) {
    const double ms = now_ns > last_ns_ ? static_cast<double>(now_ns - last_ns_) / 1e6 : 0;
    last_ns_ = now_ns;
    for (Servo& s : servos_) {
        if (s.free) {
            hand(s, now_ns);
            continue;
        }
        const double step = ms * kUnitsPerMsAtFullSpeed * s.speed / 127.0;
        const double target = s.target;
        s.position = s.position < target ? std::min(s.position + step, target)
                                         : std::max(s.position - step, target);
    }
}

// A smooth swing from where the servo was freed, each ID a little later
// in the cycle, within the working range.
void IcsBus::hand(Servo& s, std::uint64_t now_ns) const {
    if (hand_period_ms_ == 0) return;
    const double phase = s.id * kTwoPi / 8;
    const double t = static_cast<double>(now_ns - s.freed_at_ns) / 1e6 / hand_period_ms_;
    const double p =
        s.freed_at_position + kHandReach * (std::sin(kTwoPi * t + phase) - std::sin(phase));
    s.position = std::clamp(p, 3500.0, 11500.0);
}

void IcsBus::set_speed(int id, std::uint8_t speed) {
    Servo* s = find(id);
    if (s && speed >= 1) s->speed = speed;
}

Bytes IcsBus::handle(const Bytes& packet, std::uint64_t now_ns) {
    travel(now_ns);
    if (packet.empty() || packet.size() != ics_packet_length(packet[0])) return {};
    const std::uint8_t command = packet[0] & 0xE0;
    // This comes before the lookup because the low five bits of an ID write are the new ID, which
    // no servo need have yet.
    if (command == kIdCommand) return id_command(packet);
    Servo* s = find(packet[0] & 0x1F);
    if (!s) return {};
    switch (command) {
        case kPosition: return position_command(*s, packet);
        case kParamRead: return parameter_read(*s, packet);
        case kParamWrite: return parameter_write(*s, packet);
        default: return {};
    }
}

Bytes IcsBus::position_command(Servo& s, const Bytes& packet) {
    // The servo answers with where it is, then starts to move.
    Bytes reply = position_reply(packet[0], s.position);
    const std::uint16_t value = static_cast<std::uint16_t>((packet[1] << 7) | packet[2]);
    if (value == kIcsFree) {
        if (!s.free) {
            s.freed_at_position = s.position;
            s.freed_at_ns = last_ns_;
        }
        s.free = true;
    } else if (value == kIcsHold) {
        s.free = false;
        s.target = static_cast<std::uint16_t>(std::lround(s.position));
    } else {
        s.free = false;
        s.target = value;
    }
    return reply;
}

Bytes IcsBus::parameter_read(Servo& s, const Bytes& packet) {
    std::uint8_t value = 0;
    switch (packet[1]) {
        case kStretch: value = s.stretch; break;
        case kSpeed: value = s.speed; break;
        case kCurrent:
            // The position is fractional while moving, so it is rounded before the comparison;
            // within half a unit of the target the servo counts as standing.
            value =
                !s.free && std::lround(s.position) != s.target ? kMovingCurrent : kStandingCurrent;
            break;
        default: return {};
    }
    return {static_cast<std::uint8_t>(packet[0] & 0x7F), packet[1], value};
}

// A value out of range changes nothing and gets silence; an accepted one is echoed back.
Bytes IcsBus::parameter_write(Servo& s, const Bytes& packet) {
    const std::uint8_t value = packet[2];
    switch (packet[1]) {
        case kStretch:
            if (value < 1) return {};
            s.stretch = value;
            break;
        case kSpeed:
            // Speed 0 would make every step in travel() zero, and the servo would never reach a
            // new target.
            if (value < 1) return {};
            s.speed = value;
            break;
        // Writing sets the limit, whereas reading the same parameter returns the current drawn, so
        // a read does not give back what was written.
        case kCurrent:
            if (value < 1 || value > 63) return {};
            s.current_limit = value;
            break;
        default: return {};
    }
    return {static_cast<std::uint8_t>(packet[0] & 0x7F), packet[1], value};
}

Bytes IcsBus::id_command(const Bytes& packet) {
    // Every servo on the bus answers an ID command, so only a lone servo
    // gives a readable reply.
    if (servos_.size() != 1) return {};
    Servo& s = servos_.front();
    const bool read = packet[1] == 0x00 && packet[2] == 0x00 && packet[3] == 0x00;
    const bool write = packet[1] == 0x01 && packet[2] == 0x01 && packet[3] == 0x01;
    if (read && packet[0] == 0xFF) return {static_cast<std::uint8_t>(kIdCommand | s.id)};
    if (!write) return {};
    // 0xE6 with three 0x01 bytes makes the servo ID 6 and is answered with 0xE6; its former ID
    // then gets no answer.
    s.id = packet[0] & 0x1F;
    return {static_cast<std::uint8_t>(kIdCommand | s.id)};
}

}  // namespace sim
