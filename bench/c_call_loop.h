// The C calls the binding benchmarks measure, timed in a plain C loop, so
// that each layer (C++, Python) is set beside the very calls it wraps, on
// the same records in the same process.
#ifndef HALVO_BENCH_C_CALL_LOOP_H
#define HALVO_BENCH_C_CALL_LOOP_H

#include "halvo4.h"

#if defined(__GNUC__)
#define HALVO_BENCH_API __attribute__((visibility("default")))
#else
#define HALVO_BENCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Which call: 0 halvo_ack, 1 halvo_read_analog of port 1, 2 ics_pos of
// servo 6 to 7500.
enum { kBenchAck = 0, kBenchAnalog = 1, kBenchIcsPos = 2, kBenchCalls = 3 };

// Runs the call `calls` times on the records and returns the mean
// nanoseconds per call, or -1 when a call failed (its message is in the
// record). Exported for the Python benchmark, which loads it with ctypes.
HALVO_BENCH_API double halvo_bench_c_loop(HalvoInstance* controller, ICSData* ics, int which,
                                          int calls);

#ifdef __cplusplus
}
#endif

#endif
