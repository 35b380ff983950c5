// The raw setup's read-back check on termios, part by part: what the doctor
// names as not kept and what makes the board layer refuse the line.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "serial/raw_termios.h"

namespace {

namespace serial = ostrelio::serial;

struct Drop {
    const char* name;
    void (*change)(termios*);  // what the driver did to the settings asked
    bool pty;
    unsigned not_kept;
};

void PrintTo(const Drop& c, std::ostream* os) { *os << c.name; }

class TermiosCheck : public ::testing::TestWithParam<Drop> {};

TEST_P(TermiosCheck, NamesThePartNotKept) {
    termios asked{};
    serial::make_raw(&asked, B115200, serial::kRobotLine);
    termios back = asked;
    GetParam().change(&back);
    EXPECT_EQ(serial::not_kept(back, asked, GetParam().pty), GetParam().not_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, TermiosCheck,
    ::testing::Values(
        Drop{"AllKept", [](termios*) {}, false, serial::kKeptAll},
        Drop{"Speed", [](termios* t) { cfsetospeed(t, B9600); }, false, serial::kSpeed},
        Drop{"InputSpeed", [](termios* t) { cfsetispeed(t, B57600); }, false, serial::kSpeed},
        Drop{"DataBits",
             [](termios* t) {
                 t->c_cflag &= ~static_cast<tcflag_t>(CSIZE);
                 t->c_cflag |= CS7;
             },
             false, serial::kDataBits},
        Drop{"StopBits", [](termios* t) { t->c_cflag |= CSTOPB; }, false, serial::kStopBits},
        Drop{"MarkParity", [](termios* t) { t->c_cflag |= CMSPAR; }, false, serial::kStickParity},
        Drop{"OddParity", [](termios* t) { t->c_cflag |= PARODD; }, false, serial::kParity},
        Drop{"NoParity", [](termios* t) { t->c_cflag &= ~static_cast<tcflag_t>(PARENB); }, false,
             serial::kParity},
        // A pseudo-terminal drops PARENB and carries no parity bit anyway.
        Drop{"NoParityOnAPty", [](termios* t) { t->c_cflag &= ~static_cast<tcflag_t>(PARENB); },
             true, serial::kKeptAll},
        Drop{"OddParityOnAPty", [](termios* t) { t->c_cflag |= PARODD; }, true, serial::kParity},
        Drop{"ParityUnchecked", [](termios* t) { t->c_iflag &= ~static_cast<tcflag_t>(INPCK); },
             false, serial::kInputChecks},
        Drop{"DamagedBytesKept", [](termios* t) { t->c_iflag &= ~static_cast<tcflag_t>(IGNPAR); },
             false, serial::kInputChecks},
        Drop{"BreaksKept", [](termios* t) { t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK); }, false,
             serial::kInputChecks},
        Drop{"SpeedAndParity",
             [](termios* t) {
                 cfsetospeed(t, B9600);
                 t->c_cflag &= ~static_cast<tcflag_t>(PARENB);
             },
             false, serial::kSpeed | serial::kParity}),
    [](const auto& info) { return std::string(info.param.name); });

// What the raw setup leaves of a line another program used: raw, 8E1 at
// 115200, parity checked, damaged bytes and breaks dropped, reads that never
// block in the driver, no hang-up on close.
TEST(RawTermios, TakesEveryFlagTheLineNeeds) {
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | PARMRK | ISTRIP | BRKINT;
    t.c_oflag = OPOST;
    t.c_cflag = CS7 | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    serial::make_raw(&t, B115200, serial::kRobotLine);
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(INPCK | IGNPAR | IGNBRK));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD),
              static_cast<tcflag_t>(CS8 | PARENB | CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
}

}  // namespace
