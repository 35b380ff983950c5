// oline_info: the line's kind and measured round trip for the layers above.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ostrelio_line.h"
#include "port/line_state.h"

namespace {

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -1, INT32_MAX));
}

}  // namespace

extern "C" int oline_info(OlineInfo* info) {
    // The caller's struct may be older (shorter) than ours: fill what it has.
    if (!info || info->size < offsetof(OlineInfo, kind) + sizeof info->kind) return 0;
    OlineInfo full{};
    full.size = info->size;
    full.kind = OLINE_KIND_NONE;
    full.round_trip_us = -1;
    full.worst_round_trip_us = -1;
    ostrelio::LineState state;
    const bool open = ostrelio::line_state(&state);
    if (open) {
        full.kind = state.kind;
        full.latency_timer_ms = state.latency_timer_ms;
        full.round_trip_us = clamp32(state.round_trip_us);
        full.worst_round_trip_us = clamp32(state.worst_round_trip_us);
        full.echo_wait_ms = state.echo_wait_ms;
        full.suspect = state.suspect ? 1 : 0;
    }
    std::memcpy(info, &full, std::min<std::size_t>(info->size, sizeof full));
    return open ? 1 : 0;
}
