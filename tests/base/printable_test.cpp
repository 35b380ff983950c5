// Outside text made safe to print: what passes and what is escaped.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    // Becomes part of the test's name through the lambda that ends the suite, so it must be unique
    // and hold only letters, digits and underscores.
    const char* name;
    // A std::string built with an explicit length can hold a NUL; from a plain literal, "a\0b"
    // would end after the a.
    std::string text;
    std::string shown;
};

// googletest finds this overload by argument-dependent lookup and reports a parameter by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Printable : public ::testing::TestWithParam<Case> {};

TEST_P(Printable, ShowsControlBytesEscaped) {
    EXPECT_EQ(base::printable(GetParam().text), GetParam().shown);
}

// The literals split after \x9b keep the following 2 from being read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Printable,
    ::testing::Values(Case{"PlainAscii", "/dev/ttyS2 run.trace", "/dev/ttyS2 run.trace"},
                      Case{"TerminalControls", "\x1b[2J\x1b]0;title\x07",
                           "\\x1b[2J\\x1b]0;title\\x07"},
                      Case{"NulDoesNotCut", std::string("a\0b", 3), "a\\x00b"},
                      Case{"NewlineAndDel", "a\nb\x7f", "a\\x0ab\\x7f"},
                      Case{"Utf8Passes", "/home/j\xc3\xb6rg/\xe6\x97\xa5.trace",
                           "/home/j\xc3\xb6rg/\xe6\x97\xa5.trace"},
                      Case{"C1ControlInUtf8",
                           "\xc2\x9b"
                           "2J",
                           "\\xc2\\x9b2J"},
                      Case{"BareC1Byte",
                           "\x9b"
                           "2J",
                           "\\x9b2J"},
                      Case{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                      Case{"CutSequence", "\xe6\x97", "\\xe6\\x97"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
