// The board layer serving a trace (OSTRELIO_COM3=replay:FILE) to the
// library in-process: a wait the recording gave up passes on the board
// clock, and a trace that cannot be read opens nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "halvo4.h"
#include "ostrelio.h"
#include "temp_trace.h"

namespace {

class ReplayBoard : public ::testing::Test {
protected:
    ~ReplayBoard() override {
        com3_Close();
        unsetenv("OSTRELIO_COM3");
    }
    void replay(const std::string& text, const std::string& option = "") {
        std::ofstream(trace_.path()) << text;
        setenv("OSTRELIO_COM3", ("replay:" + trace_.path() + option).c_str(), 1);
    }
    TempTrace trace_{"board"};
    const std::string& path_ = trace_.path();
};

// halvo_init whose acknowledge request was echoed and never answered.
const std::string kUnanswered = kLinkOpening +
                                "    0.030 ms  send  04 fe 06 08\n"
                                "    0.040 ms  echo  04 fe 06 08\n"
                                "    0.050 ms  quiet  for 1000.500 ms\n"
                                " 1000.600 ms  close\n";

TEST_F(ReplayBoard, AReplyTheRecordingNeverGotIsGivenUpOnTheBoardClock) {
    replay(kUnanswered);
    HalvoInstance link{};
    const std::uint32_t before = timer_nowtime();
    EXPECT_EQ(halvo_init(&link), -1);
    EXPECT_STREQ(link.error, "Invalid ACK byte from robot.");
    // The library waited out its one-second reply limit on the board's
    // clock; the replay moved that clock instead of sleeping.
    EXPECT_GT(static_cast<std::uint32_t>(timer_nowtime() - before), 1000u);
}

struct Unreadable {
    const char* name;
    const char* trace;    // written to the file
    const char* option;   // after the file name
    const char* message;  // after "ostrelio: replay: FILE"
};

const Unreadable kUnreadable[] = {
    {"Empty", "", "", ":1: not an OstrelIO trace: the file is empty\n"},
    {"Malformed", "ostrelio-trace 1\n    0.000 ms  open  sim\n    0.010 ms  sned  04\n", "",
     ":3: unknown event \"sned\"\n"},
    {"MalformedWithTiming", "ostrelio-trace 9\n", ":timing",
     ":1: trace version 9 is not known; this reader reads version 1\n"},
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }

class ReplayBoardRefuses : public ReplayBoard, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(ReplayBoardRefuses, ATraceItCannotReadWithOneLineAndOpensNothing) {
    replay(GetParam().trace, GetParam().option);
    testing::internal::CaptureStderr();
    EXPECT_EQ(com3_Init(1) & 0xFF, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: replay: " + path_ + GetParam().message);
    EXPECT_EQ(com3_Send(reinterpret_cast<const unsigned char*>("\x04"), 1) & 0xFF, 0)
        << "no port is open";
}

INSTANTIATE_TEST_SUITE_P(Traces, ReplayBoardRefuses, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplayBoard, AMissingFileAndAMissingNameAreSaid) {
    const struct {
        const char* device;
        const char* message;
    } cases[] = {
        {"replay:/nonexistent/run.trace:timing",
         "ostrelio: replay: /nonexistent/run.trace: cannot open: No such file or directory\n"},
        {"replay:",
         "ostrelio: replay: no trace named (OSTRELIO_COM3=replay:FILE or replay:FILE:timing)\n"},
    };
    for (const auto& c : cases) {
        setenv("OSTRELIO_COM3", c.device, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(com3_Init(1) & 0xFF, 0) << c.device;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// Recording over the trace being replayed would lose it: the spy refuses
// it, by the file's identity, whatever the name; the replay goes on.
TEST_F(ReplayBoard, TheTraceBeingReplayedIsNotRecordedOver) {
    const std::string session = "    0.000 ms  open  sim\n    0.010 ms  close\n";
    const std::string recording = "ostrelio-trace 1\n" + session + session + session;
    replay(recording);
    const std::string other_name = path_ + ".link";
    ASSERT_EQ(link(path_.c_str(), other_name.c_str()), 0);
    for (const std::string& name : {path_, other_name, "/tmp/../tmp/" + path_.substr(5)}) {
        setenv("OSTRELIO_TRACE", name.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(com3_Init(1) & 0xFF, 1) << name;
        com3_Close();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ostrelio: OSTRELIO_TRACE: cannot open " + name +
                      ": it is the trace being replayed; record to another file\n");
        std::ifstream in(path_);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), recording) << name;
    }
    unsetenv("OSTRELIO_TRACE");
    unlink(other_name.c_str());
}

}  // namespace
