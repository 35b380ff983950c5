// The ICS servo commands on the scripted board: the request bytes of every
// command, decoding of complete replies, short and missing replies, argument
// limits and their order, and transport failures passed up.
#include <functional>
#include <string>

#include "ics_test_support.h"

namespace {

using ics_test::kUntouched;
using ::testing::ElementsAre;

using Command = std::function<int(ICSData*)>;

struct CommandCase {
    const char* name;
    Command call;
    fake::Bytes request;
    fake::Bytes reply;  // complete
    int decoded;
};

// Positions come back as two 7-bit bytes (top bits ignored), parameters as
// the whole byte 2, IDs as the low five bits of the one reply byte.
// One row per case.
// clang-format off
const CommandCase kCommands[] = {
    {"pos_6_7500", [](ICSData* l) { return ics_pos(l, 6, 7500); }, {0x86, 0x3A, 0x4C}, {0x06, 0x3A, 0x4C}, 7500},
    {"pos_31_16383", [](ICSData* l) { return ics_pos(l, 31, 16383); }, {0x9F, 0x7F, 0x7F}, {0x1F, 0x7F, 0x7F}, 16383},
    {"pos_0_0", [](ICSData* l) { return ics_pos(l, 0, 0); }, {0x80, 0x00, 0x00}, {0x00, 0x12, 0x34}, 0x12 << 7 | 0x34},
    {"hold_6", [](ICSData* l) { return ics_hold(l, 6); }, {0x86, 0x7F, 0x7F}, {0x86, 0xFF, 0xFF}, 16383},
    {"free_6", [](ICSData* l) { return ics_free(l, 6); }, {0x86, 0x00, 0x00}, {0xFF, 0x80, 0x81}, 1},
    {"get_stretch_2", [](ICSData* l) { return ics_get_stretch(l, 2); }, {0xA2, 0x01}, {0x22, 0x01, 0xFF}, 255},
    {"get_speed_31", [](ICSData* l) { return ics_get_speed(l, 31); }, {0xBF, 0x02}, {0x3F, 0x02, 0x64}, 100},
    {"get_current_0", [](ICSData* l) { return ics_get_current(l, 0); }, {0xA0, 0x03}, {0x20, 0x03, 0x00}, 0},
    {"set_stretch_1", [](ICSData* l) { return ics_set_stretch(l, 5, 1); }, {0xC5, 0x01, 0x01}, {0x45, 0x01, 0x01}, 1},
    {"set_stretch_127", [](ICSData* l) { return ics_set_stretch(l, 5, 127); }, {0xC5, 0x01, 0x7F}, {0x45, 0x01, 0x7E}, 126},
    {"set_speed_1", [](ICSData* l) { return ics_set_speed(l, 5, 1); }, {0xC5, 0x02, 0x01}, {0x45, 0x02, 0x01}, 1},
    {"set_speed_100", [](ICSData* l) { return ics_set_speed(l, 5, 100); }, {0xC5, 0x02, 0x64}, {0x45, 0x02, 0x64}, 100},
    {"set_speed_127", [](ICSData* l) { return ics_set_speed(l, 5, 127); }, {0xC5, 0x02, 0x7F}, {0x45, 0x02, 0x7F}, 127},
    {"set_current_limit_1", [](ICSData* l) { return ics_set_current_limit(l, 9, 1); }, {0xC9, 0x03, 0x01}, {0x49, 0x03, 0x01}, 1},
    {"set_current_limit_63", [](ICSData* l) { return ics_set_current_limit(l, 9, 63); }, {0xC9, 0x03, 0x3F}, {0x49, 0x03, 0x3F}, 63},
    {"get_id", [](ICSData* l) { return ics_get_id(l); }, {0xFF, 0x00, 0x00, 0x00}, {0xE5}, 5},
    {"set_id_3", [](ICSData* l) { return ics_set_id(l, 3); }, {0xE3, 0x01, 0x01, 0x01}, {0x23}, 3},
    {"set_id_31", [](ICSData* l) { return ics_set_id(l, 31); }, {0xFF, 0x01, 0x01, 0x01}, {0xFF}, 31},
};
// clang-format on

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class IcsCommand : public ics_test::Link, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(IcsCommand, SendsItsRequestAndDecodesACompleteReply) {
    const CommandCase& c = GetParam();
    fake::Bytes reply = c.reply;
    reply.push_back(0x55);  // a surplus byte shows how many the command asked for
    fake::queue_reply(reply);
    EXPECT_EQ(c.call(&link), c.decoded);
    EXPECT_THAT(fake::sends(), ElementsAre(c.request));
    EXPECT_EQ(fake::rx_pending(), 1u);
    EXPECT_EQ(error(), kUntouched);
}

// Without a reply every command used to decode the zero-filled reply area
// as a plausible 0; it must fail instead, after one second.
TEST_P(IcsCommand, MissingReplyFailsAfterOneSecond) {
    EXPECT_EQ(GetParam().call(&link), -1);
    EXPECT_EQ(error(), "No response from servo.");
    EXPECT_EQ(fake::count("timer_nowtime"), 1002);  // start, then 1001 readings past 1000 ms
}

TEST_P(IcsCommand, ShortReplyIsIncomplete) {
    const CommandCase& c = GetParam();
    for (std::size_t got = 1; got < c.reply.size(); ++got) {
        SCOPED_TRACE(got);
        fake::reset();
        std::strcpy(link.error, kUntouched);
        fake::queue_reply(fake::Bytes(c.reply.begin(), c.reply.begin() + static_cast<long>(got)));
        EXPECT_EQ(c.call(&link), -1);
        EXPECT_EQ(error(), "Incomplete response from servo.");
    }
}

TEST_P(IcsCommand, TransportFailuresArePassedUpWithTheirMessage) {
    const CommandCase& c = GetParam();
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(c.call(&link), -1);
    EXPECT_EQ(error(), "ERROR: ics_purge: Fail to clear FIFO.\n");
    EXPECT_TRUE(fake::sends().empty());

    // The first reply byte fails to read, after the echo has been read back.
    fake::reset();
    fake::queue_reply(c.reply);
    fake::fail_read_at(static_cast<int>(c.request.size()) + 1);
    EXPECT_EQ(c.call(&link), -1);
    EXPECT_EQ(error(), "ERROR: ics_read_timeout: Read from COM3 failed.\n");
}

INSTANTIATE_TEST_SUITE_P(All, IcsCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IcsCommandRequests, PositionLimitsSendTheHoldAndFreeBytes) {
    ICSData link{};
    fake::reset();
    ics_pos(&link, 4, 16383);
    ics_hold(&link, 4);
    ics_pos(&link, 4, 0);
    ics_free(&link, 4);
    const auto& s = fake::sends();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], s[1]);
    EXPECT_EQ(s[2], s[3]);
}

using ics_test::Refusal;

const char kBadId[] = "Invalid servo ID > 31.";
const char kBadPosition[] = "Invalid servo position > 16383.";
const char kBadStretch[] = "Invalid stretch, not [1-127]";
const char kBadSpeed[] = "Invalid speed, not [1-127]";
const char kBadCurrent[] = "Invalid current, not [1-63]";

// Every refusal sends nothing and leaves the swap buffer as it was; with a
// bad ID and a bad value, the ID is the one reported.
// One row per case.
// clang-format off
const Refusal kRefusals[] = {
    {"pos_id_32", [](ICSData* l) { return ics_pos(l, 32, 0); }, kBadId},
    {"pos_id_all_bits", [](ICSData* l) { return ics_pos(l, 0xFFFFFFFFu, 0); }, kBadId},
    {"pos_16384", [](ICSData* l) { return ics_pos(l, 0, 16384); }, kBadPosition},
    {"pos_all_bits", [](ICSData* l) { return ics_pos(l, 0, 0xFFFFFFFFu); }, kBadPosition},
    {"pos_id_before_position", [](ICSData* l) { return ics_pos(l, 32, 16384); }, kBadId},
    {"hold_id_32", [](ICSData* l) { return ics_hold(l, 32); }, kBadId},
    {"free_id_32", [](ICSData* l) { return ics_free(l, 32); }, kBadId},
    {"get_stretch_id_32", [](ICSData* l) { return ics_get_stretch(l, 32); }, kBadId},
    {"get_speed_id_32", [](ICSData* l) { return ics_get_speed(l, 32); }, kBadId},
    {"get_current_id_32", [](ICSData* l) { return ics_get_current(l, 32); }, kBadId},
    {"set_id_32", [](ICSData* l) { return ics_set_id(l, 32); }, kBadId},
    {"set_stretch_0", [](ICSData* l) { return ics_set_stretch(l, 0, 0); }, kBadStretch},
    {"set_stretch_128", [](ICSData* l) { return ics_set_stretch(l, 0, 128); }, kBadStretch},
    {"set_stretch_id_before_value", [](ICSData* l) { return ics_set_stretch(l, 32, 0); }, kBadId},
    {"set_speed_0", [](ICSData* l) { return ics_set_speed(l, 0, 0); }, kBadSpeed},
    {"set_speed_128", [](ICSData* l) { return ics_set_speed(l, 0, 128); }, kBadSpeed},
    {"set_speed_id_before_value", [](ICSData* l) { return ics_set_speed(l, 32, 255); }, kBadId},
    {"set_current_limit_0", [](ICSData* l) { return ics_set_current_limit(l, 0, 0); }, kBadCurrent},
    {"set_current_limit_64", [](ICSData* l) { return ics_set_current_limit(l, 0, 64); }, kBadCurrent},
    {"set_current_limit_id_before_value", [](ICSData* l) { return ics_set_current_limit(l, 32, 64); }, kBadId},
};
// clang-format on

using IcsRefusal = ics_test::Refused;

TEST_P(IcsRefusal, StoresItsMessageAndSendsNothing) { expect_refused(); }

INSTANTIATE_TEST_SUITE_P(Arguments, IcsRefusal, ::testing::ValuesIn(kRefusals),
                         ics_test::refusal_name);

}  // namespace
