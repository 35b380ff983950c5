// Fuzzes the simulated robot with arbitrary byte streams on an injected
// clock. The input picks the robot's options (echo, faults, delay, pacing,
// servos), then chunks of bytes, the pauses between them and how much
// output is taken when.
//
// What must hold: the robot's output is exactly the echo of every byte and
// each reply, in order, nothing more; without faults every controller reply
// is a well-formed frame (length byte equal to its size, correct checksum);
// ICS replies are 0, 1 or 3 bytes; nothing grows without bound.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "expect.h"
#include "robot.h"

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::size_t kMaxFrame = 255;  // the length byte's reach
constexpr int kMaxChunks = 64;

sim::Options pick_options(FuzzedDataProvider& script) {
    sim::Options options;
    options.no_echo = script.ConsumeIntegral<std::uint8_t>() >= 0xE0;
    options.silent = script.ConsumeIntegral<std::uint8_t>() >= 0xF0;
    options.pace = script.ConsumeBool();
    options.delay_ms = script.ConsumeIntegralInRange<unsigned>(0, 50);
    options.motion_ms = script.ConsumeIntegralInRange<unsigned>(0, 2000);
    const bool faults = script.ConsumeIntegral<std::uint8_t>() >= 0xC0;
    if (faults) {
        options.drop_every = script.ConsumeIntegralInRange<unsigned>(0, 4);
        options.cut_every = script.ConsumeIntegralInRange<unsigned>(0, 4);
        options.flip_every = script.ConsumeIntegralInRange<unsigned>(0, 4);
    }
    options.servos.clear();
    const auto servos = script.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < servos; ++i)
        options.servos.push_back(script.ConsumeIntegralInRange<int>(0, 31));
    return options;
}

bool faulty(const sim::Options& o) {
    return o.silent || o.drop_every || o.cut_every || o.flip_every;
}

void expect_reply_shape(const sim::Options& options, const sim::Exchange& exchange) {
    const sim::Bytes& reply = exchange.reply;
    if (exchange.discarded || options.silent) FUZZ_EXPECT(reply.empty());
    if (exchange.discarded) return;
    FUZZ_EXPECT(!exchange.request.empty());
    if (exchange.request[0] & 0x80) {
        FUZZ_EXPECT(reply.size() <= 3);
        if (!faulty(options)) FUZZ_EXPECT(reply.size() != 2);
        return;
    }
    FUZZ_EXPECT(reply.size() <= kMaxFrame);
    if (faulty(options)) return;
    // A controller always answers, with a frame of its own.
    FUZZ_EXPECT(reply.size() >= 4);
    FUZZ_EXPECT(reply[0] == reply.size());
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) sum += reply[i];
    FUZZ_EXPECT(static_cast<std::uint8_t>(sum) == reply.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_expect::current_call() = "sim::Robot";
    FuzzedDataProvider script(data, size);
    const sim::Options options = pick_options(script);

    std::uint64_t now = script.ConsumeIntegral<std::uint32_t>();
    std::vector<std::uint8_t> expected;  // echo and replies, in line order
    std::vector<std::uint8_t> taken;
    sim::Robot robot(
        options, [&now] { return now; },
        [&](const sim::Exchange& exchange) {
            expect_reply_shape(options, exchange);
            expected.insert(expected.end(), exchange.reply.begin(), exchange.reply.end());
        });

    std::uint8_t out[64];
    for (int chunk = 0; chunk < kMaxChunks && script.remaining_bytes() > 0; ++chunk) {
        now += script.ConsumeIntegralInRange<std::uint64_t>(0, 30 * kNsPerMs);
        const auto length = script.ConsumeIntegralInRange<std::size_t>(1, 24);
        for (std::uint8_t byte : script.ConsumeBytes<std::uint8_t>(length)) {
            // The echo goes out ahead of the reply that this byte completes.
            if (!options.no_echo) expected.push_back(byte);
            robot.receive(&byte, 1);
        }
        const auto cap = script.ConsumeIntegralInRange<std::size_t>(0, sizeof out);
        const std::size_t n = robot.take(out, cap);
        FUZZ_EXPECT(n <= cap);
        taken.insert(taken.end(), out, out + n);
    }
    // Long after the last byte everything queued is due.
    now += 60000 * kNsPerMs;
    for (std::size_t n; (n = robot.take(out, sizeof out)) > 0;)
        taken.insert(taken.end(), out, out + n);
    FUZZ_EXPECT(!robot.next_due().has_value());
    FUZZ_EXPECT(taken == expected);
    return 0;
}
