/*
 * Moves bytes between a Link's swap buffer and COM3, and turns a failure into text in the Link's
 * error buffer plus -1. write and read_timeout put a bounds check in front of send_with_echo and
 * collect_reply; exchange runs purge and then both helpers. Request and reply share the one swap
 * buffer, so the send trace has to be printed before the reply area is cleared or filled.
 */
#include "transport.h"

#include <cstdio>
#include <cstring>

#include "halvo4.h"
#include "ostrelio.h"

namespace halvo {
namespace {

// Compared with the full result before it is masked to 8 bits; after the mask it would look like a
// received byte 0xFF.
constexpr std::uint32_t kReadFailed = 0xFFFF;

void print_trace(const char* direction, int count, const unsigned char* bytes) {
    std::printf("%s %d bytes: ", direction, count);
    for (int i = 0; i < count; ++i) std::printf("%x ", bytes[i]);
    std::printf("\n");
}

}  // namespace

void set_error(char* error, const char* message) {
    std::size_t n = std::strlen(message);
    // A longer message is cut so that the last character stays free for the terminator.
    if (n > HALVO_ERROR_SIZE - 1) n = HALVO_ERROR_SIZE - 1;
    std::memcpy(error, message, n);
    error[n] = '\0';
}

void set_call_error(char* error, const char* call, const char* what) {
    char message[HALVO_ERROR_SIZE];
    std::snprintf(message, sizeof message, "ERROR: %s: %s\n", call, what);
    set_error(error, message);
}

void fail(const Link& link, const char* call, const char* what) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%s", link.family, call);
    set_call_error(link.error, name, what);
}

bool fits(const Link& link, std::uint64_t count, const char* call) {
    // Compared in 64 bits, before the callers narrow the count, so a huge count cannot wrap into
    // range.
    if (count <= link.swap_size) return true;
    fail(link, call, "Count exceeds swap buffer.");
    return false;
}

std::uint32_t timeout_limit_ms(std::int32_t timeout_us) {
    // Rounds up to whole milliseconds: 1 gives 1, 1000 gives 1, 1001 gives 2. The sum can wrap: -1
    // becomes 998 and gives 0.
    return (static_cast<std::uint32_t>(timeout_us) + 999u) / 1000u;
}

int purge(const Link& link) {
    // The transmit FIFO is only cleared once the receive FIFO was.
    if (!truth(com3_ClearRFIFO()) || !truth(com3_ClearWFIFO())) {
        fail(link, "purge", "Fail to clear FIFO.");
        return -1;
    }
    return 0;
}

namespace {

int send_with_echo(const Link& link, std::uint32_t count) {
    if (!truth(com3_Send(link.swap, static_cast<std::int32_t>(count)))) {
        fail(link, "write", "Write to COM3 failed.");
        return -1;
    }
    // Half duplex with loopback: every byte we sent comes back first. Its
    // value is not compared; a read failure means the line is gone.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (com3_Read() == kReadFailed) {
            fail(link, "write", "Clear loopback failed.");
            return -1;
        }
    }
    return static_cast<int>(count);
}

int collect_reply(const Link& link, std::uint32_t count, std::int32_t timeout_us) {
    const std::uint32_t limit = timeout_limit_ms(timeout_us);
    const std::uint32_t t0 = timer_nowtime();
    if (count == 0) return 0;
    std::uint32_t i = 0;
    // Each pass takes at most one byte and then looks at the clock, so even a limit of 0 polls
    // once. The limit covers the whole reply, not each byte. Running out of time is no error here:
    // 2 bytes of 3 return 2.
    for (;;) {
        if (com3_QueryRFIFO() > 0) {
            const std::uint32_t r = com3_Read();
            if (r == kReadFailed) {
                fail(link, "read_timeout", "Read from COM3 failed.");
                return -1;
            }
            link.swap[i++] = static_cast<unsigned char>(r & 0xFF);
        }
        // Unsigned subtraction keeps the elapsed time right across the
        // counter's wrap-around.
        if (static_cast<std::uint32_t>(timer_nowtime() - t0) > limit) break;
        if (i >= count) break;
    }
    return static_cast<int>(i);
}

}  // namespace

int write(const Link& link, std::uint64_t count) {
    if (!fits(link, count, "write")) return -1;
    return send_with_echo(link, static_cast<std::uint32_t>(count));
}

int read(const Link& link, std::uint64_t count) {
    if (!fits(link, count, "read")) return -1;
    if (!truth(com3_Receive(link.swap, static_cast<std::int32_t>(count)))) {
        fail(link, "read", "Read from COM3 failed.");
        return -1;
    }
    return static_cast<int>(count);
}

int read_timeout(const Link& link, std::uint64_t count, std::int32_t timeout_us) {
    if (!fits(link, count, "read_timeout")) return -1;
    return collect_reply(link, static_cast<std::uint32_t>(count), timeout_us);
}

int exchange(const Link& link, const char* call, std::uint64_t send_count, std::uint64_t reply_len,
             std::int32_t timeout_us) {
    if (!fits(link, send_count, call) || !fits(link, reply_len, call)) return -1;
    if (purge(link) < 0) return -1;
    const int w = send_with_echo(link, static_cast<std::uint32_t>(send_count));
    if (w < 0) return w;
    if (link.debug) print_trace("send", w, link.swap);
    // Has to follow the send, which reads the same bytes. Only reply_len bytes are cleared: after
    // a 4-byte request with a 1-byte reply, bytes 1 to 3 still hold the request.
    if (link.zero_fill_reply) std::memset(link.swap, 0, static_cast<std::size_t>(reply_len));
    const int n = collect_reply(link, static_cast<std::uint32_t>(reply_len), timeout_us);
    if (link.debug) print_trace("recv", n, link.swap);
    return n;
}

}  // namespace halvo
