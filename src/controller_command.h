// The course every controller command runs: check its arguments, build one
// packet in the swap buffer, exchange it with halvo_trx, and judge the reply
// by its byte count and one content byte. The controller's length byte and
// checksum are not tested here; halvo_verify_checksum is there for callers
// who want that.
#ifndef HALVO_CONTROLLER_COMMAND_H
#define HALVO_CONTROLLER_COMMAND_H

#include <cstddef>
#include <cstdint>

#include "controller_frame.h"
#include "halvo4.h"
#include "transport.h"

namespace halvo {

// The reply a command accepts: exactly `length` bytes with `value` at
// index `at`; anything else stores `message`.
struct ReplyRule {
    int length;
    std::size_t at;
    unsigned char value;
    const char* message;
};

// The controller answers a memory command with its command byte 0x00 at
// index 1, and a command it merely acknowledges with 0x06 at index 2.
constexpr std::size_t kCommandIndex = 1;
constexpr std::size_t kAckIndex = 2;
constexpr unsigned char kMemoryCommand = 0x00;
constexpr unsigned char kAckByte = 0x06;
constexpr int kShortReplyLength = 4;

inline ReplyRule memory_reply(int length, const char* message) {
    return ReplyRule{length, kCommandIndex, kMemoryCommand, message};
}

inline ReplyRule ack_reply(const char* message) {
    return ReplyRule{kShortReplyLength, kAckIndex, kAckByte, message};
}

// A failed range check: stores message; the caller returns -1 before
// anything is built or sent.
inline bool out_of_range(HalvoInstance* link, unsigned int value, unsigned int max,
                         const char* message) {
    if (value <= max) return false;
    set_error(link->error, message);
    return true;
}

// Sends swap[0..send_count) and judges the reply: 0 when accepted, the
// negative transport result as it came, or -1 with the rule's message.
inline int exchange_packet(HalvoInstance* link, std::size_t send_count, const ReplyRule& rule) {
    const int n = halvo_trx(link, static_cast<std::int32_t>(send_count), rule.length);
    if (n < 0) return n;
    if (n == rule.length && link->swap[rule.at] == rule.value) return 0;
    set_error(link->error, rule.message);
    return -1;
}

// Memory read of count (1 or 2) bytes; on 0 the data lie from swap[2] on.
inline int read_memory(HalvoInstance* link, std::uint16_t address, std::uint8_t count,
                       const char* message) {
    const std::size_t length = build_memory_read(link->swap, address, count);
    return exchange_packet(link, length, memory_reply(3 + count, message));
}

// The 16-bit little-endian word a 2-byte memory read delivered.
inline unsigned int reply_word(const HalvoInstance* link) {
    return link->swap[2] | (static_cast<unsigned int>(link->swap[3]) << 8);
}

// Memory write of k bytes, judged by `rule`.
inline int write_memory(HalvoInstance* link, std::uint32_t address, const unsigned char* data,
                        std::size_t k, const ReplyRule& rule) {
    const std::size_t length = build_memory_write(link->swap, address, data, k);
    return exchange_packet(link, length, rule);
}

}  // namespace halvo

#endif
