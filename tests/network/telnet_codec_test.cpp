// The telnet framing byte for byte: what goes out for given data, and what
// the caller and the server get back for given received bytes.
#include "backends/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelio::telnet {
namespace {

// Checks the telnet codec on plain byte vectors, with no connection. escape and subnegotiation
// build what goes out; a Session takes what comes in through feed, which adds to three outputs:
// data for the caller, replies for the server and COM port subnegotiations. opening() runs before
// feed() in these tests, so the session has requests outstanding and can tell an answer from a new
// demand. Parser and option state stay in the Session between calls, which is why a sequence may
// be cut anywhere.
constexpr unsigned char I = kIac;

TEST(TelnetEscape, DoublesEveryIacAndNothingElse) {
    struct Case {
        Bytes data;
        Bytes wire;
    };
    // The output grows by one byte for each 0xFF: 0A FF FF 0D, four bytes, goes out as six. A
    // receiver takes a lone 0xFF as the start of a command, so one left single would swallow the
    // byte after it.
    const Case cases[] = {
        {{}, {}},
        {{0x01, 0x02}, {0x01, 0x02}},
        {{0xFF}, {0xFF, 0xFF}},                                      // the ICS ID read's first byte
        {{0xFF, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0x00, 0x00, 0x00}},  // the whole ID read
        {{0x0A, 0xFF, 0xFF, 0x0D}, {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D}},
        {{0xFE, 0xFA, 0xF0}, {0xFE, 0xFA, 0xF0}},  // command values alone are data
    };
    for (const Case& c : cases) {
        Bytes out;
        escape(c.data.data(), c.data.size(), &out);
        EXPECT_EQ(out, c.wire);
    }
}

TEST(TelnetSubnegotiation, FramesTheBodyWithItsIacDoubled) {
    // The body is command 1 with 115200 as four bytes, high byte first: 0x0001C200. The IACs of
    // the frame itself stay single, as they are real commands.
    EXPECT_EQ(subnegotiation(kComPort, {1, 0x00, 0x01, 0xC2, 0x00}),
              (Bytes{I, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, I, kSe}));
    EXPECT_EQ(subnegotiation(kComPort, {1, 0xFF, 0x00}),
              (Bytes{I, kSb, 44, 1, 0xFF, 0xFF, 0x00, I, kSe}));
}

TEST(TelnetSession, OpeningOffersAndAsksForWhatTheLineNeeds) {
    Session s;
    // Option 0 is binary and 3 is suppress-go-ahead, each wanted in both directions, so each has a
    // WILL and a DO. The COM port option, 44, is only offered.
    EXPECT_EQ(s.opening(), (Bytes{I, kWill, 0, I, kWill, 3, I, kWill, 44, I, kDo, 0, I, kDo, 3}));
}

// Received bytes, cut into the pieces they arrive in: the data the caller
// gets, the replies sent back, the COM port subnegotiation bodies.
struct FeedCase {
    const char* name;
    // Each piece is a feed() call of its own.
    std::vector<Bytes> pieces;
    Bytes data;
    Bytes replies;
    // Without the frame and the option byte, and with doubled IACs back to one.
    std::vector<Bytes> subs;
};

class TelnetFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(TelnetFeed, SplitsDataRepliesAndSubnegotiations) {
    const FeedCase& c = GetParam();
    Session s;
    (void)s.opening();
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
    // One session and the same outputs serve all pieces, so a sequence begun in one piece must
    // finish in the next: E6 FF, then FF 01, gives E6 FF 01.
    for (const Bytes& piece : c.pieces) s.feed(piece.data(), piece.size(), &data, &replies, &subs);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(replies, c.replies);
    std::vector<Bytes> bodies;
    for (const auto& sub : subs) bodies.push_back(sub.body);
    EXPECT_EQ(bodies, c.subs);
}

// A COM port subnegotiation body of n bytes (a notification and filler),
// the last one 0xFF when iac_last, which goes doubled on the wire.
Bytes body_of(std::size_t n, bool iac_last = false) {
    // n must be at least 1, since the first byte is written whatever the size.
    Bytes body(n, 0x55);
    body[0] = 106;
    if (iac_last) body[n - 1] = I;
    return body;
}
// Frames the body without calling subnegotiation(), so the receive cases do not depend on the
// encoder. A body of 64 ending in 0xFF makes 70 bytes on the wire: 3 of opening, 65 of body, 2 of
// closing.
Bytes framed(const Bytes& body) {
    Bytes out{I, kSb, 44};
    for (const unsigned char b : body) {
        out.push_back(b);
        if (b == I) out.push_back(I);
    }
    out.push_back(I);
    out.push_back(kSe);
    return out;
}

// The plain byte after a frame shows that the parser is back in data, whether the body was kept or
// dropped. The oversized row spreads 201 body bytes over two pieces, so the cap has to count
// across calls.
const FeedCase kFeedCases[] = {
    // The body cap, 64 bytes, exactly: a body of 64 is kept, one of 65 is
    // not, a doubled IAC counting as the one byte it is.
    {"SubnegotiationAtTheCapIsKept", {framed(body_of(64)), {0x09}}, {0x09}, {}, {body_of(64)}},
    {"SubnegotiationOneOverTheCapIsDropped", {framed(body_of(65)), {0x09}}, {0x09}, {}, {}},
    {"DoubledIacAtTheCapIsKept",
     {framed(body_of(64, true)), {0x09}},
     {0x09},
     {},
     {body_of(64, true)}},
    {"DoubledIacOneOverTheCapIsDropped", {framed(body_of(65, true)), {0x09}}, {0x09}, {}, {}},
    {"PlainData", {{0x04, 0xFE, 0x06, 0x08}}, {0x04, 0xFE, 0x06, 0x08}, {}, {}},
    {"DoubledIacIsOneByte", {{0xE6, I, I, 0x01}}, {0xE6, 0xFF, 0x01}, {}, {}},
    {"DoubledIacCutBetweenReads", {{0xE6, I}, {I, 0x01}}, {0xE6, 0xFF, 0x01}, {}, {}},
    {"AnswersToOurRequestsNeedNoReply",
     {{I, kDo, 0, I, kDo, 44, I, kWill, 0, I, kDo, 3, I, kWill, 3}},
     {},
     {},
     {}},
    {"UnwantedOptionsAreRefused",
     {{I, kWill, 1, I, kDo, 1, I, kDo, 24, I, kWill, 31}},  // echo both ways, terminal type, NAWS
     {},
     {I, kDont, 1, I, kWont, 1, I, kWont, 24, I, kDont, 31},
     {}},
    {"RequestsBetweenDataBytesStayOutOfTheData",
     {{0x01, I, kWill, 1, 0x02, I, kDo, 5, 0x03}},
     {0x01, 0x02, 0x03},
     {I, kDont, 1, I, kWont, 5},
     {}},
    {"RequestCutAfterTheVerb", {{0x01, I, kDo}, {24, 0x02}}, {0x01, 0x02}, {I, kWont, 24}, {}},
    {"ComPortAnswerReachesTheCaller",
     {{I, kSb, 44, 101, 0x00, 0x01, 0xC2, 0x00, I, kSe, 0x07}},
     {0x07},
     {},
     {{101, 0x00, 0x01, 0xC2, 0x00}}},
    {"SubnegotiationCutEverywhere",
     {{0x01, I}, {kSb}, {44}, {102, 8, I}, {kSe, 0x02}},
     {0x01, 0x02},
     {},
     {{102, 8}}},
    {"DoubledIacInsideASubnegotiation",
     {{I, kSb, 44, 101, 0x00, I, I, 0x00, 0x00, I, kSe}},
     {},
     {},
     {{101, 0x00, 0xFF, 0x00, 0x00}}},
    {"StraySubnegotiationOfAnotherOptionIsDropped",
     {{0x01, I, kSb, 24, 1, I, kSe, 0x02}},
     {0x01, 0x02},
     {},
     {}},
    {"OversizedSubnegotiationIsDroppedWhole",
     {{I, kSb, 44, 106}, Bytes(200, 0x55), {I, kSe, 0x09}},
     {0x09},
     {},
     {}},
    {"SubnegotiationCutShortByACommand",
     {{I, kSb, 44, 101, 0x00, I, kDo, 24, 0x05}},
     {0x05},
     {I, kWont, 24},
     {}},
    {"OtherCommandsAndAStraySeVanish",
     {{0x01, I, 241, I, 249, I, kSe, I, 242, 0x02}},  // NOP, GA, SE, DM
     {0x01, 0x02},
     {},
     {}},
};

// The row's name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TelnetFeed, ::testing::ValuesIn(kFeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetSession, ASubnegotiationKnowsWhereInTheDataItCame) {
    Session s;
    (void)s.opening();
    Bytes data{0x99};  // left from an earlier read
    Bytes replies;
    std::vector<Subnegotiation> subs;
    const Bytes in{0x01, 0x02, I, kSb, 44, 112, 1, I, kSe, 0x03, I, kSb, 44, 112, 1, I, kSe};
    s.feed(in.data(), in.size(), &data, &replies, &subs);
    ASSERT_EQ(subs.size(), 2u);
    // Positions count from the start of the caller's buffer, not of this read: one old byte and
    // two new ones put the first at 3, and the 0x03 between the frames puts the second at 4.
    EXPECT_EQ(subs[0].data_at, 3u);
    EXPECT_EQ(subs[1].data_at, 4u);
    EXPECT_EQ(data, (Bytes{0x99, 0x01, 0x02, 0x03}));
}

TEST(TelnetSession, AStormOfRequestsGetsOneAnswerEachAndNoLoop) {
    Session s;
    (void)s.opening();
    Bytes in;
    // The first DO 0 and WILL 0 answer the opening; the other 99 repeat what is already agreed.
    // Answering those could keep two peers replying to each other for ever. Option 99 stays off,
    // so each DO for it is refused anew.
    for (int i = 0; i < 100; ++i) in.insert(in.end(), {I, kDo, 0, I, kWill, 0, I, kDo, 99});
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
    s.feed(in.data(), in.size(), &data, &replies, &subs);
    EXPECT_TRUE(data.empty());
    Bytes expected;
    for (int i = 0; i < 100; ++i) expected.insert(expected.end(), {I, kWont, 99});
    EXPECT_EQ(replies, expected) << "agreed options are not answered again";
}

TEST(TelnetSession, ReadyOnceBinaryBothWaysAndTheComPortAreTaken) {
    Session s;
    (void)s.opening();
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
    const Bytes answers{I, kDo, 0, I, kWill, 0, I, kDo, 44};
    // The first six bytes agree binary both ways, which is not enough: the last three, DO 44, must
    // come too.
    s.feed(answers.data(), 6, &data, &replies, &subs);
    EXPECT_FALSE(s.ready());
    s.feed(answers.data() + 6, 3, &data, &replies, &subs);
    EXPECT_TRUE(s.ready());
    EXPECT_FALSE(s.refused());
}

TEST(TelnetSession, RefusalOfTheComPortOptionIsReported) {
    Session s;
    (void)s.opening();
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
    // Both options were offered but not yet on, so DONT leaves them off and there is no change to
    // confirm. Only the one for 44 counts as a refusal of the line.
    const Bytes refusal{I, kDont, 44, I, kDont, 3};
    s.feed(refusal.data(), refusal.size(), &data, &replies, &subs);
    EXPECT_TRUE(s.refused());
    EXPECT_FALSE(s.ready());
    EXPECT_TRUE(replies.empty()) << "a refusal of a request is not answered";
}

TEST(TelnetSession, AnOptionTurnedOffAfterwardsIsConfirmed) {
    Session s;
    (void)s.opening();
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
    // DO and WILL switch option 3 on in both directions first, so the DONT and WONT after them are
    // real changes. Each is confirmed with its counterpart: DONT by WONT, WONT by DONT.
    const Bytes in{I, kDo, 3, I, kDont, 3, I, kWill, 3, I, kWont, 3};
    s.feed(in.data(), in.size(), &data, &replies, &subs);
    EXPECT_EQ(replies, (Bytes{I, kWont, 3, I, kDont, 3}));
    EXPECT_FALSE(s.refused()) << "suppress-go-ahead is not needed";
}

}  // namespace
}  // namespace ostrelio::telnet
