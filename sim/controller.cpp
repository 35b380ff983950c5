#include "controller.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sim {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNack = 0x15;
constexpr std::uint8_t kCmdMemory = 0x00;
constexpr std::uint8_t kCmdMotionCall = 0x0C;
constexpr std::uint8_t kCmdServoPositions = 0x10;
constexpr std::uint8_t kCmdAcknowledge = 0xFE;
constexpr std::uint8_t kMemRead = 0x20;
constexpr std::uint8_t kMemWrite = 0x02;
constexpr std::uint8_t kPioMask = 0x2F;
constexpr unsigned kAnalogPorts = 11;
constexpr unsigned kLivePort = 1;
constexpr double kPi = 3.14159265358979323846;
// Analog port 1 swings around its mean once every few seconds, so that a
// watcher sees it move between two reads a second apart.
constexpr double kLivePeriodNs = 8e9;
constexpr double kLiveMean = 512;
constexpr double kLiveSwing = 300;
// The PIO inputs count up in binary, one step every half second.
constexpr std::uint64_t kPioStepNs = 500000000;
// A servo's reported position follows its set position at this rate.
constexpr std::uint64_t kServoTravelNsPerUnit = 100000;  // 10 units a ms

bool checksum_ok(const Bytes& frame) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
    return static_cast<std::uint8_t>(sum) == frame.back();
}

Bytes nack(std::uint8_t command) { return make_frame(command, {kNack}); }
Bytes ack(std::uint8_t command) { return make_frame(command, {kAck}); }

unsigned bit_count(const std::uint8_t* bytes, unsigned n) {
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i)
        for (std::uint8_t b = bytes[i]; b; b &= static_cast<std::uint8_t>(b - 1)) ++k;
    return k;
}

}  // namespace

Bytes make_frame(std::uint8_t command, const Bytes& payload) {
    Bytes frame;
    frame.push_back(static_cast<std::uint8_t>(3 + payload.size()));
    frame.push_back(command);
    frame.insert(frame.end(), payload.begin(), payload.end());
    const unsigned sum = std::accumulate(frame.begin(), frame.end(), 0u);
    frame.push_back(static_cast<std::uint8_t>(sum));
    return frame;
}

Controller::Controller(std::uint64_t motion_run_ns) : motion_run_ns_(motion_run_ns) {
    // Idle: the EEPROM program has run, no motion pending.
    mem_[address::kOptions] = 0x4D;
    mem_[address::kOptions + 1] = 0x80;
    // Fixed analog ports carry 17 x the port number (first word 16 x,
    // second word 1 x), so a reader can tell them apart.
    for (unsigned port = 0; port < kAnalogPorts; ++port) {
        set_word(address::kAnalogFirst + 2 * port, static_cast<std::uint16_t>(16 * port));
        set_word(address::kAnalogSecond + 2 * port, static_cast<std::uint16_t>(port));
    }
    for (unsigned i = 0; i < kServoEntries; ++i) {
        const std::uint32_t entry = address::kServoTable + kServoEntrySize * i;
        mem_[entry + 1] = static_cast<std::uint8_t>(i);  // the servo's ID
        set_word(entry + 4, kServoCentre);               // position
        set_word(entry + 6, kServoCentre);               // set position
    }
    refresh(0);
}

std::uint16_t Controller::word(std::uint32_t addr) const {
    return static_cast<std::uint16_t>(mem_[addr] | (mem_[addr + 1] << 8));
}

void Controller::set_word(std::uint32_t addr, std::uint16_t value) {
    mem_[addr] = static_cast<std::uint8_t>(value & 0xFF);
    mem_[addr + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t Controller::peek(std::uint32_t addr, std::uint64_t now_ns) {
    refresh(now_ns);
    return addr < mem_.size() ? mem_[addr] : 0;
}

void Controller::refresh(std::uint64_t now_ns) {
    const double phase = 2 * kPi *
                         static_cast<double>(now_ns % static_cast<std::uint64_t>(kLivePeriodNs)) /
                         kLivePeriodNs;
    set_word(address::kAnalogFirst + 2 * kLivePort,
             static_cast<std::uint16_t>(std::lround(kLiveMean + kLiveSwing * std::sin(phase))));

    const std::uint8_t direction = mem_[address::kPioDirection] & kPioMask;
    const std::uint8_t inputs = static_cast<std::uint8_t>(now_ns / kPioStepNs) & kPioMask;
    mem_[address::kPioValue] =
        static_cast<std::uint8_t>((pio_outputs_ & direction) | (inputs & ~direction & kPioMask));

    if (motion_running_ && now_ns >= motion_end_ns_) {
        motion_running_ = false;
        mem_[address::kOptions] |= kMotionDone;
    }

    const std::uint64_t elapsed = now_ns > last_refresh_ns_ ? now_ns - last_refresh_ns_ : 0;
    const std::uint64_t travel = elapsed / kServoTravelNsPerUnit;
    for (unsigned i = 0; i < kServoEntries && travel > 0; ++i) {
        const std::uint32_t entry = address::kServoTable + kServoEntrySize * i;
        const long pos = word(entry + 4);
        const long target = word(entry + 6);
        const long step = static_cast<long>(std::min<std::uint64_t>(travel, 65535));
        const long next =
            pos < target ? std::min(pos + step, target) : std::max(pos - step, target);
        set_word(entry + 4, static_cast<std::uint16_t>(next));
    }
    // The part of a unit not yet travelled is kept for the next refresh, so
    // that frequent reads do not slow the servos down.
    if (now_ns < last_refresh_ns_) last_refresh_ns_ = now_ns;
    else last_refresh_ns_ += travel * kServoTravelNsPerUnit;
}

Bytes Controller::handle(const Bytes& frame, std::uint64_t now_ns) {
    const std::uint8_t command = frame.size() > 1 ? frame[1] : 0;
    if (frame.size() < 3 || !checksum_ok(frame)) return nack(command);
    refresh(now_ns);
    switch (command) {
        case kCmdAcknowledge:
            return frame.size() == 4 && frame[2] == kAck ? ack(kCmdAcknowledge) : nack(command);
        case kCmdMemory: return memory_command(frame, now_ns);
        case kCmdMotionCall: return motion_call(frame);
        case kCmdServoPositions: return servo_positions(frame);
        default: return nack(command);
    }
}

Bytes Controller::memory_command(const Bytes& frame, std::uint64_t now_ns) {
    if (frame.size() >= 3 && frame[2] == kMemRead && frame.size() == 10) {
        const std::uint32_t addr = frame[6] | (frame[7] << 8);
        const unsigned count = frame[8];
        // The reply's length byte must count the whole frame: at most 252 data bytes.
        if (count == 0 || 3 + count > 0xFF || addr + count > mem_.size()) return nack(kCmdMemory);
        return make_frame(kCmdMemory, Bytes(mem_.begin() + addr, mem_.begin() + addr + count));
    }
    if (frame.size() >= 8 && frame[2] == kMemWrite) {
        const std::uint32_t addr = frame[3] | (frame[4] << 8) | (frame[5] << 16);
        const std::size_t count = frame.size() - 7;
        if (addr + count > mem_.size()) return nack(kCmdMemory);
        for (std::size_t i = 0; i < count; ++i) mem_[addr + i] = frame[6 + i];
        // The PIO value register reads back the inputs; remember what the
        // host drives on the outputs.
        if (addr <= address::kPioValue && address::kPioValue < addr + count)
            pio_outputs_ = frame[6 + address::kPioValue - addr] & kPioMask;
        if (addr == address::kOptions) after_options_write(now_ns);
        refresh(now_ns);
        return ack(kCmdMemory);
    }
    return nack(kCmdMemory);
}

void Controller::after_options_write(std::uint64_t now_ns) {
    // The EEPROM restart after a motion call clears the done bit: the
    // motion now runs. Any write that sets the bit ends a running motion.
    if (mem_[address::kOptions] & kMotionDone) {
        motion_running_ = false;
        return;
    }
    if (motion_called_) {
        motion_called_ = false;
        motion_running_ = true;
        motion_end_ns_ = now_ns + motion_run_ns_;
    }
}

Bytes Controller::motion_call(const Bytes& frame) {
    if (frame.size() != 7) return nack(kCmdMotionCall);
    motion_called_ = true;
    return ack(kCmdMotionCall);
}

Bytes Controller::servo_positions(const Bytes& frame) {
    // 10 LL m4 m3 m2 m1 m0 01, then one position word per set mask bit.
    if (frame.size() < 9 || frame[7] != 0x01) return nack(kCmdServoPositions);
    const std::uint8_t mask[5] = {frame[6], frame[5], frame[4], frame[3], frame[2]};
    const unsigned k = bit_count(mask, 5);
    if (frame.size() != 9 + 2 * k) return nack(kCmdServoPositions);
    unsigned word_index = 0;
    for (unsigned servo = 0; servo < 40; ++servo) {
        if (!(mask[servo / 8] & (1u << (servo % 8)))) continue;
        const std::uint16_t pos = static_cast<std::uint16_t>(frame[8 + 2 * word_index] |
                                                             (frame[9 + 2 * word_index] << 8));
        ++word_index;
        if (servo < kServoEntries)
            set_word(address::kServoTable + kServoEntrySize * servo + 6, pos);
    }
    return ack(kCmdServoPositions);
}

}  // namespace sim
