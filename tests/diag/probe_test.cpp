// The probe over halvo-sim's ptys, passed explicitly (the bare fixture
// machine lists no port of its own): who answers, a held port left alone,
// and the settings of a probed port as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "halvo4_diag.hpp"
#include "sim_port.h"

namespace {

const std::string kBare = std::string(HALVO_DIAG_FIXTURES) + "/bare";

TEST(Probe, MarksTheControllersThatAnswerAndTheSilentLine) {
    e2e::TempDir dir;
    // Declared first so that it is destroyed last, after the simulators whose links lie in it.
    diag_test::SimPort first(dir / "first", {});
    diag_test::SimPort second(dir / "second", {"--servos=1,6"});
    diag_test::SimPort silent(dir / "silent", {"--silent"});
    ASSERT_TRUE(first.started() && second.started() && silent.started());
    const auto results =
        halvo::diag::probe_ports({first.link(), second.link(), silent.link()}, 50, kBare);
    // Stops before the indexing below if a result is missing; results come in the order the ports
    // were named.
    ASSERT_EQ(results.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(results[i].status, HDIAG_PROBE_ANSWERED) << results[i].detail;
        EXPECT_EQ(results[i].options, 0x4d80);
        EXPECT_STREQ(results[i].detail, "controller, options word 0x4d80");
        EXPECT_EQ(results[i].port.kind, HDIAG_KIND_PTY);
    }
    EXPECT_STREQ(results[0].port.description, first.pty().c_str());
    EXPECT_EQ(results[2].status, HDIAG_PROBE_SILENT);
    // -1 means that no options word came; the detail repeats the 50 ms passed in.
    EXPECT_EQ(results[2].options, -1);
    EXPECT_STREQ(results[2].detail, "no acknowledge within 50 ms");
}

TEST(Probe, AHeldPortIsReportedInUseAndNeverOpened) {
    e2e::TempDir dir;
    const std::string record = dir / "record";
    diag_test::SimPort sim(dir / "com3", {"--record", record});
    ASSERT_TRUE(sim.started());
    diag_test::Holder holder(sim.link());
    ASSERT_TRUE(holder.holding());
    hdiag_probe_result r{};
    // The call returns 0 although the port is taken: bad arguments give -1, while the state of the
    // port is in r.status.
    ASSERT_EQ(hdiag_probe_port(kBare.c_str(), sim.link().c_str(), 50, &r), 0);
    EXPECT_EQ(r.status, HDIAG_PROBE_IN_USE);
    EXPECT_NE(std::string(r.detail).find("pid " + std::to_string(holder.pid())), std::string::npos)
        << r.detail;
    EXPECT_EQ(file_text(record), "");  // not a byte reached the robot
}

// Another user's program may name itself anything, terminal escapes too:
// its name reaches the screen only escaped.
TEST(Probe, AHoldersNameIsEscaped) {
    e2e::TempDir dir;
    diag_test::SimPort sim(dir / "com3", {});
    ASSERT_TRUE(sim.started());
    // The name is 12 bytes, below the 15 that PR_SET_NAME keeps, so the child carries it whole.
    // The lock is spelled out only to reach the third parameter.
    diag_test::Holder holder(sim.link(), diag_test::Holder::Lock::kFlock, "\x1b]0;PWN\a\x1b[2J");
    ASSERT_TRUE(holder.holding());
    hdiag_probe_result r{};
    ASSERT_EQ(hdiag_probe_port(kBare.c_str(), sim.link().c_str(), 50, &r), 0);
    EXPECT_EQ(r.status, HDIAG_PROBE_IN_USE);
    // Each control byte turns into four characters, so the 12 bytes of the name come out as 9 + 3
    // * 4 = 21.
    EXPECT_EQ(std::string(r.detail),
              "held by pid " + std::to_string(holder.pid()) + " (\\x1b]0;PWN\\x07\\x1b[2J)");
}

TEST(Probe, PutsThePortsSettingsBack) {
    e2e::TempDir dir;
    diag_test::SimPort sim(dir / "com3", {});
    ASSERT_TRUE(sim.started());
    // Another program's settings: 9600 baud, 7 data bits, 2 stop bits,
    // canonical input with echo.
    const int fd = open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // This descriptor stays open across the probe, so the settings afterwards are read through the
    // same one that set them.
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    // CSIZE covers two bits and is cleared first: with CS8 still set, or-ing in CS7 would change
    // nothing.
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | CSTOPB;
    before.c_lflag |= ICANON | ECHO;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    // tcsetattr succeeds even if only part of the request took effect, so the settings are read
    // back and the comparison starts from what the line really kept.
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    hdiag_probe_result r{};
    ASSERT_EQ(hdiag_probe_port(kBare.c_str(), sim.link().c_str(), 50, &r), 0);
    // An answer shows that the probe did use the line; a probe that never opened it would leave
    // the settings alone too.
    EXPECT_EQ(r.status, HDIAG_PROBE_ANSWERED) << r.detail;
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST(Probe, AMissingPortAndBadArguments) {
    hdiag_probe_result r{};
    ASSERT_EQ(hdiag_probe_port(kBare.c_str(), "/nonexistent/com3", 50, &r), 0);
    EXPECT_EQ(r.status, HDIAG_PROBE_FAILED);
    EXPECT_STREQ(r.detail, "no such device");
    // The name sim answers when the arguments are good, so the timeout alone, 0 or 1001 ms, can be
    // the reason for -1.
    EXPECT_EQ(hdiag_probe_port(kBare.c_str(), "sim", 0, &r), -1);
    EXPECT_EQ(hdiag_probe_port(kBare.c_str(), "sim", 1001, &r), -1);
    EXPECT_EQ(hdiag_probe_port(kBare.c_str(), nullptr, 50, &r), -1);
    char error[HDIAG_DETAIL_SIZE];
    // An empty name is a bad argument, -1 with a message, unlike a missing device, which gets a
    // result of its own with a failed status.
    const char* empty[] = {""};
    EXPECT_EQ(hdiag_probe_ports(kBare.c_str(), empty, 1, 50, &r, 1, error, sizeof error), -1);
    EXPECT_STREQ(error, "hdiag_probe_ports: an empty port name");
}

const std::string kMachine = std::string(HALVO_DIAG_FIXTURES) + "/machine";

std::vector<std::string> devices_of(const std::vector<hdiag_probe_result>& results) {
    std::vector<std::string> devices;
    for (const auto& r : results) devices.emplace_back(r.port.device);
    return devices;
}

// The fixture machine lists a console UART, another UART, a Bluetooth link
// and three USB adapters: the probe touches the ports named, else the USB
// adapters alone.
struct Chosen {
    const char* name;
    std::vector<std::string> named;
    std::vector<std::string> probed;
};

void PrintTo(const Chosen& c, std::ostream* out) { *out << c.name; }

class ProbeChoice : public ::testing::TestWithParam<Chosen> {};

TEST_P(ProbeChoice, TouchesOnlyThePortsItShould) {
    const Chosen& c = GetParam();
    const auto results = halvo::diag::probe_ports(c.named, 20, kMachine);
    // Names, order and count are compared; whether a port answered plays no part.
    EXPECT_EQ(devices_of(results), c.probed);
}

// With no names given, the USB adapters come in the listing's order. A repeated name keeps its
// first place: sim, /dev/ttyS1, sim gives sim, /dev/ttyS1. The machine does not list /dev/ttyS1,
// yet a named port still gets its result.
INSTANTIATE_TEST_SUITE_P(
    Machine, ProbeChoice,
    ::testing::Values(Chosen{"NoneNamedMeansTheUsbAdapters",
                             {},
                             {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}},
                      Chosen{"OnlyThePortsNamed", {"sim"}, {"sim"}},
                      Chosen{"EachNamedOnce", {"sim", "/dev/ttyS1", "sim"}, {"sim", "/dev/ttyS1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, TheSystemsConsoleIsNeverOpened) {
    hdiag_probe_result r{};
    ASSERT_EQ(hdiag_probe_port(kMachine.c_str(), "/dev/ttyS0", 50, &r), 0);
    // The console shares the status of a held port; the detail tells the two apart.
    EXPECT_EQ(r.status, HDIAG_PROBE_IN_USE);
    EXPECT_STREQ(r.detail, "the system's console: not probed");
}

// No SimPort is started here: the name sim is enough, and its kind is simulated, where halvo-sim
// behind a link counts as a pty.
TEST(Probe, TheSimulatedRobotInThisProcessAnswers) {
    hdiag_probe_result r{};
    ASSERT_EQ(hdiag_probe_port(kBare.c_str(), "sim", 50, &r), 0);
    EXPECT_EQ(r.status, HDIAG_PROBE_ANSWERED) << r.detail;
    EXPECT_EQ(r.port.kind, HDIAG_KIND_SIMULATED);
}

}  // namespace
