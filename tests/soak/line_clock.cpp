/*
 * Stands between the library and the board functions to keep reply timeouts from costing real
 * time. Sending asks the watch whether the reply will fall short and notes the answer; polling the
 * receive queue then watches for silence and moves the clock on. All of it meets in one LineState,
 * whose skipped_ms is added to every time the library reads.
 */
#include "line_clock.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ostrelio.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// Past the library's one-second reply timeout.
constexpr std::uint32_t kSkipMs = 1100;

struct LineState {
    std::uint32_t skipped_ms = 0;
    bool reply_short = false;  // the reply awaited will not come whole
    Clock::time_point last_activity = Clock::now();
};

LineState& state() {
    static LineState s;
    return s;
}

// libOstrelIO's definition of a board call we stand in front of.
template <typename F>
F next_definition(const char* name) {
    // RTLD_NEXT searches only the objects loaded after this one. A search by name from the start
    // could find the soak's own function, which would then call itself without end.
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "soak: no %s behind the soak's own\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

}  // namespace

LineWatch& line_watch() {
    static LineWatch watch;
    return watch;
}

}  // namespace soak

extern "C" {

OSTRELIO_API uint32_t timer_nowtime(void) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(soak::Clock::now().time_since_epoch());
    // The sum may wrap at 32 bits; differences between two times stay right in unsigned
    // arithmetic.
    return static_cast<uint32_t>(now.count()) + soak::state().skipped_ms;
}

// halvo_play_motion's pause between polls: time moves on without a sleep.
OSTRELIO_API void delay_ms(uint32_t milliseconds) { soak::state().skipped_ms += milliseconds; }

OSTRELIO_API int com3_Send(const unsigned char* buffer, int32_t count) {
    static const auto real =
        soak::next_definition<int (*)(const unsigned char*, int32_t)>("com3_Send");
    soak::LineState& s = soak::state();
    const soak::LineWatch& watch = soak::line_watch();
    // Asked before the bytes go out, so the mark is set before the first poll for the reply.
    if (count > 0 && watch.on_request) s.reply_short = watch.on_request();
    s.last_activity = soak::Clock::now();
    return real(buffer, count);
}

OSTRELIO_API int32_t com3_QueryRFIFO(void) {
    static const auto real = soak::next_definition<int32_t (*)(void)>("com3_QueryRFIFO");
    soak::LineState& s = soak::state();
    const int32_t waiting = real();
    const auto now = soak::Clock::now();
    if (waiting > 0) {
        // Bytes still waiting restart the quiet time, so the start of a cut reply is not skipped
        // over.
        s.last_activity = now;
    } else if (s.reply_short &&
               now - s.last_activity > std::chrono::milliseconds(soak::line_watch().quiet_ms)) {
        s.skipped_ms += soak::kSkipMs;
        // One jump for each request is enough to pass the timeout.
        s.reply_short = false;
    }
    return waiting;
}

}  // extern "C"
