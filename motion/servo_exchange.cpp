#include "servo_exchange.h"

#include <algorithm>
#include <cstring>

#include "halvo4_wire.h"
#include "ostrelio_failure.h"
#include "ostrelio_line.h"

namespace halvo::motion {
namespace {

constexpr unsigned char kPositionCode = HALVO_ICS_POSITION;
constexpr unsigned char kParameterReadCode = HALVO_ICS_PARAMETER_READ;
constexpr unsigned kReplyLen = 3;
// Late answers read past in one exchange: more would be a line that
// answers every request long after the next one.
constexpr int kMaxLateReplies = 2;

// Copies the text, stopping at the buffer's end if no terminator is found, and drops one trailing
// newline so from_command can compare whole messages.
std::string link_error(const ICSData* link) {
    const auto* end = static_cast<const char*>(std::memchr(link->error, '\0', HALVO_ERROR_SIZE));
    std::string text(link->error, end ? end : link->error + HALVO_ERROR_SIZE);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

enum class Verdict { whole, missing, damaged, late, line_failed };

// What a reply to request looks like: the command byte without its top bit
// (the servo's ID in its low five bits), then two data bytes below 0x80; a
// parameter reply repeats the parameter asked.
bool answers(const unsigned char* r, const Request& request, bool is_position) {
    return request.command != 0 && r[0] == (request.command & 0x7F) && r[1] <= 0x7F &&
           r[2] <= 0x7F && (is_position || r[1] == request.second);
}

bool is_position_request(const Request& request) { return (request.command & 0xE0) == 0x80; }

// Where this request's own echo starts in the reply's window, after the
// bytes of a late answer that took the echo's place; -1 for nowhere. The
// command byte, with its top bit set, is never a reply's.
int echo_at(const unsigned char* r, int n, const unsigned char* sent, unsigned count) {
    for (int k = 0; k < n; ++k) {
        bool same = true;
        for (int i = k; i < n && static_cast<unsigned>(i - k) < count; ++i)
            same = same && r[i] == sent[i - k];
        if (same) return k;
    }
    return -1;
}

// The reply that follows the echo found at k in the window of n bytes:
// what of it the window holds, then the rest read. Its length, or the
// read's failure.
int reply_after_echo(ICSData* link, int n, int k, unsigned count, int timeout_us) {
    const int from_echo = n - k;
    const int echo_left = std::max(static_cast<int>(count) - from_echo, 0);
    const int reply_have = std::max(from_echo - static_cast<int>(count), 0);
    unsigned char have[kReplyLen] = {};
    std::memcpy(have, link->swap + n - reply_have, static_cast<std::size_t>(reply_have));
    const int want = echo_left + static_cast<int>(kReplyLen) - reply_have;
    const int m = ics_read_timeout(link, want, timeout_us);
    if (m < 0) return m;
    const int got = std::max(m - echo_left, 0);
    std::memmove(link->swap + reply_have, link->swap + echo_left, static_cast<std::size_t>(got));
    std::memcpy(link->swap, have, static_cast<std::size_t>(reply_have));
    return reply_have + got;
}

Verdict judge(const ICSData* link, int n, const Request& request, bool is_position,
              const ReplyWait& wait) {
    if (n < 0) return Verdict::line_failed;
    if (n == 0) return Verdict::missing;
    const unsigned char* r = link->swap;
    if (n >= static_cast<int>(kReplyLen) && answers(r, request, is_position)) return Verdict::whole;
    // A whole answer to one of the requests before: come late.
    for (int i = 0; i < 2 && n >= static_cast<int>(kReplyLen); ++i) {
        const Request& before = wait.earlier()[i];
        if (answers(r, before, is_position_request(before))) return Verdict::late;
    }
    return Verdict::damaged;
}

Reply exchange(ICSData* link, unsigned char b0, unsigned char b1, unsigned char b2, unsigned count,
               ReplyWait& wait, bool is_position) {
    const unsigned char sent[3] = {b0, b1, b2};
    std::memcpy(link->swap, sent, sizeof sent);
    const Request request{b0, b1};
    const std::int64_t start = wait.from_line() ? wait.now_us() : 0;
    int n = ics_trx_timeout(link, count, kReplyLen, wait.timeout_us());
    Verdict verdict = judge(link, n, request, is_position, wait);
    int late = 0;
    // A late answer to an earlier request: this request's own may follow
    // it. When the late bytes took the echo's place, the echo, or the rest
    // of it, is in the window, and the reply comes after it.
    const int k = verdict == Verdict::damaged ? echo_at(link->swap, n, sent, count) : -1;
    if (k >= 0) {
        // Noise can push an echo along as well: no longer wait for this.
        ++late;
        n = reply_after_echo(link, n, k, count, wait.timeout_us());
        verdict = judge(link, n, request, is_position, wait);
    }
    while (verdict == Verdict::late && late < kMaxLateReplies) {
        ++late;
        wait.late_reply();
        n = ics_read_timeout(link, static_cast<std::int32_t>(kReplyLen), wait.timeout_us());
        verdict = judge(link, n, request, is_position, wait);
    }
    wait.sent(request);
    const bool missed_before = wait.missed_last();
    wait.set_missed_last(verdict == Verdict::missing);
    if (verdict == Verdict::line_failed && wait.suspect_line(missed_before)) {
        // This request may have gone out, and its answer be on its way: it
        // is given the longer wait to come now (the next purge drops it),
        // rather than into the next request's echo.
        wait.let_late_bytes_come();
        return {Reply::bad, -1, {}, late + 1, true};
    }
    wait.clean_exchange();
    const unsigned char* r = link->swap;
    switch (verdict) {
        case Verdict::whole:
            if (wait.from_line()) wait.answered(wait.now_us() - start);
            return {Reply::ok, is_position ? (r[1] << 7) | r[2] : r[2], {}, late};
        case Verdict::missing: return {Reply::missing, -1, {}, late};
        case Verdict::line_failed: return {Reply::line_failed, -1, link_error(link), late};
        default: {
            const bool own = std::find(r, r + std::max(n, 0), b0 & 0x7F) != r + std::max(n, 0);
            return {Reply::bad, -1, {}, late, !own};
        }
    }
}

// The result of one of the library's servo commands, by the kind of its
// failure (the board library's table).
Reply from_command(const ICSData* link, int result) {
    if (result >= 0) return {Reply::ok, result, {}};
    const std::string message = link_error(link);
    switch (oline_failure_kind(message.c_str())) {
        case OLINE_FAILURE_NO_RESPONSE: return {Reply::missing, -1, {}};
        case OLINE_FAILURE_DAMAGED: return {Reply::bad, -1, {}};
        default: return {Reply::line_failed, -1, message};
    }
}

}  // namespace

ReplyWait::ReplyWait(int timeout_us, Clock* clock)
    : from_line_(timeout_us == kReplyTimeoutFromLine),
      timeout_us_(from_line_ ? kLineFloorUs : std::max(timeout_us, 0)),
      clock_(clock ? clock : &board_clock()) {
    follow_line();
}

void ReplyWait::follow_line() {
    if (!from_line_) return;
    OlineInfo info{};
    info.size = sizeof info;
    if (oline_info(&info) != 1) return;
    std::int64_t us = kLineFloorUs;
    if (info.kind == OLINE_KIND_USB)
        us += std::int64_t{info.latency_timer_ms < 0 ? 16 : info.latency_timer_ms} * 1000;
    us = std::max<std::int64_t>(us, std::int64_t{info.worst_round_trip_us} * 2);
    timeout_us_ = static_cast<int>(
        std::min<std::int64_t>(std::max<std::int64_t>(timeout_us_, us), kLineCeilingUs));
}

void ReplyWait::answered(std::int64_t elapsed_us) {
    if (!from_line_) return;
    follow_line();
    if (elapsed_us * 2 <= timeout_us_) return;
    timeout_us_ = static_cast<int>(std::min<std::int64_t>(elapsed_us * 2, kLineCeilingUs));
}

bool ReplyWait::suspect_line(bool after_missing) {
    OlineInfo info{};
    info.size = sizeof info;
    if (oline_info(&info) != 1 || info.suspect != 1 || suspect_in_row_ >= kSuspectInARow)
        return false;
    ++suspect_in_row_;
    // Right after a reply that did not come within the wait, the bytes in
    // this echo's place were most likely that reply, come late: the line is
    // slower than the wait. After anything else they may be noise.
    if (after_missing) late_reply();
    return true;
}

void ReplyWait::late_reply() {
    if (from_line_) timeout_us_ = std::min(timeout_us_ * 2, kLineCeilingUs);
}

bool valid_reply_timeout(int timeout_us) {
    return timeout_us == kReplyTimeoutFromLine ||
           (timeout_us >= 0 && timeout_us <= kMaxReplyTimeoutUs);
}

Reply exchange_position(ICSData* link, int id, int position, ReplyWait& wait) {
    if (wait.commands_second()) {
        return from_command(
            link, ics_pos(link, static_cast<uint32_t>(id), static_cast<uint32_t>(position)));
    }
    const auto b0 = static_cast<unsigned char>(kPositionCode | id);
    const auto high = static_cast<unsigned char>((position >> 7) & 0x7F);
    const auto low = static_cast<unsigned char>(position & 0x7F);
    return exchange(link, b0, high, low, 3, wait, true);
}

Reply exchange_position(ICSData* link, int id, int position, int timeout_us) {
    ReplyWait wait(timeout_us);
    return exchange_position(link, id, position, wait);
}

Reply where_is(ICSData* link, int id, ReplyWait& wait) {
    Reply r = exchange_position(link, id, kHoldPosition, wait);
    bool late = r.late > 0;
    for (int tries = 1; tries < 3 && (r.status == Reply::bad || r.status == Reply::missing);
         ++tries) {
        if (tries == 2 && !late) break;
        r = exchange_position(link, id, kHoldPosition, wait);
        late = late || r.late > 0;
    }
    return r;
}

Reply read_parameter(ICSData* link, int id, unsigned char parameter, ReplyWait& wait) {
    if (wait.commands_second()) {
        const auto servo = static_cast<uint32_t>(id);
        const int v = parameter == kStretchParameter ? ics_get_stretch(link, servo)
                      : parameter == kSpeedParameter ? ics_get_speed(link, servo)
                                                     : ics_get_current(link, servo);
        return from_command(link, v);
    }
    const auto b0 = static_cast<unsigned char>(kParameterReadCode | id);
    return exchange(link, b0, parameter, 0, 2, wait, false);
}

}  // namespace halvo::motion
