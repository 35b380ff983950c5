// The Linux listing read from fixture sysfs trees, the root passed in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "halvo4_diag.hpp"
#include "text.h"

namespace {

const std::string kMachine = std::string(HALVO_DIAG_FIXTURES) + "/machine";
const std::string kBare = std::string(HALVO_DIAG_FIXTURES) + "/bare";

// One port as the listing must report it; product_id is the USB number, product the USB text. A
// number the port does not have is -1 and a missing text is "", not null, since EXPECT_STREQ tells
// the two apart.
struct Expected {
    const char* device;
    int kind;
    int vendor;
    int product_id;
    const char* manufacturer;
    const char* product;
    const char* serial;
    const char* driver;
    const char* description;
    int latency_ms;
    const char* stable_name;
};

// The pointer leads into the caller's vector and is good only while that vector lives, so a
// list_ports result has to be kept in a variable first. No match gives nullptr.
const hdiag_port* find(const std::vector<hdiag_port>& ports, const char* device) {
    for (const auto& p : ports)
        if (std::strcmp(p.device, device) == 0) return &p;
    return nullptr;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected; without it a failing case is shown as raw bytes.
void PrintTo(const Expected& e, std::ostream* out) { *out << e.device; }

class ListedPort : public ::testing::TestWithParam<Expected> {};

TEST_P(ListedPort, CarriesItsKindAndIdentity) {
    const Expected& e = GetParam();
    const auto ports = halvo::diag::list_ports(kMachine);
    const hdiag_port* p = find(ports, e.device);
    ASSERT_NE(p, nullptr) << e.device;
    EXPECT_EQ(p->kind, e.kind);
    EXPECT_EQ(p->usb_vendor, e.vendor);
    EXPECT_EQ(p->usb_product, e.product_id);
    EXPECT_STREQ(p->manufacturer, e.manufacturer);
    EXPECT_STREQ(p->product, e.product);
    EXPECT_STREQ(p->serial, e.serial);
    EXPECT_STREQ(p->driver, e.driver);
    EXPECT_STREQ(p->description, e.description);
    EXPECT_EQ(p->latency_timer_ms, e.latency_ms);
    EXPECT_STREQ(p->stable_name, e.stable_name);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, ListedPort,
    ::testing::Values(
        Expected{"/dev/ttyUSB0", HDIAG_KIND_USB, 0x0403, 0x6001, "FTDI", "FT232R USB UART",
                 "A50285BI", "ftdi_sio", "", 16,
                 "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        Expected{"/dev/ttyUSB1", HDIAG_KIND_USB, 0x1a86, 0x7523, "", "USB Serial", "", "ch341-uart",
                 "", -1, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
        Expected{"/dev/ttyACM0", HDIAG_KIND_USB, 0x2341, 0x0043, "Arduino (www.arduino.cc)", "",
                 "85736323838351F0E1B1", "cdc_acm", "", -1,
                 "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0E1B1-if00"},
        Expected{"/dev/ttyS0", HDIAG_KIND_UART, -1, -1, "", "", "", "serial", "", -1, ""},
        // A UART whose driver has no type attribute (pl011): its port is real.
        Expected{"/dev/ttyAMA0", HDIAG_KIND_UART, -1, -1, "", "", "", "uart-pl011", "", -1, ""},
        Expected{"/dev/rfcomm0", HDIAG_KIND_BLUETOOTH, -1, -1, "", "", "", "rfcomm",
                 "00:1a:7d:da:71:13 channel 1", -1, ""}),
    [](const auto& info) {
        // GoogleTest allows just letters, digits and underscores in a case name, so the folder
        // part is dropped: /dev/ttyUSB0 becomes ttyUSB0. Each device in the table needs a slash,
        // since strrchr gives null without one.
        std::string name = std::strrchr(info.param.device, '/') + 1;
        return name;
    });

TEST(Listing, LeavesOutVirtualTerminalsAndEmptyUartSlotsAndIsSorted) {
    std::vector<std::string> devices;
    for (const auto& p : halvo::diag::list_ports(kMachine)) devices.emplace_back(p.device);
    // Comparing the whole vector catches an extra port, a missing one and a wrong order at once.
    // The order is by bytes: ttyACM0 comes before ttyAMA0 because C is below M.
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyAMA0",
                                                 "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

// As many ports as the first call makes room for: the listing ends.
TEST(Listing, SixteenPortsComeInOneCall) {
    const std::string crowded = std::string(HALVO_DIAG_FIXTURES) + "/crowded";
    EXPECT_EQ(halvo::diag::list_ports(crowded).size(), 16u);
}

TEST(Listing, AMachineWithoutPortsListsNone) {
    EXPECT_TRUE(halvo::diag::list_ports(kBare).empty());
}

TEST(Listing, TooSmallARecordArrayGetsTheCountAndNoMore) {
    // The array has one record more than the call is told of, so a write past the capacity of 2
    // shows up in the third record.
    hdiag_port two[3]{};
    std::strcpy(two[2].device, "untouched");
    // The result is the number of ports found, 6, not the 2 written, so a caller can learn how
    // much room it needs.
    EXPECT_EQ(hdiag_list_ports(kMachine.c_str(), two, 2, nullptr, 0), 6);
    EXPECT_STREQ(two[0].device, "/dev/rfcomm0");
    EXPECT_STREQ(two[1].device, "/dev/ttyACM0");
    EXPECT_STREQ(two[2].device, "untouched");
    // Counting alone needs no array: null goes with a capacity of 0. Null with a capacity of 2 is
    // an error, as the next test checks.
    EXPECT_EQ(hdiag_list_ports(kMachine.c_str(), nullptr, 0, nullptr, 0), 6);
}

TEST(Listing, AMissingTreeIsAnErrorThatNamesIt) {
    char error[HDIAG_DETAIL_SIZE];
    hdiag_port ports[2];
    const std::string root = kMachine + "/nowhere";
    EXPECT_EQ(hdiag_list_ports(root.c_str(), ports, 2, error, sizeof error), -1);
    EXPECT_NE(std::string(error).find(root + "/sys/class/tty"), std::string::npos) << error;
    EXPECT_EQ(hdiag_list_ports(kMachine.c_str(), nullptr, 2, error, sizeof error), -1);
}

// The fixture has a node for ttyUSB0 alone (a plain file stands for it).
TEST(Describe, AStableNameOrADevNameIsTheAdapterBehindIt) {
    const std::string stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    for (const std::string& name : {stable, std::string("/dev/ttyUSB0")}) {
        bool exists = false;
        const hdiag_port p = halvo::diag::describe_port(name, kMachine, &exists);
        EXPECT_TRUE(exists) << name;
        // The record keeps the name that was asked for, link or node, while the stable name comes
        // out the same either way.
        EXPECT_STREQ(p.device, name.c_str());
        EXPECT_EQ(p.kind, HDIAG_KIND_USB);
        EXPECT_EQ(p.usb_vendor, 0x0403);
        EXPECT_EQ(p.latency_timer_ms, 16);
        EXPECT_EQ(p.stable_name, stable);
    }
}

TEST(Describe, TheSimulatedRobotAndAMissingDevice) {
    bool exists = false;
    // The flag starts false and is true by the time of the second call, so each check shows that
    // describe_port wrote it.
    EXPECT_EQ(halvo::diag::describe_port("sim:servos=1", kBare, &exists).kind,
              HDIAG_KIND_SIMULATED);
    EXPECT_TRUE(exists);
    const hdiag_port missing = halvo::diag::describe_port("/dev/ttyUSB7", kMachine, &exists);
    EXPECT_FALSE(exists);
    EXPECT_STREQ(missing.device, "/dev/ttyUSB7");
    EXPECT_EQ(missing.usb_vendor, -1);
    EXPECT_EQ(missing.latency_timer_ms, -1);
}

// A record's text cut to its field ends between characters, so that the
// field stays UTF-8 (JSON, Python's strict decoding).
TEST(Fields, ACutTextEndsBetweenCharacters) {
    char field[10];
    halvo::diag_core::copy_text(field, "\u00e9\u00e9\u00e9\u00e9\u00e9");  // 10 bytes, 9 fit
    // Each character takes 2 bytes: four make 8, and byte 9 would hold only half of the fifth, so
    // the text stops at 8.
    EXPECT_STREQ(field, "\u00e9\u00e9\u00e9\u00e9");
    halvo::diag_core::copy_text(field, "abcdefgh\u00e9");  // the last character does not fit
    EXPECT_STREQ(field, "abcdefgh");
    // The escape byte turns into four printable characters, so the text grows from 4 bytes to 7
    // and still fits.
    halvo::diag_core::copy_text(field, "\x1b[2J");
    EXPECT_STREQ(field, "\\x1b[2J");
}

TEST(Names, KindsVerdictsAndStatuses) {
    EXPECT_STREQ(hdiag_kind_name(HDIAG_KIND_USB), "usb");
    // A value that is no known kind still gets a name.
    EXPECT_STREQ(hdiag_kind_name(99), "other");
    EXPECT_STREQ(hdiag_verdict_name(HDIAG_FAIL), "FAIL");
    EXPECT_STREQ(hdiag_probe_status_name(HDIAG_PROBE_IN_USE), "in use");
}

}  // namespace
