// ICS servo commands. Each is one exchange on the ICS link: check the
// arguments (servo ID first, then the value), build a request of 2 to 4 bytes
// in the swap buffer, give the servo one second to answer, decode the reply.
//
// The command byte is the command code in its top three bits and the servo
// ID in its low five; only byte 0 of a request has its top bit set, so every
// data byte stays below 0x80. A servo that does not answer, or answers short,
// is a failure: the zero-filled reply area would otherwise decode as a
// believable 0.
#include <cstdint>
#include <initializer_list>

#include "halvo4.h"
#include "halvo4_wire.h"
#include "transport.h"

namespace {

constexpr std::uint32_t kMaxId = HALVO_ICS_MAX_ID;
constexpr std::uint32_t kMaxPosition = 16383;
constexpr std::uint32_t kHoldPosition = HALVO_ICS_HOLD_POSITION;
constexpr std::uint32_t kFreePosition = HALVO_ICS_FREE_POSITION;

constexpr unsigned char kPositionCode = HALVO_ICS_POSITION;
constexpr unsigned char kParameterReadCode = HALVO_ICS_PARAMETER_READ;
constexpr unsigned char kParameterWriteCode = HALVO_ICS_PARAMETER_WRITE;
constexpr unsigned char kIdWriteCode = HALVO_ICS_ID_WRITE;
constexpr unsigned char kIdReadByte = HALVO_ICS_ID_READ;

constexpr unsigned char kStretch = HALVO_ICS_STRETCH;
constexpr unsigned char kSpeed = HALVO_ICS_SPEED;
constexpr unsigned char kCurrent = HALVO_ICS_CURRENT;

// A parameter or position reply is the command byte and two data bytes; an
// ID reply is one byte carrying the ID in its low five bits.
constexpr std::uint32_t kDataReplyLen = 3;
constexpr std::uint32_t kIdReplyLen = 1;

using Decoder = int (*)(const unsigned char* reply);

// A position travels as two 7-bit bytes, high part first.
int position_of(const unsigned char* reply) { return ((reply[1] & 0x7F) << 7) | (reply[2] & 0x7F); }
int parameter_of(const unsigned char* reply) { return reply[2]; }
int id_of(const unsigned char* reply) { return reply[0] & 0x1F; }

int failure(ICSData* link, const char* message) {
    halvo::set_error(link->error, message);
    return -1;
}

bool valid_id(ICSData* link, std::uint32_t id) {
    if (id <= kMaxId) return true;
    failure(link, "Invalid servo ID > 31.");
    return false;
}

// Parameter values are 1 to max; 0 is not a setting a servo accepts.
bool valid_parameter(ICSData* link, unsigned char value, unsigned char max, const char* message) {
    if (value >= 1 && value <= max) return true;
    failure(link, message);
    return false;
}

unsigned char command_byte(unsigned char code, std::uint32_t id) {
    return static_cast<unsigned char>(code | id);
}

// The exchange every command runs once its arguments have passed.
int transact(ICSData* link, std::initializer_list<unsigned char> request, std::uint32_t reply_len,
             Decoder decode) {
    std::uint32_t send_count = 0;
    for (unsigned char b : request) link->swap[send_count++] = b;
    const int n = ics_trx_timeout(link, send_count, reply_len, halvo::kReplyTimeoutUs);
    if (n < 0) return n;
    if (n == 0) return failure(link, "No response from servo.");
    if (static_cast<std::uint32_t>(n) < reply_len)
        return failure(link, "Incomplete response from servo.");
    return decode(link->swap);
}

// Position sent and position reported share one request shape; hold and
// free are the two reserved position values.
int send_position(ICSData* link, std::uint32_t id, std::uint32_t position) {
    const auto high = static_cast<unsigned char>((position >> 7) & 0x7F);
    const auto low = static_cast<unsigned char>(position & 0x7F);
    return transact(link, {command_byte(kPositionCode, id), high, low}, kDataReplyLen, position_of);
}

int read_parameter(ICSData* link, std::uint32_t id, unsigned char parameter) {
    if (!valid_id(link, id)) return -1;
    return transact(link, {command_byte(kParameterReadCode, id), parameter}, kDataReplyLen,
                    parameter_of);
}

int write_parameter(ICSData* link, std::uint32_t id, unsigned char parameter, unsigned char value,
                    unsigned char max, const char* range_message) {
    if (!valid_id(link, id) || !valid_parameter(link, value, max, range_message)) return -1;
    return transact(link, {command_byte(kParameterWriteCode, id), parameter, value}, kDataReplyLen,
                    parameter_of);
}

}  // namespace

extern "C" {

int ics_pos(ICSData* link, uint32_t id, uint32_t pos) {
    if (!valid_id(link, id)) return -1;
    if (pos > kMaxPosition) return failure(link, "Invalid servo position > 16383.");
    return send_position(link, id, pos);
}

int ics_hold(ICSData* link, uint32_t id) {
    if (!valid_id(link, id)) return -1;
    return send_position(link, id, kHoldPosition);
}

int ics_free(ICSData* link, uint32_t id) {
    if (!valid_id(link, id)) return -1;
    return send_position(link, id, kFreePosition);
}

int ics_get_stretch(ICSData* link, uint32_t id) { return read_parameter(link, id, kStretch); }
int ics_get_speed(ICSData* link, uint32_t id) { return read_parameter(link, id, kSpeed); }
int ics_get_current(ICSData* link, uint32_t id) { return read_parameter(link, id, kCurrent); }

int ics_set_stretch(ICSData* link, uint32_t id, unsigned char stretch) {
    return write_parameter(link, id, kStretch, stretch, 127, "Invalid stretch, not [1-127]");
}

int ics_set_speed(ICSData* link, uint32_t id, unsigned char speed) {
    return write_parameter(link, id, kSpeed, speed, 127, "Invalid speed, not [1-127]");
}

int ics_set_current_limit(ICSData* link, uint32_t id, unsigned char limit) {
    return write_parameter(link, id, kCurrent, limit, 63, "Invalid current, not [1-63]");
}

// Only one servo may be on the line: every servo answers the ID read.
int ics_get_id(ICSData* link) {
    return transact(link, {kIdReadByte, 0x00, 0x00, 0x00}, kIdReplyLen, id_of);
}

// The data bytes 0x01 tell this request from the ID read when the new ID is
// 31 and byte 0 becomes 0xFF as well.
int ics_set_id(ICSData* link, uint32_t id) {
    if (!valid_id(link, id)) return -1;
    return transact(link, {command_byte(kIdWriteCode, id), 0x01, 0x01, 0x01}, kIdReplyLen, id_of);
}

}  // extern "C"
