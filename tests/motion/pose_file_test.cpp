// The pose file reader: a good file read whole, and a table of broken files,
// each refused with its exact one-line message and no trajectory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "halvo4_motion.hpp"

namespace {

using halvo::motion::PoseError;
using halvo::motion::Profile;
using halvo::motion::Trajectory;

// Turns pose text into trajectories, from a string stream under the label "walk.pose" or from a
// file on disk, and checks either the trajectory that results or the exact text of the PoseError.
// The reader reports a fault by throwing, so each refusal test puts FAIL() right after the call:
// FAIL() records a failure and returns without throwing, and reaching it means that bad input was
// accepted. Two tables carry the bulk of the cases, one of texts that must be refused and one of
// values on the limits that must be read. Texts that a C string in a table can't hold, or that are
// built by length, have a test of their own.
Trajectory parsed(const std::string& text) {
    std::istringstream in(text);
    return Trajectory::parse(in, "walk.pose");
}

TEST(PoseFile, ReadsKeyframesProfilesAndKeptPositions) {
    // The text mixes a CRLF ending with LF ones, tabs with runs of spaces, and trailing blanks
    // with an indented comment, so none of these may change how a row splits into fields.
    const Trajectory t = parsed(
        "halvo-pose 1\r\n"
        "# a comment, then a blank line\n"
        "\n"
        "ms\tprofile 1 6  12\n"
        "0 step 7500 7500 7500\n"
        "500.5 minjerk 9000 - 6000   \n"
        "  # indented comment\n"
        "1000 eased - 8000 -\n");
    // Eight lines give three keyframes: the format line, two comments, the blank line and the
    // header add none.
    ASSERT_EQ(t.keyframes().size(), 3u);
    EXPECT_EQ(t.ids(), (std::vector<int>{1, 6, 12}));
    EXPECT_EQ(t.duration_ms(), 1000);
    // 500.5 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(t.keyframes()[1].t_ms, 500.5);
    EXPECT_EQ(t.keyframes()[1].profile, Profile::minjerk);
    EXPECT_EQ(t.keyframes()[2].profile, Profile::eased);
    // A '-' leaves the servo out of the keyframe's map instead of storing a copied position. Servo
    // 6 is therefore absent here, and position_at has to find its 7500 from the keyframe before.
    EXPECT_EQ(t.keyframes()[1].positions, (std::map<int, int>{{1, 9000}, {12, 6000}}));
    EXPECT_EQ(t.position_at(6, 500.5), 7500) << "'-' keeps the last position";
    // Servo 1 has '-' in the last row, so at 1000 ms it still stands at the 9000 of the 500.5 ms
    // row.
    EXPECT_EQ(t.position_at(1, 1000), 9000);
    EXPECT_EQ(t.position_at(6, 1000), 8000);
}

TEST(PoseFile, LoadNamesAFileThatCannotBeOpened) {
    try {
        Trajectory::load("/nonexistent/walk.pose");
        FAIL() << "no error";
    } catch (const PoseError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/walk.pose: cannot open: No such file or directory");
        EXPECT_EQ(e.line(), 0);
    }
}

TEST(PoseFile, LoadNamesAFolderThatCannotBeRead) {
    try {
        Trajectory::load(testing::TempDir());
        FAIL() << "no error";
    } catch (const PoseError& e) {
#ifdef _WIN32
        // Windows refuses to open a folder as a file at all.
        EXPECT_EQ(std::string(e.what()).rfind(testing::TempDir() + ": cannot open: ", 0), 0u)
            << e.what();
#else
        // Here a folder can be opened like a file and only reading it fails, so the message says
        // "cannot read" where the one for a missing file says "cannot open". A reader that took
        // the failed read for the end of the input would call the folder an empty file instead.
        EXPECT_EQ(std::string(e.what()), testing::TempDir() + ": cannot read: Is a directory");
#endif
    }
}

TEST(PoseFile, LoadReadsAFile) {
    const std::string path = testing::TempDir() + "motion_pose_file_test.pose";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it. A named stream would still hold the text in its buffer at that
    // point.
    std::ofstream(path) << "halvo-pose 1\nms profile 3\n0 linear 4000\n250 minjerk 5000\n";
    const Trajectory t = Trajectory::load(path);
    // 125 ms is the middle of the 250 ms segment, where minjerk has covered exactly half: 4000 +
    // 0.5 * 1000 = 4500.
    EXPECT_EQ(t.position_at(3, 125), 4500);
    std::remove(path.c_str());
}

struct Broken {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    // Ends at its first NUL, like any C string, so a file with a NUL byte inside can't be a row of
    // this table.
    const char* text;
    // The whole of what(), with the file label and line number in front, so a changed wording or a
    // wrong line fails the row.
    const char* message;
};

class BrokenPoseFile : public testing::TestWithParam<Broken> {};

TEST_P(BrokenPoseFile, IsRefusedWithItsLineAndReason) {
    try {
        parsed(GetParam().text);
        FAIL() << "read without an error";
    } catch (const PoseError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
        // file() gives the label alone, without the line number that what() adds to it.
        EXPECT_EQ(e.file(), "walk.pose");
    }
}

const char* const kGoodStart = "halvo-pose 1\nms profile 1 2\n0 step 7500 7500\n";

// Line numbers count every line of the text, blank ones and comments too: in FaultAfterGoodLines
// the blank line is 4, the good row 5 and the bad one 6. A missing header is reported one past the
// last line read, but missing keyframes at the header's own line. A position too big to read as a
// number, such as 99999999999, gets the "not a number" message, while 16383 is read and then
// refused by range.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPoseFile,
    testing::Values(
        Broken{"Empty", "", "walk.pose:1: empty file, expected \"halvo-pose 1\""},
        Broken{"NoMagic", "ms profile 1\n0 step 7500\n",
               "walk.pose:1: not a pose file: the first line must be \"halvo-pose 1\""},
        Broken{"MagicWithMore", "halvo-pose 1 extra\n",
               "walk.pose:1: not a pose file: the first line must be \"halvo-pose 1\""},
        Broken{"BadVersion", "halvo-pose one\n", "walk.pose:1: bad format version \"one\""},
        Broken{"NewerVersion", "halvo-pose 2\nms profile 1\n0 step 7500\n",
               "walk.pose:1: pose format version 2 is not supported (this reader reads 1)"},
        Broken{"NoHeader", "halvo-pose 1\n# only a comment\n",
               "walk.pose:3: no header row (\"ms profile\" and the servo IDs)"},
        Broken{"OnlyTheFirstLine", "halvo-pose 1",
               "walk.pose:2: no header row (\"ms profile\" and the servo IDs)"},
        Broken{"HeaderWithoutProfile", "halvo-pose 1\nms 1 2\n",
               "walk.pose:2: the header row must start with \"ms profile\", then the servo IDs"},
        Broken{"HeaderWithoutIds", "halvo-pose 1\nms profile\n",
               "walk.pose:2: no servo IDs in the header row"},
        Broken{"IdTooHigh", "halvo-pose 1\nms profile 1 32\n",
               "walk.pose:2: servo ID \"32\" is not 0-31"},
        Broken{"IdNegative", "halvo-pose 1\nms profile -1\n",
               "walk.pose:2: servo ID \"-1\" is not 0-31"},
        Broken{"IdTwice", "halvo-pose 1\nms profile 6 7 6\n",
               "walk.pose:2: servo ID 6 appears twice"},
        Broken{"NoKeyframes", "halvo-pose 1\n\nms profile 1\n\n# nothing\n",
               "walk.pose:3: no keyframes after the header"},
        Broken{"TimeNotANumber", "halvo-pose 1\nms profile 1\nsoon step 7500\n",
               "walk.pose:3: time \"soon\" is not a number of ms"},
        Broken{"TimeNegative", "halvo-pose 1\nms profile 1\n-5 step 7500\n",
               "walk.pose:3: time \"-5\" is not a number of ms"},
        Broken{"TimeExponent", "halvo-pose 1\nms profile 1\n1e3 step 7500\n",
               "walk.pose:3: time \"1e3\" is not a number of ms"},
        Broken{"TimeTwoDots", "halvo-pose 1\nms profile 1\n1.2.3 step 7500\n",
               "walk.pose:3: time \"1.2.3\" is not a number of ms"},
        Broken{"TimePastAnHour", "halvo-pose 1\nms profile 1\n3600001 step 7500\n",
               "walk.pose:3: time 3600001 is past one hour (3600000 ms)"},
        Broken{"TimeNotIncreasing", "halvo-pose 1\nms profile 1\n0 step 7500\n0 linear 8000\n",
               "walk.pose:4: time 0 is not after the keyframe before it"},
        Broken{"TimeGoingBack", "halvo-pose 1\nms profile 1\n100 step 7500\n50 linear 8000\n",
               "walk.pose:4: time 50 is not after the keyframe before it"},
        Broken{"OnlyATime", "halvo-pose 1\nms profile 1\n0\n",
               "walk.pose:3: no profile and no positions"},
        Broken{"UnknownProfile", "halvo-pose 1\nms profile 1\n0 cubic 7500\n",
               "walk.pose:3: unknown profile \"cubic\" (linear, minjerk, eased, step)"},
        Broken{"TooFewPositions", "halvo-pose 1\nms profile 1 2\n0 step 7500\n",
               "walk.pose:3: expected 2 positions, one per servo, found 1"},
        Broken{"TooManyPositions", "halvo-pose 1\nms profile 1 2\n0 step 7500 7500 7500\n",
               "walk.pose:3: expected 2 positions, one per servo, found 3"},
        Broken{"KeepInFirstKeyframe", "halvo-pose 1\nms profile 1 2\n0 step 7500 -\n",
               "walk.pose:3: servo 2 has no position in the first keyframe"},
        Broken{"PositionNotANumber", "halvo-pose 1\nms profile 1 2\n0 step 7500 75x0\n",
               "walk.pose:3: servo 2: position \"75x0\" is not a number"},
        Broken{"PositionSigned", "halvo-pose 1\nms profile 1 2\n0 step +7500 7500\n",
               "walk.pose:3: servo 1: position \"+7500\" is not a number"},
        Broken{"PositionTooLow", "halvo-pose 1\nms profile 1 2\n0 step 7500 3499\n",
               "walk.pose:3: servo 2: position 3499 is outside 3500-11500"},
        Broken{"PositionTooHigh", "halvo-pose 1\nms profile 1 2\n0 step 7500 16383\n",
               "walk.pose:3: servo 2: position 16383 is outside 3500-11500"},
        Broken{"PositionHuge", "halvo-pose 1\nms profile 1 2\n0 step 7500 99999999999\n",
               "walk.pose:3: servo 2: position \"99999999999\" is not a number"},
        Broken{"FaultAfterGoodLines",
               "halvo-pose 1\nms profile 1 2\n0 step 7500 7500\n\n"
               "100 linear 8000 8000\n200 linear 8000\n",
               "walk.pose:6: expected 2 positions, one per servo, found 1"}),
    [](const testing::TestParamInfo<Broken>& info) { return info.param.name; });

// The ends of each range are inside it.
struct Edge {
    const char* name;
    const char* text;
    // Both the only ID the trajectory may list and the servo whose position is asked for.
    int id;
    int position;
};

class PoseFileEdge : public testing::TestWithParam<Edge> {};

TEST_P(PoseFileEdge, IsRead) {
    const Trajectory t = parsed(GetParam().text);
    // The braces make a vector holding this one ID; parentheses would make one of that many zeros.
    EXPECT_EQ(t.ids(), std::vector<int>{GetParam().id});
    EXPECT_EQ(t.position_at(GetParam().id, 0), GetParam().position);
}

// The values just outside these limits, such as ID 32 and position 3499, are in the table of
// broken files. A change to a limit needs both tables changed.
INSTANTIATE_TEST_SUITE_P(
    Table, PoseFileEdge,
    testing::Values(Edge{"LowestId", "halvo-pose 1\nms profile 0\n0 step 7500\n", 0, 7500},
                    Edge{"HighestId", "halvo-pose 1\nms profile 31\n0 step 7500\n", 31, 7500},
                    Edge{"LowestPosition", "halvo-pose 1\nms profile 6\n0 step 3500\n", 6, 3500},
                    Edge{"HighestPosition", "halvo-pose 1\nms profile 6\n0 step 11500\n", 6,
                         11500}),
    [](const testing::TestParamInfo<Edge>& info) { return info.param.name; });

TEST(PoseFile, NulByteAndLongLineAreRefused) {
    std::string text = std::string(kGoodStart) + "100 linear 8000 80";
    // Appended as a single char, because a NUL within a string literal would end the text there.
    // It lands in the middle of the last position.
    text += '\0';
    text += "0\n";
    try {
        parsed(text);
        FAIL() << "read without an error";
    } catch (const PoseError& e) {
        EXPECT_STREQ(e.what(), "walk.pose:4: not a text line (a NUL byte)");
    }
    try {
        // The row itself is valid and has 20 characters; the 5000 spaces bring it to 5020. Only
        // its length can be the reason for refusal, so trailing blanks count toward the limit.
        parsed(std::string(kGoodStart) + "100 linear 8000 8000" + std::string(5000, ' ') + "\n");
        FAIL() << "read without an error";
    } catch (const PoseError& e) {
        EXPECT_STREQ(e.what(), "walk.pose:4: line longer than 4096 characters");
    }
}

}  // namespace
