// What Windows' names of a COM port tell (built and tested here on every
// system; wine has no USB ports to show them).
#include "com_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace halvo::diag_core;

struct Target {
    const char* target;
    hdiag_kind kind;
};

class KernelDevice : public ::testing::TestWithParam<Target> {};

TEST_P(KernelDevice, GivesTheKind) {
    EXPECT_EQ(kind_of_target(GetParam().target), GetParam().kind) << GetParam().target;
}

// Some rows guard against matching too loosely: ProlificSerial0 contains "Serial" like the UART's
// Serial0 but is USB, and BthModem3 is Bluetooth while Modem7 is merely other. An empty target
// must also give a kind.
INSTANTIATE_TEST_SUITE_P(Targets, KernelDevice,
                         ::testing::Values(Target{"\\Device\\Serial0", HDIAG_KIND_UART},
                                           Target{"\\Device\\USBSER000", HDIAG_KIND_USB},
                                           Target{"\\Device\\VCP0", HDIAG_KIND_USB},
                                           Target{"\\Device\\Silabser0", HDIAG_KIND_USB},
                                           Target{"\\Device\\ProlificSerial0", HDIAG_KIND_USB},
                                           Target{"\\Device\\BthModem3", HDIAG_KIND_BLUETOOTH},
                                           Target{"/dev/pts/4", HDIAG_KIND_PTY},
                                           Target{"\\Device\\Modem7", HDIAG_KIND_OTHER},
                                           Target{"", HDIAG_KIND_OTHER}));

// The value is the four hex digits right after the tag, wherever the tag stands and in either
// case. Since four digits reach at most 0xFFFF, -1 can't be mistaken for an ID.
TEST(HardwareId, UsbVendorAndProduct) {
    EXPECT_EQ(id_after("USB\\VID_0403&PID_6001&REV_0600", "VID_"), 0x0403);
    EXPECT_EQ(id_after("USB\\VID_0403&PID_6001&REV_0600", "PID_"), 0x6001);
    EXPECT_EQ(id_after("FTDIBUS\\COMPORT&VID_0403&PID_6015", "PID_"), 0x6015);
    EXPECT_EQ(id_after("usb\\vid_1a86&pid_7523", "VID_"), 0x1a86);
    EXPECT_EQ(id_after("ACPI\\PNP0501", "VID_"), -1);
    EXPECT_EQ(id_after("USB\\VID_04", "VID_"), -1);    // cut short
    EXPECT_EQ(id_after("USB\\VID_04G3", "VID_"), -1);  // not hex
}

TEST(InstanceId, SerialNumber) {
    EXPECT_EQ(serial_of("USB\\VID_2341&PID_0043\\85736323838351F0E1B1"), "85736323838351F0E1B1");
    EXPECT_EQ(serial_of("USB\\VID_1A86&PID_7523\\5&2B2B3B3&0&2"), "");  // made up by Windows
    // In the FTDIBUS form the serial is the third part between plus signs, less its final letter:
    // A50285BIA gives A50285BI. The 0000 after the backslash is never taken for a serial, as the
    // next case shows.
    EXPECT_EQ(serial_of("FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"), "A50285BI");
    EXPECT_EQ(serial_of("FTDIBUS\\VID_0403+PID_6001\\0000"), "");
    EXPECT_EQ(serial_of("ACPI\\PNP0501\\1"), "");
    EXPECT_EQ(serial_of(""), "");
}

// A COM name needs at least one digit and nothing after the digits. The suffix goes together with
// the space before it, and a name without one comes back unchanged.
TEST(Names, ComNamesAndFriendlyNames) {
    EXPECT_TRUE(is_com_name("COM5"));
    EXPECT_TRUE(is_com_name("com12"));
    EXPECT_FALSE(is_com_name("COM"));
    EXPECT_FALSE(is_com_name("COM5a"));
    EXPECT_FALSE(is_com_name("LPT1"));
    EXPECT_EQ(without_port_suffix("USB Serial Port (COM5)"), "USB Serial Port");
    EXPECT_EQ(without_port_suffix("Communications Port"), "Communications Port");
}

}  // namespace
