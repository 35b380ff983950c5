// The board layer's notes (ostrelio_note.h), through the real library: to
// the handler set and nowhere else, to stderr when none is, the calling
// thread's last failure with its reason and system error, and a handler
// replaced while another thread makes notes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ostrelio.h"
#include "ostrelio_note.h"
#include "ostrelio_select.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A line that is not there, and what the board layer says of it.
struct Missing {
    const char* device;
    const char* reason_start;  // the reason begins so; the system's text follows
    int error;
    // The count for one failed com3_Init; the failure comes first in the list.
    int notes;  // failure, then any advice
};

#ifdef _WIN32
const Missing kMissing = {"COM97", "no such port: ", ERROR_FILE_NOT_FOUND, 2};
#else
// Here reason_start is the whole reason, system text included, so the tests can compare for
// equality outside Windows.
const Missing kMissing = {"/dev/ttyUSB-halvo4-test-missing",
                          "cannot open: No such file or directory", ENOENT, 1};
#endif

struct Heard {
    int kind;
    int error;
    std::string text;
};

// The context is the test's own vector, and the text is copied into it, so the checks made after
// the call do not depend on the pointer passed in.
void keep(void* context, int kind, int error, const char* text) {
    static_cast<std::vector<Heard>*>(context)->push_back({kind, error, text});
}

// Asks twice: with no space, for the length without the terminator, then with n + 1 bytes for the
// text itself. The resize drops the terminator again, so an empty note gives "".
std::string last_note(int* error) {
    const std::size_t n = oline_last_note(nullptr, 0, error);
    std::string reason(n + 1, '\0');
    EXPECT_EQ(oline_last_note(&reason[0], reason.size(), error), n);
    reason.resize(n);
    return reason;
}

class Notes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(oline_select(kMissing.device), 1);
        // The last note outlives the call that made it, so one left on this thread by an earlier
        // test would otherwise show up here.
        oline_clear_note();
    }
    void TearDown() override {
        // Comes before the close: the vectors and counters given as context died with the test
        // body, and a note made while closing must not reach them.
        oline_set_note_handler(nullptr, nullptr);
        (void)com3_Close();
        (void)oline_select(nullptr);
    }
};

TEST_F(Notes, TheHandlerGetsEachNoteAndStderrNone) {
    std::vector<Heard> heard;
    oline_set_note_handler(keep, &heard);
    testing::internal::CaptureStderr();
    EXPECT_EQ(com3_Init(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kMissing.notes));
    EXPECT_EQ(heard[0].kind, OLINE_NOTE_FAILURE);
    EXPECT_EQ(heard[0].error, kMissing.error);
    const std::string start =
        std::string("ostrelio: ") + kMissing.device + ": " + kMissing.reason_start;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // start.
    EXPECT_EQ(heard[0].text.rfind(start, 0), 0u) << heard[0].text;
    // The handler gets the bare text; the line end is added for stderr only, as the next test
    // shows.
    EXPECT_EQ(heard[0].text.find('\n'), std::string::npos);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(heard[i].kind, OLINE_NOTE_ADVICE);
#ifndef _WIN32
    EXPECT_EQ(heard[0].text, start);
#endif
}

TEST_F(Notes, WithoutAHandlerTheyGoToStderr) {
    std::vector<Heard> heard;
    oline_set_note_handler(keep, &heard);
    // A null handler means stderr even though a context comes with it; heard must stay empty.
    oline_set_note_handler(nullptr, &heard);
    testing::internal::CaptureStderr();
    EXPECT_EQ(com3_Init(0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heard.empty());
    const std::string start =
        std::string("ostrelio: ") + kMissing.device + ": " + kMissing.reason_start;
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
#ifndef _WIN32
    EXPECT_EQ(err, start + "\n");
#endif
}

// The same failure is made first on another thread, then on this one. The first must leave this
// thread's note empty, the second must give the same text and error as the other thread saw.
TEST_F(Notes, TheLastNoteIsTheFailureOfTheCallingThread) {
    int error = -1;
    EXPECT_EQ(last_note(&error), "");
    EXPECT_EQ(error, 0);
    std::string there;
    int there_error = -1;
    std::thread other([&] {
        oline_clear_note();
        std::vector<Heard> quiet;
        (void)com3_Init(0);
        there = last_note(&there_error);
    });
    // The join also makes there and there_error ready to be read on this thread.
    other.join();
    EXPECT_EQ(there.rfind(kMissing.reason_start, 0), 0u) << there;
    EXPECT_EQ(there_error, kMissing.error);
    EXPECT_EQ(last_note(&error), "") << "another thread's note";
    EXPECT_EQ(error, 0);

    EXPECT_EQ(com3_Init(0), 0);
    EXPECT_EQ(last_note(&error), there);
    EXPECT_EQ(error, kMissing.error);
    EXPECT_EQ(oline_last_note(nullptr, 0, nullptr), there.size()) << "error may be NULL";
    oline_clear_note();
    EXPECT_EQ(oline_last_note(nullptr, 0, &error), 0u);
    EXPECT_EQ(error, 0);
}

// The return value is the full length even when the text is cut, so a caller can tell that it was.
// Eight bytes hold seven characters and the terminator: "cannot open: ..." comes back as "cannot
// ".
TEST_F(Notes, TheLastNoteIsCutToItsSpace) {
    EXPECT_EQ(com3_Init(0), 0);
    int error = 0;
    const std::string whole = last_note(&error);
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(oline_last_note(out, sizeof out, &error), whole.size());
    EXPECT_EQ(std::string(out), whole.substr(0, 7));
    char none = 'x';
    EXPECT_EQ(oline_last_note(&none, 0, &error), whole.size());
    EXPECT_EQ(none, 'x') << "nothing written into no space";
}

// The handlers a program swaps while another thread's calls make notes:
// each note reaches one handler, and a handler replaced is not called once
// the call that replaced it has returned.
struct Counting {
    std::atomic<int> failures{0};
    std::atomic<bool> retired{false};
    std::atomic<int> late{0};
};

void count(void* context, int kind, int, const char*) {
    auto* c = static_cast<Counting*>(context);
    // retired is set after the replacing call has returned, so a handler that sees it true is
    // running when it no longer may. The setter therefore has to wait for a call in progress.
    if (c->retired.load()) ++c->late;
    // Advice is left out, since an opening may make a second note; failures then match openings
    // one to one.
    if (kind == OLINE_NOTE_FAILURE) ++c->failures;
}

TEST_F(Notes, AHandlerReplacedIsNeverCalledAgain) {
    constexpr int kOpenings = 2000;
    constexpr int kHandlers = 40;
    // Sized once and never grown: the addresses of the elements are handed out as contexts.
    std::vector<Counting> handlers(kHandlers);
    // Set before the thread starts, so that no note goes to stderr and is missed in the sum.
    oline_set_note_handler(count, &handlers[0]);
    std::atomic<bool> done{false};
    std::thread notes([&] {
        for (int i = 0; i < kOpenings; ++i) (void)com3_Init(0);
        done = true;
    });
    int at = 0;
    // Makes at most 39 replacements, from handler 0 up to 39, and stops sooner if the openings are
    // done.
    while (!done && at + 1 < kHandlers) {
        oline_set_note_handler(count, &handlers[at + 1]);
        // Must follow the call above; set earlier, it would count calls that were still allowed as
        // late.
        handlers[at].retired = true;
        ++at;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    notes.join();
    oline_set_note_handler(nullptr, nullptr);
    int failures = 0;
    for (const Counting& c : handlers) {
        failures += c.failures;
        EXPECT_EQ(c.late.load(), 0);
    }
    // A note lost during a swap would make the sum fall short of 2000, one given to two handlers
    // would push it over.
    EXPECT_EQ(failures, kOpenings);
}

}  // namespace
