/*
 * Times a plain loop of one chosen library call and returns the mean nanoseconds per call, giving
 * up with -1 at the first failure.
 */
#include "c_call_loop.h"

#include <chrono>

extern "C" double halvo_bench_c_loop(HalvoInstance* controller, ICSData* ics, int which,
                                     int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        int result = -1;
        int value = 0;
        switch (which) {
            case kBenchAck: result = halvo_ack(controller); break;
            case kBenchAnalog: result = halvo_read_analog(controller, &value, 1); break;
            case kBenchIcsPos: result = ics_pos(ics, 6, 7500); break;
            default: return -1;
        }
        if (result < 0) return -1;
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    // Zero calls give 0 instead of a division by zero, whatever which holds.
    return calls > 0 ? spent.count() / calls : 0;
}
