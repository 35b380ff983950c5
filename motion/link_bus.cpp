// The bus over libhalvo4_COM3's ICS link: each request through the link's
// swap buffer and ics_trx_timeout, with a reply wait that follows the line,
// and every reply checked against the request it answers.
#include "link_bus.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "halvo4.h"
#include "halvo4_wire.h"
#include "ostrelio_failure.h"
#include "ostrelio_line.h"

namespace halvo::motion {
namespace {

// The first two bytes of a request: its command byte and what follows it
// (a parameter's number).
struct Request {
    unsigned char command;
    unsigned char second;
};

// How long each reply is waited for, after the request's echo, and the
// requests sent before (whose answers may still come). A fixed time, the
// commands' own second (0), or from the line (kReplyTimeoutFromLine):
// kLineFloorUs, plus a USB adapter's latency timer (the reply may miss the
// echo's USB packet), and at least twice the slowest round trip the board
// layer measured (oline_info) and twice the slowest whole exchange seen;
// twice as long after each late reply (an answer to an earlier request,
// or bytes in the echo's place right after a reply missed the wait);
// never more than kLineCeilingUs.
class ReplyWait {
public:
    static constexpr int kLineFloorUs = 10000;
    static constexpr int kLineCeilingUs = 300000;
    // Exchanges in a row that the board layer refused for a line not known
    // clean (a late answer took an echo's place), taken as damaged replies
    // before the line counts as failed.
    static constexpr int kSuspectInARow = 3;

    ReplyWait(int timeout_us, Clock& clock);

    int timeout_us() const { return timeout_us_; }
    bool commands_second() const { return timeout_us_ == 0; }
    // True when the exchanges' time is to be told (answered()).
    bool from_line() const { return from_line_; }
    std::int64_t now_us() { return clock_->now_us(); }
    // A whole reply came elapsed_us after its request went out.
    void answered(std::int64_t elapsed_us);
    // An answer to an earlier request came in this one's time.
    void late_reply();
    // An exchange failed: true when the board layer holds the line suspect
    // (bytes of an earlier exchange were on it), so the failure is one more
    // damaged reply, for at most kSuspectInARow exchanges in a row.
    // after_missing: the exchange before had no reply within the wait.
    bool suspect_line(bool after_missing);
    bool missed_last() const { return missed_last_; }
    void set_missed_last(bool missed) { missed_last_ = missed; }
    void clean_exchange() { suspect_in_row_ = 0; }
    // Waits the reply timeout on the clock.
    void let_late_bytes_come() { clock_->sleep_until(clock_->now_us() + timeout_us_); }
    // The requests sent before this one, the latest first; command 0 for
    // none.
    const Request* earlier() const { return earlier_; }
    void sent(const Request& request) {
        earlier_[1] = earlier_[0];
        earlier_[0] = request;
    }

private:
    void follow_line();  // the board layer's view of the line

    bool from_line_;
    int timeout_us_;
    Clock* clock_;
    int suspect_in_row_ = 0;
    bool missed_last_ = false;
    Request earlier_[2] = {{0, 0}, {0, 0}};
};

constexpr unsigned char kPositionCode = HALVO_ICS_POSITION;
constexpr unsigned char kParameterReadCode = HALVO_ICS_PARAMETER_READ;
constexpr unsigned char kParameterWriteCode = HALVO_ICS_PARAMETER_WRITE;

constexpr unsigned kReplyLen = 3;
// Late answers read past in one exchange: more would be a line that
// answers every request long after the next one.
constexpr int kMaxLateReplies = 2;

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

bool is_position_request(const Request& request) {
    return (request.command & HALVO_ICS_COMMAND_BITS) == HALVO_ICS_POSITION;
}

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

LineFailure failure_of(int kind) {
    switch (kind) {
        case OLINE_FAILURE_ARGUMENT: return LineFailure::argument;
        case OLINE_FAILURE_PORT: return LineFailure::port;
        case OLINE_FAILURE_NO_RESPONSE: return LineFailure::no_response;
        case OLINE_FAILURE_DAMAGED: return LineFailure::damaged;
        case OLINE_FAILURE_LINE_GONE: return LineFailure::line_gone;
        default: return LineFailure::other;
    }
}

ReplyWait::ReplyWait(int timeout_us, Clock& clock)
    : from_line_(timeout_us == kReplyTimeoutFromLine),
      timeout_us_(from_line_ ? kLineFloorUs : std::max(timeout_us, 0)),
      clock_(&clock) {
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

// A failure of the line, by its kind in the board library's table.
BusReply line_failure(std::string message, int late) {
    BusReply r;
    r.status = BusReply::line_failed;
    r.failure = failure_of(oline_failure_kind(message.c_str()));
    r.error = std::move(message);
    r.late = late;
    return r;
}

BusReply reply(BusReply::Status status, int value, int late) {
    BusReply r;
    r.status = status;
    r.value = value;
    r.late = late;
    return r;
}

BusReply exchange(ICSData* link, const unsigned char (&sent)[3], unsigned count, ReplyWait& wait,
                  bool is_position) {
    std::memcpy(link->swap, sent, sizeof sent);
    const Request request{sent[0], sent[1]};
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
        BusReply refused = reply(BusReply::damaged, -1, late + 1);
        refused.foreign = true;
        return refused;
    }
    wait.clean_exchange();
    const unsigned char* r = link->swap;
    switch (verdict) {
        case Verdict::whole:
            if (wait.from_line()) wait.answered(wait.now_us() - start);
            return reply(BusReply::ok, is_position ? (r[1] << 7) | r[2] : r[2], late);
        case Verdict::missing: return reply(BusReply::missing, -1, late);
        case Verdict::line_failed: return line_failure(link_error(link), late);
        default: {
            BusReply damaged = reply(BusReply::damaged, -1, late);
            const unsigned char* end = r + std::max(n, 0);
            damaged.foreign = std::find(r, end, sent[0] & 0x7F) == end;
            return damaged;
        }
    }
}

// The result of one of the library's servo commands, by the kind of its
// failure (the board library's table).
BusReply from_command(const ICSData* link, int result) {
    if (result >= 0) return reply(BusReply::ok, result, 0);
    std::string message = link_error(link);
    switch (oline_failure_kind(message.c_str())) {
        case OLINE_FAILURE_NO_RESPONSE: return reply(BusReply::missing, -1, 0);
        case OLINE_FAILURE_DAMAGED: return reply(BusReply::damaged, -1, 0);
        default: return line_failure(std::move(message), 0);
    }
}

unsigned char byte_of(int value) { return static_cast<unsigned char>(value & 0x7F); }

// The library's command for a parameter, for the commands' own second.
int read_command(ICSData* link, std::uint32_t id, Parameter parameter) {
    switch (parameter) {
        case Parameter::stretch: return ics_get_stretch(link, id);
        case Parameter::speed: return ics_get_speed(link, id);
        case Parameter::current: break;
    }
    return ics_get_current(link, id);
}

int write_command(ICSData* link, std::uint32_t id, Parameter parameter, unsigned char value) {
    switch (parameter) {
        case Parameter::stretch: return ics_set_stretch(link, id, value);
        case Parameter::speed: return ics_set_speed(link, id, value);
        case Parameter::current: break;
    }
    return ics_set_current_limit(link, id, value);
}

// The bus: one request at a time on the record, under the caller's lock.
class LinkBus final : public ServoBus {
public:
    LinkBus(ICSData* record, std::mutex* lock, Clock& clock)
        : record_(record), lock_(lock), clock_(clock), wait_(kReplyTimeoutFromLine, clock) {}

    void begin(int reply_timeout_us) override { wait_ = ReplyWait(reply_timeout_us, clock_); }
    int reply_timeout_us() const override { return wait_.timeout_us(); }

    BusReply position(int id, int position) override {
        const Hold hold(lock_);
        if (wait_.commands_second())
            return from_command(record_, ics_pos(record_, static_cast<std::uint32_t>(id),
                                                 static_cast<std::uint32_t>(position)));
        const unsigned char sent[3] = {static_cast<unsigned char>(kPositionCode | id),
                                       byte_of(position >> 7), byte_of(position)};
        return exchange(record_, sent, 3, wait_, true);
    }

    BusReply read(int id, Parameter parameter) override {
        const Hold hold(lock_);
        if (wait_.commands_second())
            return from_command(record_,
                                read_command(record_, static_cast<std::uint32_t>(id), parameter));
        const unsigned char sent[3] = {static_cast<unsigned char>(kParameterReadCode | id),
                                       static_cast<unsigned char>(parameter), 0};
        return exchange(record_, sent, 2, wait_, false);
    }

    BusReply write(int id, Parameter parameter, int value) override {
        const Hold hold(lock_);
        if (wait_.commands_second())
            return from_command(record_, write_command(record_, static_cast<std::uint32_t>(id),
                                                       parameter, byte_of(value)));
        const unsigned char sent[3] = {static_cast<unsigned char>(kParameterWriteCode | id),
                                       static_cast<unsigned char>(parameter), byte_of(value)};
        return exchange(record_, sent, 3, wait_, false);
    }

private:
    // The caller's lock, when it gave one, for one request.
    class Hold {
    public:
        explicit Hold(std::mutex* lock) : lock_(lock) {
            if (lock_) lock_->lock();
        }
        ~Hold() {
            if (lock_) lock_->unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::mutex* lock_;
    };

    ICSData* record_;
    std::mutex* lock_;
    Clock& clock_;
    ReplyWait wait_;
};

}  // namespace

std::unique_ptr<ServoBus> link_bus(ICSData* record, std::mutex* lock, Clock* clock) {
    if (!record) throw std::invalid_argument("no ICS link");
    return std::make_unique<LinkBus>(record, lock, clock ? *clock : board_clock());
}

}  // namespace halvo::motion
