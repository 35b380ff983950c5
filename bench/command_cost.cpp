// In-process cost of one command on the scripted board: the library's own
// work per call (building the packet, the exchange's steps, judging the
// reply) plus the scripted board's bookkeeping, with no line at all. A guard
// against regressions in the library, not a figure of the robot's speed.
#include <benchmark/benchmark.h>

#include "fake_board.h"
#include "halvo4.h"

namespace {

// The scripted board records every call. Forgetting them every few commands
// keeps that record small and in cache; a long one would make the figure
// mostly the record's own reallocation and page faults.
constexpr int kResetEvery = 8;

const fake::Bytes kAckReply = {0x04, 0xFE, 0x06, 0x08};
const fake::Bytes kAnalogReply = {0x05, 0x00, 0x34, 0x12, 0x4B};
// Servo 6 reports position 7500 (0x3A 0x4C in two 7-bit bytes).
const fake::Bytes kServoReply = {0x06, 0x3A, 0x4C};

// Runs call once an iteration with the replies queued first; stops with an
// error as soon as a call fails, since its figure would then mean nothing.
template <typename Call>
void run(benchmark::State& state, std::initializer_list<const fake::Bytes*> replies, Call call) {
    fake::reset();
    int since_reset = 0;
    for (auto _ : state) {
        if (++since_reset == kResetEvery) {
            fake::reset();
            since_reset = 0;
        }
        for (const fake::Bytes* reply : replies) fake::queue_reply(*reply);
        const int result = call();
        benchmark::DoNotOptimize(result);
        if (result < 0) {
            state.SkipWithError("the command failed on the scripted board");
            break;
        }
    }
}

void halvo_ack_cost(benchmark::State& state) {
    static HalvoInstance link;
    run(state, {&kAckReply}, [] { return halvo_ack(&link); });
}

void halvo_read_analog_cost(benchmark::State& state) {
    static HalvoInstance link;
    run(state, {&kAnalogReply, &kAnalogReply}, [] {
        int value = 0;
        return halvo_read_analog(&link, &value, 1);
    });
}

void ics_pos_cost(benchmark::State& state) {
    static ICSData link;
    run(state, {&kServoReply}, [] { return ics_pos(&link, 6, 7500); });
}

}  // namespace

BENCHMARK(halvo_ack_cost);
BENCHMARK(halvo_read_analog_cost);
BENCHMARK(ics_pos_cost);

BENCHMARK_MAIN();
