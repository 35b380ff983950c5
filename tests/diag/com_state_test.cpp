// The raw setup's state on a Win32 COM port (its DCB), as the board layer
// and the doctor both make it, and its read-back check, part by part.
#include "serial/com_state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

namespace serial = ostrelio::serial;

// A port another program left with flow control of every kind, parity
// unchecked, errors that stop reading, an error character and nulls
// stripped, at 9600 7O2.
DCB dirty_state() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 7;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fErrorChar = TRUE;
    dcb.fNull = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = TRUE;
    return dcb;
}

DCB robot_state() {
    DCB dcb = dirty_state();
    serial::make_raw(&dcb);
    serial::set_speed(&dcb, serial::kRobotLine.baud);
    serial::set_format(&dcb, serial::kRobotLine);
    return dcb;
}

TEST(ComState, TakesEveryFieldTheLineNeeds) {
    const DCB dcb = robot_state();
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(CBR_115200));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_TRUE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_FALSE(dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fErrorChar);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_FALSE(dcb.fAbortOnError);
}

// com3_SetFormat's other frames.
TEST(ComState, SetsOddParityAndTwoStopBitsAndNone) {
    DCB dcb = robot_state();
    serial::set_format(&dcb, {115200, 8, 2, 'O'});
    EXPECT_EQ(dcb.Parity, ODDPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    serial::set_format(&dcb, {115200, 8, 1, 'N'});
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
}

struct Drop {
    const char* name;
    void (*change)(DCB*);  // what the driver did to the state asked
    unsigned not_kept;
};

void PrintTo(const Drop& c, std::ostream* os) { *os << c.name; }

class ComStateCheck : public ::testing::TestWithParam<Drop> {};

TEST_P(ComStateCheck, NamesThePartNotKept) {
    const DCB asked = robot_state();
    DCB back = asked;
    GetParam().change(&back);
    EXPECT_EQ(serial::not_kept(back, asked), GetParam().not_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ComStateCheck,
    ::testing::Values(
        Drop{"AllKept", [](DCB*) {}, serial::kKeptAll},
        Drop{"Speed", [](DCB* d) { d->BaudRate = CBR_9600; }, serial::kSpeed},
        Drop{"DataBits", [](DCB* d) { d->ByteSize = 7; }, serial::kDataBits},
        Drop{"StopBits", [](DCB* d) { d->StopBits = TWOSTOPBITS; }, serial::kStopBits},
        Drop{"NoParity", [](DCB* d) { d->Parity = NOPARITY; }, serial::kParity},
        Drop{"MarkParity", [](DCB* d) { d->Parity = MARKPARITY; }, serial::kParity},
        Drop{"ParityUnchecked", [](DCB* d) { d->fParity = FALSE; }, serial::kInputChecks},
        // Wine on a pseudo-terminal: the read-back shows neither.
        Drop{"ParityGone",
             [](DCB* d) {
                 d->Parity = NOPARITY;
                 d->fParity = FALSE;
             },
             serial::kParity | serial::kInputChecks}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
