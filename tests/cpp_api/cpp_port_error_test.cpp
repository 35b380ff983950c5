// halvo4.hpp over the real board library: a PortError carries the board
// layer's reason and the system's error code from its note, and the notes
// go to the handler the program sets, else to stderr.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "halvo4.hpp"

#ifdef _WIN32
#include <winsock2.h>  // and windows.h, which it includes
#endif

namespace {

// A line that is not there, and what the board layer says of it.
struct Missing {
    const char* device;
    const char* reason_start;  // the reason begins so; the system's text follows
    int system_error;
};

#ifdef _WIN32
const Missing kMissing = {"COM97", "no such port: ", ERROR_FILE_NOT_FOUND};
#else
const Missing kMissing = {"/dev/ttyUSB-halvo4-test-missing",
                          "cannot open: No such file or directory", ENOENT};
#endif

struct Opening {
    const char* name;
    void (*open)();
    const char* message;
};

const Opening kOpenings[] = {
    {"Controller", [] { halvo::Controller controller; },
     "ERROR: halvo_init_custom: Initial COM3 failed.\n"},
    {"IcsLink", [] { halvo::IcsLink link; }, "ERROR: ics_init: Initial COM3 failed.\n"},
};

class PortErrorNote : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(oline_select(kMissing.device), 1); }
    void TearDown() override {
        halvo::set_note_handler({});
        (void)oline_select(nullptr);
    }

    static halvo::PortError failure(const Opening& opening) {
        try {
            opening.open();
        } catch (const halvo::PortError& error) {
            return error;
        }
        ADD_FAILURE() << opening.name << ": no PortError";
        return halvo::PortError(0, "", "");
    }
};

TEST_F(PortErrorNote, AMissingDeviceGivesTheReasonAndTheSystemsCode) {
    for (const Opening& opening : kOpenings) {
        SCOPED_TRACE(opening.name);
        const halvo::PortError error = failure(opening);
        EXPECT_EQ(error.message(), opening.message);
        EXPECT_EQ(error.device(), kMissing.device);
        EXPECT_EQ(error.reason().rfind(kMissing.reason_start, 0), 0u) << error.reason();
        EXPECT_EQ(error.system_error(), kMissing.system_error);
#ifndef _WIN32
        EXPECT_EQ(error.reason(), kMissing.reason_start);
#endif
        const halvo::PortError copy = error;  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(copy.reason(), error.reason());
        EXPECT_EQ(copy.system_error(), error.system_error());
    }
}

// Nothing listens on port 1 of the loopback: the connection is refused,
// and the error says so as the system's code as well as in words.
TEST_F(PortErrorNote, ARefusedConnectionGivesTheReasonAndTheSystemsCode) {
#ifdef _WIN32
    const int refused = WSAECONNREFUSED;
#else
    const int refused = ECONNREFUSED;
#endif
    ASSERT_EQ(oline_select("tcp://127.0.0.1:1"), 1);
    const halvo::PortError error = failure(kOpenings[0]);
    EXPECT_EQ(error.reason().rfind("127.0.0.1:1: cannot connect: ", 0), 0u) << error.reason();
    EXPECT_EQ(error.system_error(), refused);
}

TEST_F(PortErrorNote, AReasonIsNeverAnEarlierCallsNote) {
    (void)failure(kOpenings[0]);
    ASSERT_EQ(oline_select("sim"), 1);
    halvo::Controller controller;
    ASSERT_EQ(oline_select(kMissing.device), 1);
    // The port is open on sim: this opening joins it, and its failure, if
    // any, is its own. None comes: no reason is left over to find.
    halvo::IcsLink link;
    int error = -1;
    EXPECT_EQ(oline_last_note(nullptr, 0, &error), 0u);
    EXPECT_EQ(error, 0);
}

TEST_F(PortErrorNote, NotesGoToTheHandlerAndNotToStderr) {
    std::vector<halvo::Note> heard;
    halvo::set_note_handler([&heard](const halvo::Note& note) {
        heard.push_back(note);
        throw std::runtime_error("dropped: it cannot cross the C library");
    });
    testing::internal::CaptureStderr();
    const halvo::PortError error = failure(kOpenings[0]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].kind, OLINE_NOTE_FAILURE);
    EXPECT_EQ(heard[0].system_error, kMissing.system_error);
    EXPECT_EQ(heard[0].text, "ostrelio: " + error.device() + ": " + error.reason());

    halvo::set_note_handler({});
    heard.clear();
    testing::internal::CaptureStderr();
    (void)failure(kOpenings[1]);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(err.rfind("ostrelio: " + error.device() + ": " + error.reason(), 0), 0u) << err;
}

}  // namespace
