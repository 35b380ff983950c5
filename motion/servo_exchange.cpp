/*
 * Sends a servo one request and sorts the outcome into a Reply. With a positive timeout the bytes
 * are built in link->swap, exchanged and checked by judge; otherwise a library command runs and
 * from_command sorts its result. Requests, replies and error text share the link's buffers, so
 * calls on one link must not overlap.
 */
#include "servo_exchange.h"

#include <cstring>

namespace halvo::motion {
namespace {

constexpr unsigned char kPositionCode = 0x80;
constexpr unsigned char kParameterReadCode = 0xA0;
constexpr unsigned kReplyLen = 3;

// Copies the text, stopping at the buffer's end if no terminator is found, and drops one trailing
// newline so from_command can compare whole messages.
std::string link_error(const ICSData* link) {
    const auto* end = static_cast<const char*>(std::memchr(link->error, '\0', HALVO_ERROR_SIZE));
    std::string text(link->error, end ? end : link->error + HALVO_ERROR_SIZE);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A reply is the request's command byte without its top bit, then two data
// bytes below 0x80. Anything else is another servo's or a damaged one.
Reply judge(const ICSData* link, int n, unsigned char command, int value) {
    if (n < 0) return {Reply::line_failed, -1, link_error(link)};
    if (n == 0) return {Reply::missing, -1, {}};
    const unsigned char* r = link->swap;
    // The length test comes first, since a short reply leaves bytes in swap that are not its own.
    // Command 0x85 must be answered by 0x05.
    if (n < static_cast<int>(kReplyLen) || r[0] != (command & 0x7F) || r[1] > 0x7F || r[2] > 0x7F)
        return {Reply::bad, -1, {}};
    return {Reply::ok, value, {}};
}

Reply exchange(ICSData* link, unsigned char b0, unsigned char b1, unsigned char b2, unsigned count,
               int timeout_us, bool is_position) {
    link->swap[0] = b0;
    link->swap[1] = b1;
    link->swap[2] = b2;
    const int n = ics_trx_timeout(link, count, kReplyLen, timeout_us);
    const unsigned char* r = link->swap;
    // A position comes as two 7-bit halves: 0x3A and 0x4C give 58 * 128 + 76 = 7500. The value
    // counts only if judge accepts the reply.
    const int value = is_position ? ((r[1] & 0x7F) << 7) | (r[2] & 0x7F) : r[2];
    Reply reply = judge(link, n, b0, value);
    // A parameter reply repeats the parameter asked.
    if (reply.status == Reply::ok && !is_position && r[1] != b1) reply = {Reply::bad, -1, {}};
    return reply;
}

// The result of one of the library's servo commands, told apart by its
// message.
Reply from_command(const ICSData* link, int result) {
    if (result >= 0) return {Reply::ok, result, {}};
    const std::string message = link_error(link);
    // Any other wording falls through to line_failed, which scan turns into a LineError.
    if (message == "No response from servo.") return {Reply::missing, -1, {}};
    if (message == "Incomplete response from servo.") return {Reply::bad, -1, {}};
    return {Reply::line_failed, -1, message};
}

}  // namespace

Reply exchange_position(ICSData* link, int id, int position, int timeout_us) {
    if (timeout_us <= 0) {
        return from_command(
            link, ics_pos(link, static_cast<uint32_t>(id), static_cast<uint32_t>(position)));
    }
    // The ID fills the low five bits, so servo 5 gives 0x85; an ID above 31 would alter the
    // command code.
    const auto b0 = static_cast<unsigned char>(kPositionCode | id);
    // Splitting into 7-bit halves keeps data bytes below 0x80; bits above the fourteenth are lost.
    const auto high = static_cast<unsigned char>((position >> 7) & 0x7F);
    const auto low = static_cast<unsigned char>(position & 0x7F);
    return exchange(link, b0, high, low, 3, timeout_us, true);
}

Reply read_parameter(ICSData* link, int id, unsigned char parameter, int timeout_us) {
    if (timeout_us <= 0) {
        const auto servo = static_cast<uint32_t>(id);
        const int v = parameter == kStretchParameter ? ics_get_stretch(link, servo)
                      : parameter == kSpeedParameter ? ics_get_speed(link, servo)
                                                     : ics_get_current(link, servo);
        return from_command(link, v);
    }
    const auto b0 = static_cast<unsigned char>(kParameterReadCode | id);
    // A count of 2 sends only command and parameter; the 0 merely fills swap.
    return exchange(link, b0, parameter, 0, 2, timeout_us, false);
}

}  // namespace halvo::motion
