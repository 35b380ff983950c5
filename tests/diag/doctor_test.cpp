// The doctor's verdicts, one row a situation a user meets: every check's
// verdict in order, the exit status, and the words of the one check that
// tells what is wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "halvo4_diag.hpp"
#include "ser2net.h"
#include "sim_port.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = HALVO_DIAG_FIXTURES;

enum class Setup {
    kMissing,  // a device that is not there
    kFile,     // a plain file, no serial device
    kDenied,   // a device the (unprivileged) user may not open
    kHeld,     // another process holds the port
    kSim,      // halvo-sim with the row's options
    kUsbSim,   // halvo-sim as the fixture machine's FTDI adapter (latency timer 16 ms)
    kConsole,  // the fixture machine's ttyS0, the system's console
};

struct Row {
    const char* name;
    Setup setup;
    std::vector<std::string> sim_options;
    const char* verdicts;  // "check:verdict ..." in the doctor's order
    int status;
    const char* check;  // the check whose words are tested
    const char* words;  // in its detail or its fix
    int latency_timer_ms = 16;  // the fixture adapter's, for kUsbSim
    const char* holder_name = "";  // the process name of kHeld's holder
};

std::string verdicts(const hdiag_report& r) {
    std::string text;
    for (int i = 0; i < r.check_count; ++i)
        text += (i ? " " : "") + std::string(r.checks[i].name) + ":" +
                hdiag_verdict_name(r.checks[i].verdict);
    return text;
}

std::string words_of(const hdiag_report& r, const std::string& check) {
    for (int i = 0; i < r.check_count; ++i)
        if (check == r.checks[i].name)
            return std::string(r.checks[i].detail) + " | " + r.checks[i].fix;
    return "(no check " + check + ")";
}

// The doctor run by a child that has become the unprivileged user; its
// findings come back through a pipe.
std::string doctor_as_unprivileged(const std::string& device, const std::string& check,
                                   int* status) {
    int out[2];
    if (pipe(out) != 0) return "";
    const pid_t child = unprivileged::spawn_as(unprivileged::client_user(), [&] {
        close(out[0]);
        hdiag_report report{};
        const int rc = hdiag_doctor("", device.c_str(), &report);
        const std::string text = verdicts(report) + "\n" + words_of(report, check);
        (void)!write(out[1], text.data(), text.size());
        return rc;
    });
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    *status = unprivileged::wait_for(child);
    return text;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Doctor : public ::testing::TestWithParam<Row> {};

TEST_P(Doctor, GivesEachCheckItsVerdict) {
    const Row& row = GetParam();
    // halvo-sim links only in a directory no one else can write; the
    // unprivileged doctor only has to reach the link.
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string root = kFixtures + "/bare";
    std::string device = "/dev/ttyHALVO9";
    std::unique_ptr<diag_test::SimPort> sim;
    std::unique_ptr<diag_test::Holder> holder;
    if (row.setup == Setup::kUsbSim) {
        root = dir / "machine";
        fs::copy(kFixtures + "/machine", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(root + "/dev/ttyUSB0");
        std::ofstream(root +
                      "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer")
            << row.latency_timer_ms << "\n";
        sim = std::make_unique<diag_test::SimPort>(root + "/dev/ttyUSB0", row.sim_options);
        device = "/dev/ttyUSB0";
    } else if (row.setup == Setup::kConsole) {
        root = dir / "machine";
        fs::copy(kFixtures + "/machine", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        device = "/dev/ttyS0";
        std::ofstream(root + device) << "";
    } else if (row.setup == Setup::kFile) {
        device = dir / "not-a-port";
        std::ofstream(device) << "text\n";
    } else if (row.setup != Setup::kMissing) {
        sim = std::make_unique<diag_test::SimPort>(dir / "com3", row.sim_options);
        device = sim->link();
    }
    if (sim) {
        ASSERT_TRUE(sim->started()) << sim->error_output();
    }
    if (row.setup == Setup::kHeld) {
        holder = std::make_unique<diag_test::Holder>(device, diag_test::Holder::Lock::kFlock,
                                                     row.holder_name);
        ASSERT_TRUE(holder->holding());
    }
    if (row.setup == Setup::kDenied) {
        // As the group-owned ports of a distribution are: root:dialout 0660,
        // opened by a user outside the group. Run as the test's own user
        // (not root), the owner's own bits are taken away instead.
        const std::string pty = sim->pty();
        if (unprivileged::running_as_root()) {
            ASSERT_EQ(chown(pty.c_str(), 0, 20), 0);  // group dialout on Debian
            ASSERT_EQ(chmod(pty.c_str(), 0660), 0);
        } else {
            ASSERT_EQ(chmod(pty.c_str(), 0060), 0);
        }
        int status = -1;
        const std::string found = doctor_as_unprivileged(device, row.check, &status);
        EXPECT_EQ(found.substr(0, found.find('\n')), row.verdicts);
        EXPECT_EQ(status, row.status);
        if (unprivileged::running_as_root()) {
            EXPECT_NE(found.find(row.words), std::string::npos) << found;
        }
        return;
    }
    hdiag_report report{};
    EXPECT_EQ(hdiag_doctor(root.c_str(), device.c_str(), &report), row.status);
    EXPECT_EQ(verdicts(report), row.verdicts);
    EXPECT_EQ(report.usable, row.status == 0 ? 1 : 0);
    const std::string words = words_of(report, row.check);
    EXPECT_NE(words.find(row.words), std::string::npos) << words;
    if (row.status == 0) {
        EXPECT_EQ(report.options, 0x4d80);
        EXPECT_GT(report.servo_count, 0);
    }
    if (row.status == 0) {
        EXPECT_EQ(report.options, 0x4d80);
        EXPECT_GT(report.servo_count, 0);
    }
    if (row.setup == Setup::kHeld) {
        EXPECT_NE(words.find("pid " + std::to_string(holder->pid())), std::string::npos) << words;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, Doctor,
    ::testing::Values(
        Row{"MissingDevice",
            Setup::kMissing,
            {},
            "exists:FAIL access:skip holder:skip settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "exists",
            "this machine shows no serial port"},
        Row{"NotASerialDevice",
            Setup::kFile,
            {},
            "exists:ok access:ok holder:ok settings:FAIL latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "settings",
            "is not a serial device | name the robot's serial port"},
        Row{"NotPermitted",
            Setup::kDenied,
            {},
            "exists:ok access:FAIL holder:skip settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "access",
            "sudo usermod -aG dialout $USER"},
        Row{"HeldByAnotherProcess",
            Setup::kHeld,
            {},
            "exists:ok access:ok holder:FAIL settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "holder",
            "held by pid"},
        Row{"HeldByAProgramWithEscapesInItsName",
            Setup::kHeld,
            {},
            "exists:ok access:ok holder:FAIL settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "holder",
            " (\\x1b]0;PWN\\x07\\x1b[2J) | ",
            16,
            "\x1b]0;PWN\a\x1b[2J"},
        Row{"TheSystemsConsole",
            Setup::kConsole,
            {},
            "exists:ok access:ok holder:FAIL settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "holder",
            "the system's console: the kernel writes its messages to it and a login may wait "
            "on it | put the robot on another port, or take the console off this one "
            "(console= on the kernel's command line, and systemctl disable "
            "serial-getty@ttyS0)"},
        Row{"NoEcho",
            Setup::kSim,
            {"--no-echo"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:FAIL controller:FAIL "
            "servos:FAIL",
            1,
            "echo",
            "no echo, but the controller answered (05 00 4d 80 d2): a full-duplex adapter"},
        Row{"SilentRobot",
            Setup::kSim,
            {"--silent"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:FAIL "
            "servos:FAIL",
            1,
            "controller",
            "Invalid ACK byte from robot."},
        Row{"HealthyWithServos",
            Setup::kSim,
            {"--servos=1,6"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:ok "
            "servos:ok",
            0,
            "servos",
            "ICS servos answering: 1 6"},
        Row{"UsbAdapterWithLatency16",
            Setup::kUsbSim,
            {},
            "exists:ok access:ok holder:ok settings:ok latency:warn echo:ok controller:ok "
            "servos:ok",
            0,
            "latency",
            "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"},
        Row{"UsbAdapterWithLatency1",
            Setup::kUsbSim,
            {},
            "exists:ok access:ok holder:ok settings:ok latency:ok echo:ok controller:ok "
            "servos:ok",
            0,
            "latency",
            "latency timer 1 ms; ",
            1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoctorDefault, NamesThePortTheLibraryWouldOpen) {
    e2e::TempDir dir;
    diag_test::SimPort sim(dir / "com3", {});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(setenv("OSTRELIO_COM3", sim.link().c_str(), 1), 0);
    hdiag_report report{};
    EXPECT_EQ(hdiag_doctor(nullptr, nullptr, &report), 0);
    EXPECT_STREQ(report.port.device, sim.link().c_str());
    EXPECT_STREQ(std::getenv("OSTRELIO_COM3"), sim.link().c_str());  // put back as it was
    unsetenv("OSTRELIO_COM3");
    EXPECT_EQ(hdiag_doctor(nullptr, nullptr, nullptr), -1);
}

// A robot whose line ser2net serves: the port's own checks belong to the
// far computer, the library reaches the controller and the servos.
class DoctorNetwork : public ::testing::TestWithParam<e2e::NetMode> {};

TEST_P(DoctorNetwork, ChecksTheRobotThroughSer2net) {
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    diag_test::SimPort sim(dir / "com3", {"--servos=1,6"});
    ASSERT_TRUE(sim.started()) << sim.error_output();
    e2e::Ser2netOptions options;
    options.mode = GetParam();
    e2e::Ser2net ser2net(sim.link(), dir.path(), options);
    ASSERT_TRUE(ser2net.ready()) << ser2net.problem();
    const std::string url = ser2net.url();

    hdiag_report report{};
    EXPECT_EQ(hdiag_doctor(nullptr, url.c_str(), &report), 0);
    EXPECT_EQ(verdicts(report),
              "exists:ok access:skip holder:skip settings:skip latency:skip echo:skip "
              "controller:ok servos:ok");
    EXPECT_EQ(report.port.kind, HDIAG_KIND_NETWORK);
    EXPECT_EQ(report.usable, 1);
    EXPECT_EQ(report.servo_count, 2);

    // halvo-sim drops what a departed client left in flight, and ser2net
    // takes no lock that would tell the next connection apart: leave it
    // that moment (docs/network.md).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hdiag_probe_result probe{};
    EXPECT_EQ(hdiag_probe_port(nullptr, url.c_str(), 200, &probe), 0);
    EXPECT_EQ(probe.status, HDIAG_PROBE_ANSWERED) << probe.detail;
    EXPECT_STREQ(probe.detail, "controller, options word 0x4d80");
}

INSTANTIATE_TEST_SUITE_P(Modes, DoctorNetwork,
                         testing::Values(e2e::NetMode::Raw, e2e::NetMode::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == e2e::NetMode::Raw ? "Tcp"
                                                                                : "Rfc2217");
                         });

}  // namespace
