// Named places in the controller's memory: analog inputs, the digital
// ports (PIO) and their directions, eleven counters and the servo table.
#include <cstdint>

#include "controller_command.h"

using halvo::memory_reply;
using halvo::out_of_range;
using halvo::read_memory;
using halvo::reply_word;
using halvo::write_memory;

namespace {

// Two tables of eleven words each; a port's value is the sum of its pair.
constexpr unsigned int kLastAnalogPort = 10;
constexpr std::uint16_t kAnalogFirstWords = 0x0022;
constexpr std::uint16_t kAnalogSecondWords = 0x000C;

constexpr std::uint16_t kPioDirection = 0x0038;
constexpr std::uint16_t kPioValue = 0x003A;
// The digital ports are bits 0-3 and 5; bits 4, 6 and 7 are not ports.
constexpr unsigned int kPioMask = 0x2F;

constexpr unsigned int kLastCounter = 10;
constexpr std::uint16_t kCounters = 0x0457;

constexpr unsigned int kLastServoIndex = 34;
constexpr unsigned int kLastServoField = 57;
constexpr std::uint16_t kServoTable = 0x0090;
constexpr unsigned int kServoEntrySize = 20;
constexpr unsigned int kServoIdField = 1;
constexpr unsigned int kServoTrimField = 2;
constexpr unsigned int kServoPosField = 4;
constexpr unsigned int kServoSetposField = 6;

const char* const kNotValid = "Response was not valid";

// Each analog word is a 16-bit two's-complement number.
int signed_word(unsigned int word) {
    return word >= 0x8000 ? static_cast<int>(word) - 0x10000 : static_cast<int>(word);
}

int read_analog_word(HalvoInstance* link, std::uint16_t address, int* value) {
    const int result = read_memory(link, address, 2, "Response was not analog values");
    if (result == 0) *value = signed_word(reply_word(link));
    return result;
}

// Reads one of the two PIO bytes; the second byte of the reply is unused.
int read_pio_byte(HalvoInstance* link, std::uint16_t address, const char* message,
                  unsigned int* out) {
    const int result = read_memory(link, address, 2, message);
    if (result == 0 && out != nullptr) *out = link->swap[2] & kPioMask;
    return result;
}

// Writes exactly the two bytes of a PIO register: the port bits and 0x00.
int write_pio_byte(HalvoInstance* link, std::uint16_t address, unsigned int bits) {
    const unsigned char data[] = {static_cast<unsigned char>(bits & kPioMask), 0x00};
    return write_memory(link, address, data, sizeof data,
                        memory_reply(halvo::kShortReplyLength, kNotValid));
}

}  // namespace

extern "C" {

int halvo_read_analog(HalvoInstance* link, int* value, unsigned int port) {
    if (out_of_range(link, port, kLastAnalogPort, "Invalid analog port number")) return -1;
    const auto offset = static_cast<std::uint16_t>(2 * port);
    int first = 0;
    int second = 0;
    int result =
        read_analog_word(link, static_cast<std::uint16_t>(kAnalogFirstWords + offset), &first);
    if (result != 0) return result;
    result =
        read_analog_word(link, static_cast<std::uint16_t>(kAnalogSecondWords + offset), &second);
    if (result != 0) return result;
    if (value != nullptr) *value = first + second;
    return 0;
}

int halvo_read_pio(HalvoInstance* link, unsigned int* value) {
    return read_pio_byte(link, kPioValue, "Response was not digital values", value);
}

int halvo_get_pio_direction(HalvoInstance* link, unsigned int* direction) {
    return read_pio_byte(link, kPioDirection, "Response was invalid", direction);
}

int halvo_set_pio_direction(HalvoInstance* link, unsigned int direction) {
    return write_pio_byte(link, kPioDirection, direction);
}

int halvo_write_pio(HalvoInstance* link, unsigned int value) {
    return write_pio_byte(link, kPioValue, value);
}

int halvo_set_counter(HalvoInstance* link, unsigned int counter, unsigned char value) {
    if (out_of_range(link, counter, kLastCounter, "Invalid counter number")) return -1;
    // One byte only: the next address is the next counter.
    return write_memory(link, kCounters + counter, &value, 1,
                        memory_reply(halvo::kShortReplyLength, kNotValid));
}

int halvo_get_counter(HalvoInstance* link, unsigned char* value, unsigned int counter) {
    if (out_of_range(link, counter, kLastCounter, "Invalid counter number")) return -1;
    const int result = read_memory(link, static_cast<std::uint16_t>(kCounters + counter), 1,
                                   "Response was not valid.");
    if (result == 0 && value != nullptr) *value = link->swap[2];
    return result;
}

int halvo_get_servo_data(HalvoInstance* link, unsigned int index, unsigned int field) {
    if (out_of_range(link, index, kLastServoIndex, "Invalid servo index")) return -1;
    if (out_of_range(link, field, kLastServoField, "Invalid servo field")) return -1;
    // Fields past an entry's 20 bytes reach into the following entries.
    const auto address = static_cast<std::uint16_t>(kServoTable + kServoEntrySize * index + field);
    const int result = read_memory(link, address, 2, kNotValid);
    if (result != 0) return result;
    return static_cast<int>(reply_word(link));
}

int halvo_get_servo_pos(HalvoInstance* link, unsigned int index) {
    return halvo_get_servo_data(link, index, kServoPosField);
}

// The ID is one byte; the byte read with it is the trim's low byte.
int halvo_get_servo_id(HalvoInstance* link, unsigned int index) {
    const int word = halvo_get_servo_data(link, index, kServoIdField);
    return word < 0 ? word : (word & 0xFF);
}

int halvo_get_servo_setpos(HalvoInstance* link, unsigned int index) {
    return halvo_get_servo_data(link, index, kServoSetposField);
}

int halvo_get_servo_trim(HalvoInstance* link, unsigned int index) {
    return halvo_get_servo_data(link, index, kServoTrimField);
}

}  // extern "C"
