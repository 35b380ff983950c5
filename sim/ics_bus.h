// ICS servos on the line. A command byte carries the command in its top
// three bits and the servo ID in the low five; every other byte of a packet
// is below 0x80. Only the addressed servo answers; a command for an ID that
// is not on the line, or that no servo understands, gets no answer.
#ifndef HALVO_SIM_ICS_BUS_H
#define HALVO_SIM_ICS_BUS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

struct Servo {
    std::uint8_t id = 0;
    double position = 7500;       // where the horn is now
    std::uint16_t target = 7500;  // where it is driven to
    bool free = true;             // limp: not driven at all
    std::uint8_t stretch = 60;
    std::uint8_t speed = 100;
    std::uint8_t current_limit = 40;
    // Where the hand took it, and when (free servos, with a hand).
    double freed_at_position = 7500;
    std::uint64_t freed_at_ns = 0;
};

constexpr std::uint16_t kIcsFree = 0;
constexpr std::uint16_t kIcsHold = 16383;

// Packet length for a command byte (top bit set).
std::size_t ics_packet_length(std::uint8_t command);

class IcsBus {
public:
    explicit IcsBus(const std::vector<int>& ids);

    // The reply to one complete packet received at now_ns (empty: silence).
    Bytes handle(const Bytes& packet, std::uint64_t now_ns);

    // The servo with this ID after its travel up to now_ns, or nullptr.
    const Servo* servo(int id, std::uint64_t now_ns);

    // A servo's ICS speed parameter (1-127), as a description gives it.
    void set_speed(int id, std::uint8_t speed);
    // A hand that moves every free servo (hand=MS; 0: none).
    void set_hand(unsigned period_ms) { hand_period_ms_ = period_ms; }

private:
    Servo* find(int id);
    void travel(std::uint64_t now_ns);
    Bytes position_command(Servo& s, const Bytes& packet);
    Bytes parameter_read(Servo& s, const Bytes& packet);
    Bytes parameter_write(Servo& s, const Bytes& packet);
    Bytes id_command(const Bytes& packet);

    void hand(Servo& s, std::uint64_t now_ns) const;

    std::vector<Servo> servos_;
    std::uint64_t last_ns_ = 0;
    unsigned hand_period_ms_ = 0;
};

}  // namespace sim

#endif
