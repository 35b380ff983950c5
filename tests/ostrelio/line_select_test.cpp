// The line and the trace chosen by value (ostrelio_select.h): the name
// grammar's kinds, the selection before OSTRELIO_COM3 before the default,
// and the trace target before OSTRELIO_TRACE, through the real library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ostrelio.h"
#include "ostrelio_select.h"

namespace {

// Checks how a line's name is classed, which source of a name wins, and where the trace is
// written. The name table needs no setup, but the selection, the trace target, the environment and
// the open line are shared by the whole process, so the other tests run in a fixture that resets
// them on both sides. A test sets some of these sources, then reads the outcome back as text or
// opens the line with com3_Init and looks at what was opened or written.
struct NameCase {
    const char* name;
    int kind;
};

// Only the text is judged, so no device, file or host has to exist. A name that matches no known
// prefix counts as a serial device, which is why a near miss such as "tcp:/host:1" lands there.
const NameCase kNames[] = {
    {"sim", OLINE_KIND_SIM},
    {"sim:servos=1-3:pace", OLINE_KIND_SIM},
    {"sim:", OLINE_KIND_SIM},
    {"replay:/tmp/line.trace", OLINE_KIND_REPLAY},
    {"replay:/tmp/line.trace:timing", OLINE_KIND_REPLAY},
    {"tcp://127.0.0.1:2000", OLINE_KIND_TCP},
    {"TCP://127.0.0.1:2000", OLINE_KIND_TCP},  // a URL's scheme has no case
    {"tcp://", OLINE_KIND_TCP},                // refused when opened, with its reason
    {"rfc2217://[::1]:2001", OLINE_KIND_RFC2217},
    {"RFC2217://host:2001", OLINE_KIND_RFC2217},
    {"/dev/ttyUSB0", OLINE_KIND_SERIAL},
    {"COM5", OLINE_KIND_SERIAL},
    {"simulator", OLINE_KIND_SERIAL},  // "sim" only alone or before ':'
    {"SIM", OLINE_KIND_SERIAL},
    {"replay", OLINE_KIND_SERIAL},
    {"tcp:/host:1", OLINE_KIND_SERIAL},
    {"", OLINE_KIND_NONE},
    {nullptr, OLINE_KIND_NONE},
};

TEST(LineName, EachNameHasItsKind) {
    for (const NameCase& c : kNames)
        EXPECT_EQ(oline_name_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}

// The returned length leaves out the terminator. Comparing it with the text also catches a name
// cut short by the buffer.
std::string chosen() {
    char out[256];
    const std::size_t n = oline_chosen(out, sizeof out);
    EXPECT_EQ(n, std::string(out).size());
    return out;
}

// Unlike chosen(), this does not fall back to the variable or the default: a negative result means
// that nothing is selected, and the buffer is then not read.
std::string selected() {
    char out[256];
    const int n = oline_selected(out, sizeof out);
    return n < 0 ? "(none)" : std::string(out);
}

class LineSelect : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("OSTRELIO_COM3");
        ::unsetenv("OSTRELIO_TRACE");
        // Null withdraws an earlier choice. A failed assertion here keeps the test body from
        // running on leftover state.
        ASSERT_EQ(oline_select(nullptr), 1);
        ASSERT_EQ(oline_trace(nullptr), 1);
    }
    void TearDown() override {
        // Closes the line even when a failed assertion left the test early with it open.
        com3_Close();
        (void)oline_select(nullptr);
        (void)oline_trace(nullptr);
        ::unsetenv("OSTRELIO_COM3");
        ::unsetenv("OSTRELIO_TRACE");
    }
};

TEST_F(LineSelect, TheSelectionThenTheVariableThenTheDefault) {
    EXPECT_STREQ(oline_default(), "/dev/ttyS2");
    EXPECT_EQ(chosen(), "/dev/ttyS2");
    ::setenv("OSTRELIO_COM3", "", 1);  // empty: as unset
    EXPECT_EQ(chosen(), "/dev/ttyS2");
    ::setenv("OSTRELIO_COM3", "sim:servos=1", 1);
    EXPECT_EQ(chosen(), "sim:servos=1");
    EXPECT_EQ(selected(), "(none)");
    ASSERT_EQ(oline_select("tcp://127.0.0.1:9"), 1);
    EXPECT_EQ(chosen(), "tcp://127.0.0.1:9");
    EXPECT_EQ(selected(), "tcp://127.0.0.1:9");
    // Withdrawing the selection uncovers the variable, which was still set all along.
    ASSERT_EQ(oline_select(nullptr), 1);
    EXPECT_EQ(chosen(), "sim:servos=1");
}

TEST_F(LineSelect, AnEmptyNameIsRefusedAndChangesNothing) {
    ASSERT_EQ(oline_select("sim"), 1);
    // Empty is not the same as null here: it is turned down with 0, and the earlier selection
    // stays.
    EXPECT_EQ(oline_select(""), 0);
    EXPECT_EQ(selected(), "sim");
}

TEST_F(LineSelect, NamesAreCopiedWithinTheirSpace) {
    ASSERT_EQ(oline_select("sim:servos=1-3"), 1);
    // Room for three characters and the terminator. The result is still the full length, 14, so a
    // caller sees that the name was cut when the result is not below the buffer's size.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(oline_chosen(out, sizeof out), 14u);
    EXPECT_STREQ(out, "sim");
    EXPECT_EQ(oline_selected(out, sizeof out), 14);
    EXPECT_STREQ(out, "sim");
    // A null buffer of size 0 just asks for the length.
    EXPECT_EQ(oline_chosen(nullptr, 0), 14u);
    EXPECT_EQ(oline_selected(nullptr, 0), 14);
}

TEST_F(LineSelect, ComThreeOpensTheSelectedLineNotTheVariable) {
    ::setenv("OSTRELIO_COM3", "/dev/ttyUSB-halvo4-test-missing", 1);
    ASSERT_EQ(oline_select("sim"), 1);
    // Success shows that the selection was used, since the variable names a device that cannot be
    // opened.
    ASSERT_EQ(com3_Init(0), 1);
    OlineInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(oline_info(&info), 1);
    EXPECT_EQ(info.kind, OLINE_KIND_SIM);
    com3_Close();
    ASSERT_EQ(oline_select(nullptr), 1);
    EXPECT_EQ(com3_Init(0), 0) << "the variable's device, which is missing";
}

// A file that cannot be opened reads as empty, so the header check on it fails.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(LineSelect, TheTraceGoesWhereItIsChosenBeforeTheVariable) {
    // The process ID keeps runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("line_select_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto chosen_file = dir / "chosen.trace";
    const auto variable_file = dir / "variable.trace";
    ::setenv("OSTRELIO_TRACE", variable_file.c_str(), 1);
    ASSERT_EQ(oline_select("sim"), 1);

    struct Step {
        const char* target;  // nullptr: the variable
        bool chosen_written;
        bool variable_written;
    };
    // The first target points into chosen_file, which must outlive this table. Unlike in
    // oline_select, an empty string is a valid choice here.
    const Step steps[] = {
        {chosen_file.c_str(), true, false},
        {"", false, false},  // no trace, though the variable names a file
        {nullptr, false, true},
    };
    for (const Step& step : steps) {
        // Both files go before each step, so a file found afterwards was written by that step.
        std::filesystem::remove(chosen_file);
        std::filesystem::remove(variable_file);
        ASSERT_EQ(oline_trace(step.target), 1);
        ASSERT_EQ(com3_Init(0), 1);
        com3_Close();
        const char* label = step.target ? step.target : "(null)";
        EXPECT_EQ(std::filesystem::exists(chosen_file), step.chosen_written) << label;
        EXPECT_EQ(std::filesystem::exists(variable_file), step.variable_written) << label;
        if (step.chosen_written) {
            // Searching back from position 0 can match only at the very start, so this tests the
            // file's first line.
            EXPECT_EQ(read_file(chosen_file).rfind("ostrelio-trace 1\n", 0), 0u) << label;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
