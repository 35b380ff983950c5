// A robot on a hand-driven clock, and helpers that speak to it in bytes.
#ifndef HALVO_TESTS_SIM_ROBOT_FIXTURE_H
#define HALVO_TESTS_SIM_ROBOT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "robot.h"

namespace simtest {

using sim::Bytes;

inline Bytes with_checksum(Bytes frame) {
    unsigned sum = 0;
    for (std::uint8_t b : frame) sum += b;
    frame.push_back(static_cast<std::uint8_t>(sum));
    return frame;
}

// A request and the reply it must get, echo stripped.
struct PacketCase {
    const char* what;
    Bytes request;
    Bytes reply;
};

class RobotTest : public ::testing::Test {
protected:
    void start(const sim::Options& options = sim::Options()) {
        robot = std::make_unique<sim::Robot>(
            options, [this] { return now_ns; },
            [this](const sim::Exchange& e) { record.push_back(e); });
    }
    void SetUp() override { start(); }

    void advance_ms(std::uint64_t ms) { now_ns += ms * 1000000; }

    // Everything due now: echo and reply.
    Bytes drain() {
        Bytes out(512);
        out.resize(robot->take(out.data(), out.size()));
        return out;
    }
    // Sends request and returns what came back, echo included.
    Bytes line(const Bytes& request) {
        robot->receive(request.data(), request.size());
        return drain();
    }
    // Sends request and returns the reply with the echo stripped off.
    Bytes reply(const Bytes& request) {
        const Bytes all = line(request);
        EXPECT_GE(all.size(), request.size());
        EXPECT_TRUE(std::equal(request.begin(), request.end(), all.begin())) << "echo differs";
        return Bytes(all.begin() + static_cast<long>(std::min(all.size(), request.size())),
                     all.end());
    }

    template <std::size_t N>
    void expect_replies(const PacketCase (&cases)[N]) {
        for (const PacketCase& c : cases) EXPECT_EQ(reply(c.request), c.reply) << c.what;
    }

    std::uint64_t now_ns = 1000000000;  // start away from zero
    std::unique_ptr<sim::Robot> robot;
    std::vector<sim::Exchange> record;
};

// Memory read of count bytes at addr, as the library sends it.
inline Bytes mem_read(std::uint16_t addr, std::uint8_t count) {
    return with_checksum({0x0A, 0x00, 0x20, 0x00, 0x00, 0x00,
                          static_cast<std::uint8_t>(addr & 0xFF),
                          static_cast<std::uint8_t>(addr >> 8), count});
}

// Memory write of data at a 24-bit address.
inline Bytes mem_write(std::uint32_t addr, const Bytes& data) {
    Bytes frame{static_cast<std::uint8_t>(7 + data.size()),
                0x00,
                0x02,
                static_cast<std::uint8_t>(addr & 0xFF),
                static_cast<std::uint8_t>((addr >> 8) & 0xFF),
                static_cast<std::uint8_t>(addr >> 16)};
    frame.insert(frame.end(), data.begin(), data.end());
    return with_checksum(frame);
}

inline const Bytes kWriteAck{0x04, 0x00, 0x06, 0x0A};
inline const Bytes kWriteNack{0x04, 0x00, 0x15, 0x19};

}  // namespace simtest

#endif
