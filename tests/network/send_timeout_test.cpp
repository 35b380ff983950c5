// The time a network send may take: the bytes' own time on the line at
// the port's speed (12 bits a byte at most), in milliseconds, plus the
// slack for the connection to take them.
#include <gtest/gtest.h>

#include "backends/net_backends.h"

namespace ostrelio {
namespace {

TEST(NetSendTimeout, IsTheBytesLineTimeInMillisecondsPlusTheSlack) {
    struct Case {
        std::size_t bytes;
        std::uint32_t baud;
        int ms;
    };
    const Case cases[] = {
        {0, 115200, 500},          {4, 115200, 500},  // 0.42 ms of line time
        {10, 115200, 501},                            // 1.04 ms
        {9600, 115200, 1500},                         // a second of line time
        {96000, 115200, 10500},                       // ten seconds
        {1000000, 115200, 104666},                    // a megabyte: 104.67 s
        {960, 9600, 1700},                            // 1.2 s at 9600 baud
    };
    for (const Case& c : cases)
        EXPECT_EQ(net_send_timeout_ms(c.bytes, c.baud), c.ms) << c.bytes << " bytes at " << c.baud;
}

}  // namespace
}  // namespace ostrelio
