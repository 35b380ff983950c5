// The robot's controller: a memory image and the frames that read and
// write it, start stored motions and position servos through it.
//
// A frame is length, command, payload, checksum (the low 8 bits of the sum
// of the bytes before it). Every reply is a well-formed frame. A request
// with a wrong checksum, an unknown command or an address outside the image
// gets the negative acknowledge: a 4-byte frame with 0x15 where the
// acknowledge byte 0x06 would be.
#ifndef HALVO_SIM_CONTROLLER_H
#define HALVO_SIM_CONTROLLER_H

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// Where the library finds things in controller memory.
namespace address {
constexpr std::uint32_t kOptions = 0x0000;       // options byte 0, options byte 1
constexpr std::uint32_t kAnalogSecond = 0x000C;  // 11 words: second word of each port
constexpr std::uint32_t kAnalogFirst = 0x0022;   // 11 words: first word of each port
constexpr std::uint32_t kPioDirection = 0x0038;
constexpr std::uint32_t kPioValue = 0x003A;
constexpr std::uint32_t kServoTable = 0x0090;  // 35 entries of 20 bytes
constexpr std::uint32_t kKrc3Keys = 0x0350;
constexpr std::uint32_t kCounters = 0x0457;  // 11 one-byte counters
constexpr std::uint32_t kImageSize = 0x0500;
}  // namespace address

constexpr unsigned kServoEntries = 35;
constexpr unsigned kServoEntrySize = 20;
constexpr std::uint16_t kServoCentre = 7500;
// Options byte 0 bit set by the controller when a motion has finished.
constexpr std::uint8_t kMotionDone = 0x08;

// A frame with the given command and payload, length and checksum filled in.
Bytes make_frame(std::uint8_t command, const Bytes& payload);

class Controller {
public:
    explicit Controller(std::uint64_t motion_run_ns);

    // The reply to one complete frame received at now_ns.
    Bytes handle(const Bytes& frame, std::uint64_t now_ns);

    // The image as the next read at now_ns would see it.
    std::uint8_t peek(std::uint32_t addr, std::uint64_t now_ns);

private:
    Bytes memory_command(const Bytes& frame, std::uint64_t now_ns);
    Bytes motion_call(const Bytes& frame);
    Bytes servo_positions(const Bytes& frame);
    void after_options_write(std::uint64_t now_ns);
    // Brings the live parts of the image up to now_ns: analog port 1, the
    // PIO inputs, a running motion and the servos' travel.
    void refresh(std::uint64_t now_ns);
    std::uint16_t word(std::uint32_t addr) const;
    void set_word(std::uint32_t addr, std::uint16_t value);

    std::array<std::uint8_t, address::kImageSize> mem_{};
    std::uint8_t pio_outputs_ = 0;  // last value written to the PIO port
    std::uint64_t motion_run_ns_;
    bool motion_called_ = false;  // a call came; the EEPROM restart starts it
    bool motion_running_ = false;
    std::uint64_t motion_end_ns_ = 0;
    std::uint64_t last_refresh_ns_ = 0;
};

}  // namespace sim

#endif
