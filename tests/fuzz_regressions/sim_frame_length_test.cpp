// The simulated controller once answered a memory read of 253 to 255 bytes
// with a frame longer than its length byte can count (the byte wrapped to
// 0x00..0x02). Every reply must be a frame whose length byte is its size.
#include <gtest/gtest.h>

#include "controller.h"

namespace {

sim::Bytes memory_read(unsigned count) {
    sim::Bytes frame{
        0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(count)};
    unsigned sum = 0;
    for (std::uint8_t b : frame) sum += b;
    frame.push_back(static_cast<std::uint8_t>(sum));
    return frame;
}

void expect_well_formed(const sim::Bytes& reply) {
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[0], reply.size());
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) sum += reply[i];
    EXPECT_EQ(static_cast<std::uint8_t>(sum), reply.back());
}

TEST(SimFrameLength, LongestReadFillsOneWholeFrame) {
    sim::Controller controller(0);
    const sim::Bytes reply = controller.handle(memory_read(252), 0);
    expect_well_formed(reply);
    EXPECT_EQ(reply.size(), 255u);
}

TEST(SimFrameLength, ReadsBeyondOneFrameGetTheNegativeAcknowledge) {
    const sim::Bytes nack{0x04, 0x00, 0x15, 0x19};
    for (unsigned count : {253u, 254u, 255u}) {
        sim::Controller controller(0);
        const sim::Bytes reply = controller.handle(memory_read(count), 0);
        SCOPED_TRACE(count);
        expect_well_formed(reply);
        EXPECT_EQ(reply, nack);
    }
}

}  // namespace
