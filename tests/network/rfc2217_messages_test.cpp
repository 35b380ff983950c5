// The COM port option's requests and answers, byte for byte.
#include "backends/rfc2217_messages.h"

#include <gtest/gtest.h>

namespace ostrelio::rfc2217 {
namespace {

using telnet::Bytes;
// Short names so that the byte tables below read like the wire: I, SB, 44 opens a COM port message
// and I, SE closes it.
constexpr unsigned char I = telnet::kIac;
constexpr unsigned char SB = telnet::kSb;
constexpr unsigned char SE = telnet::kSe;

TEST(Rfc2217Requests, TheLineSettingsOnTheWire) {
    std::vector<Request> requests;
    // Both calls add to the same vector, so the speed comes first and the three format requests
    // follow it. The defaults are 115200 baud, 8 data bits, even parity and 1 stop bit. The speed
    // goes out as four bytes, high byte first: 0x0001C200 is 65536 + 0xC2 * 256 = 115200.
    ASSERT_TRUE(speed_requests(LineSettings{}, &requests));
    ASSERT_TRUE(format_requests(LineSettings{}, &requests));
    // Must stop the test on a mismatch, because the loop below indexes the four rows of wire by
    // the number of requests.
    ASSERT_EQ(requests.size(), 4u);
    const Bytes wire[] = {
        {I, SB, 44, 1, 0x00, 0x01, 0xC2, 0x00, I, SE},  // 115200 baud
        {I, SB, 44, 2, 8, I, SE},                       // 8 data bits
        {I, SB, 44, 3, 3, I, SE},                       // even parity
        {I, SB, 44, 4, 1, I, SE},                       // 1 stop bit
    };
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(encode(requests[i]), wire[i]);
    EXPECT_EQ(encode({kPurgeData, kPurgeReceived}), (Bytes{I, SB, 44, 12, 1, I, SE}));
    EXPECT_EQ(encode({kPurgeData, kPurgeToSend}), (Bytes{I, SB, 44, 12, 2, I, SE}));
}

TEST(Rfc2217Requests, ParityAndStopCodes) {
    const struct {
        char parity;
        int stop;
        std::uint32_t parity_code;
    } cases[] = {{'N', 1, 1}, {'O', 2, 2}, {'E', 2, 3}};
    for (const auto& c : cases) {
        LineSettings s;
        s.parity = c.parity;
        s.stop_bits = c.stop;
        std::vector<Request> r;
        ASSERT_TRUE(format_requests(s, &r));
        // Entry 0 is the data size, so parity is at 1 and stop bits at 2. A new vector for each
        // case keeps these indexes right.
        EXPECT_EQ(r[1], (Request{kSetParity, c.parity_code}));
        EXPECT_EQ(r[2], (Request{kSetStopSize, static_cast<std::uint32_t>(c.stop)}));
    }
    LineSettings bad;
    bad.parity = 'M';
    std::vector<Request> none;
    // An unknown parity letter fails before anything is added, so no data size request is left
    // behind on its own.
    EXPECT_FALSE(format_requests(bad, &none));
    EXPECT_TRUE(none.empty());
}

TEST(Rfc2217Answers, ParsesTheServersAnswersOnly) {
    Request a;
    // The server answers with the request's code plus 100, which the parser takes off again: 101
    // becomes 1 and 112 becomes 12. The speed carries four value bytes, the others here one.
    ASSERT_TRUE(parse_answer({44, {101, 0x00, 0x01, 0xC2, 0x00}}, &a));
    EXPECT_EQ(a, (Request{kSetBaudRate, 115200}));
    ASSERT_TRUE(parse_answer({44, {103, 3}}, &a));
    EXPECT_EQ(a, (Request{kSetParity, 3}));
    ASSERT_TRUE(parse_answer({44, {112, 1}}, &a));
    EXPECT_EQ(a, (Request{kPurgeData, 1}));
    const telnet::Subnegotiation others[] = {
        {44, {}},
        {44, {1, 0, 1, 0xC2, 0}},       // a request, not an answer
        {44, {107, 0x00}},              // a modem-state notification (ser2net's first)
        {44, {106, 0x60}},              // a line-state notification
        {44, {110, 0x00}},              // the answer to a line-state mask never asked
        {44, {101, 0x00, 0x01, 0xC2}},  // speed one byte short
        {44, {102, 8, 0}},              // one byte too many
        {24, {101, 0, 1, 0xC2, 0}},     // another option
    };
    // Each of these must be turned down by its option, code or exact length; only the return value
    // is checked, as a still holds the purge answer from above.
    for (const auto& sub : others) EXPECT_FALSE(parse_answer(sub, &a));
}

TEST(Rfc2217Answers, DescribedForMessages) {
    // The number is worded by its code: 3 is a count for data bits but means even for parity, and
    // a single stop bit loses the plural s.
    EXPECT_EQ(describe({kSetBaudRate, 9600}), "9600 baud");
    EXPECT_EQ(describe({kSetDataSize, 7}), "7 data bits");
    EXPECT_EQ(describe({kSetParity, 1}), "no parity");
    EXPECT_EQ(describe({kSetParity, 3}), "even parity");
    EXPECT_EQ(describe({kSetStopSize, 1}), "1 stop bit");
    EXPECT_EQ(describe({kSetStopSize, 2}), "2 stop bits");
}

}  // namespace
}  // namespace ostrelio::rfc2217
