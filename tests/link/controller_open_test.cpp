// Opening the controller link and the two exchanges that prove the
// controller: acknowledge and options read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controller_fixture.h"

using controller_test::ControllerLink;
using controller_test::kAck;
using controller_test::kOptionsRead;
using controller_test::kOptionsReply;
using fake::Bytes;
using testing::ElementsAre;

namespace {

// ---- opening --------------------------------------------------------------

TEST_F(ControllerLink, InitSetsUpThePortThenProvesTheController) {
    // Each send takes the next scripted reply, so the acknowledge is queued before the options
    // reply, in the order halvo_init asks for them.
    fake::queue_reply(kAck);
    fake::queue_reply(kOptionsReply);
    // The fixture leaves the flag at 0, so it is set here to let the check below show that opening
    // clears it.
    link.debug = 7;

    EXPECT_EQ(halvo_init(&link), 0);

    const auto& calls = fake::calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "com3_Init");
    EXPECT_THAT(calls[0].args, ElementsAre(1));
    EXPECT_EQ(calls[1].name, "com3_SetBaud");
    EXPECT_THAT(calls[1].args, ElementsAre(1));
    EXPECT_EQ(calls[2].name, "com3_SetFormat");
    EXPECT_THAT(calls[2].args, ElementsAre(8, 1, 2));
    ASSERT_EQ(fake::sends().size(), 2u);
    EXPECT_EQ(fake::sends()[0], kAck);
    EXPECT_EQ(fake::sends()[1], kOptionsRead);
    // Bytes 2 and 3 of the reply, 0x4D and 0x80, land in the cache. The fixture's 0xAA fill would
    // still be there if they had not been copied.
    EXPECT_EQ(link.options[0], 0x4D);
    EXPECT_EQ(link.options[1], 0x80);
    EXPECT_EQ(link.debug, 0);
    EXPECT_EQ(error(), "old text");
    EXPECT_EQ(fake::count("com3_Close"), 0);
}

// Negative and zero arguments are not refused either: com3_Init still gets 1, as it does from
// halvo_init.
TEST_F(ControllerLink, InitCustomIgnoresItsIntegers) {
    fake::queue_reply(kAck);
    fake::queue_reply(kOptionsReply);
    EXPECT_EQ(halvo_init_custom(&link, -5, 99, 0, 123456), 0);
    EXPECT_EQ(fake::count("com3_Init"), 1);
    EXPECT_EQ(fake::calls()[0].args[0], 1);
}

struct OpenFailure {
    const char* failing_call;
    const char* message;
    int calls_made;  // board calls up to and including the failing one
};

class ControllerOpenFailure : public ControllerLink,
                              public testing::WithParamInterface<OpenFailure> {};

// The exact call count also shows that nothing is undone after a failure. When com3_SetBaud fails,
// the two calls are com3_Init and com3_SetBaud, so neither com3_SetFormat nor com3_Close follows.
TEST_P(ControllerOpenFailure, StopsAtTheFailingStepWithItsMessage) {
    fake::fail(GetParam().failing_call);
    link.debug = 1;
    EXPECT_EQ(halvo_init(&link), -1);
    EXPECT_EQ(error(), GetParam().message);
    EXPECT_EQ(static_cast<int>(fake::calls().size()), GetParam().calls_made);
    // The flag is cleared even when the very first board call fails, so a caller that wants the
    // trace has to set it after opening.
    EXPECT_EQ(link.debug, 0);
    EXPECT_TRUE(fake::sends().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ControllerOpenFailure,
    testing::Values(OpenFailure{"com3_Init", "ERROR: halvo_init_custom: Initial COM3 failed.\n", 1},
                    OpenFailure{"com3_SetBaud",
                                "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n", 2},
                    OpenFailure{"com3_SetFormat",
                                "ERROR: halvo_init_custom: Set line parameters failed.\n", 3}));

// The board answers true as 0x100 here. Its low byte is 0, so the link takes the answer as false
// and stops at the first step.
TEST_F(ControllerLink, TruthValuesCountOnlyTheirLowEightBits) {
    fake::set_true_value(0x100);
    EXPECT_EQ(halvo_init(&link), -1);
    EXPECT_EQ(error(), "ERROR: halvo_init_custom: Initial COM3 failed.\n");
}

// With no reply scripted, the wait runs on the fake clock alone. It starts at 5000 and has to pass
// 6000 before the link gives up.
TEST_F(ControllerLink, InitWithNoRobotGivesUpAfterMoreThanOneSecond) {
    fake::set_clock(5000);
    EXPECT_EQ(halvo_init(&link), -1);
    EXPECT_EQ(error(), "Invalid ACK byte from robot.");
    EXPECT_GT(fake::now() - 5000, 1000u);
    EXPECT_EQ(link.debug, 0);
    EXPECT_EQ(fake::count("com3_Close"), 0);  // left open and configured
    EXPECT_EQ(fake::sends().size(), 1u);      // no options read
}

// Closing with a null record still reaches com3_Close, which is why two calls are counted. The
// byte comparison shows that the error text, cache and swap buffer survive a close.
TEST_F(ControllerLink, CloseAlwaysSucceedsAndLeavesTheRecord) {
    const HalvoInstance before = link;
    EXPECT_EQ(halvo_close(&link), 0);
    EXPECT_EQ(halvo_close(nullptr), 0);
    EXPECT_EQ(fake::count("com3_Close"), 2);
    EXPECT_EQ(std::memcmp(&before, &link, sizeof link), 0);
}

// ---- acknowledge and options ----------------------------------------------

struct AckCase {
    const char* name;
    Bytes reply;
    int result;
};

class AckReply : public ControllerLink, public testing::WithParamInterface<AckCase> {};

TEST_P(AckReply, IsJudgedByCountAndAcknowledgeByte) {
    if (GetParam().reply.empty()) fake::queue_no_reply();
    else fake::queue_reply(GetParam().reply);
    EXPECT_EQ(halvo_ack(&link), GetParam().result);
    EXPECT_EQ(fake::sent(), kAck);
    // A good reply does not clear the error text, so callers have to go by the return value and
    // not by the text.
    EXPECT_EQ(error(), GetParam().result == 0 ? "old text" : "Invalid ACK byte from robot.");
}

// Acceptance needs four bytes with 0x06 in the third. The row of zeros around 0x06 passes, so the
// other three bytes are not checked; 0x15 in that place fails, and so does 0x06 in a reply of
// three bytes.
INSTANTIATE_TEST_SUITE_P(Replies, AckReply,
                         testing::Values(AckCase{"good", kAck, 0},
                                         AckCase{"wrong_checksum", {0x00, 0x00, 0x06, 0x00}, 0},
                                         AckCase{"nak", {0x04, 0xFE, 0x15, 0x17}, -1},
                                         AckCase{"short", {0x04, 0xFE, 0x06}, -1},
                                         AckCase{"none", {}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OptionsCase {
    const char* name;
    Bytes reply;
    bool accepted;
};

class OptionsReply : public ControllerLink, public testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsReply, FillsTheCacheOnlyFromAnAcceptedReply) {
    // These values differ from both the scripted reply and the 0xAA fill, so a refused reply that
    // still wrote to the cache would show.
    link.options[0] = 0x11;
    link.options[1] = 0x22;
    fake::queue_reply(GetParam().reply);
    const int result = halvo_get_options(&link);
    EXPECT_EQ(fake::sent(), kOptionsRead);
    if (GetParam().accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(link.options[0], 0x4D);
        EXPECT_EQ(link.options[1], 0x80);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error(), "Response was not an option packet");
        EXPECT_EQ(link.options[0], 0x11);
        EXPECT_EQ(link.options[1], 0x22);
    }
}

// A reply counts when it has five bytes and the second is 0. The first byte may be 0x99 and the
// last may be 0x00, while three bytes are refused even though the second is right.
INSTANTIATE_TEST_SUITE_P(
    Replies, OptionsReply,
    testing::Values(OptionsCase{"good", kOptionsReply, true},
                    OptionsCase{"wrong_checksum", {0x05, 0x00, 0x4D, 0x80, 0x00}, true},
                    OptionsCase{"odd_length_byte", {0x99, 0x00, 0x4D, 0x80, 0xD2}, true},
                    OptionsCase{"not_command_zero", {0x05, 0x01, 0x4D, 0x80, 0xD2}, false},
                    OptionsCase{"short", {0x05, 0x00, 0x4D}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Request and reply share the swap buffer. Three reply bytes overwrite the first three of the
// request and the other seven stay, so only the returned count tells a caller where the reply
// ends.
TEST_F(ControllerLink, ShortReplyLeavesTheRequestBehindIt) {
    fake::queue_reply({0x05, 0x00, 0x4D});
    std::memcpy(link.swap, kOptionsRead.data(), kOptionsRead.size());
    EXPECT_EQ(halvo_trx(&link, 10, 5), 3);
    EXPECT_THAT(swap(10), ElementsAre(0x05, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C));
}

}  // namespace
