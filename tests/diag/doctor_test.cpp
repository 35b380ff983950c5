// The doctor's verdicts, one row a situation a user meets: every check's
// verdict in order, the exit status, and the words of the one check that
// tells what is wrong.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fault_proxy.h"
#include "halvo4.h"
#include "halvo4_diag.hpp"
#include "ser2net.h"
#include "sim_port.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;

// The build must define this macro as the path of a directory that holds bare, the root most rows
// run against, and machine, a tree with dev and sys parts that the USB and console rows copy
// before they change it.
const std::string kFixtures = HALVO_DIAG_FIXTURES;

// kMissing has no branch of its own in the test body, which leaves the device name it starts with.
// A value added here without a branch would fall into the last one and get a simulator.
enum class Setup {
    kMissing,   // a device that is not there
    kFile,      // a plain file, no serial device
    kDenied,    // a device the (unprivileged) user may not open
    kHeld,      // another process holds the port
    kSim,       // halvo-sim with the row's options
    kUsbSim,    // halvo-sim as the fixture machine's FTDI adapter (latency timer 16 ms)
    kConsole,   // the fixture machine's ttyS0, the system's console
    kHeldOpen,  // another process has the port open without a lock
};

// Filled by position: the verdicts are compared as a whole, the words only as a part of the text,
// so an added, renamed or reordered check breaks the rows while a longer sentence need not.
struct Row {
    const char* name;
    Setup setup;
    std::vector<std::string> sim_options;
    const char* verdicts;  // "check:verdict ..." in the doctor's order
    int status;
    const char* check;             // the check whose words are tested
    // Searched for in "detail | fix" as words_of joins them, so one string may run over the bar
    // and test the end of the detail together with the start of the fix.
    const char* words;             // in its detail or its fix
    // The defaults stand last so that most rows can leave them out. A row that names its holder
    // must still write 16 here, because the fields are filled in order.
    int latency_timer_ms = 16;     // the fixture adapter's, for kUsbSim
    const char* holder_name = "";  // the process name of kHeld's holder
};

// Joins the first check_count checks with single spaces, as in "exists:ok access:FAIL"; a report
// without checks gives an empty string. The rows' expected strings rely on exactly this spacing.
std::string verdicts(const hdiag_report& r) {
    std::string text;
    for (int i = 0; i < r.check_count; ++i)
        text += (i ? " " : "") + std::string(r.checks[i].name) + ":" +
                hdiag_verdict_name(r.checks[i].verdict);
    return text;
}

// Takes the first check of that name. A check with an empty fix still ends in " | ", which the
// refusal test counts on, and a name that is not in the report gives a text that shows up in the
// failure message instead of an empty one.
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
    // The status is left untouched on this path. The callers start it at -1, which no row expects,
    // so a pipe that could not be made cannot pass for a verdict.
    if (pipe(out) != 0) return "";
    // The report lives in the child's own memory, so only what is written to the pipe and the
    // returned code reach the parent.
    const pid_t child = unprivileged::spawn_as(unprivileged::client_user(), [&] {
        close(out[0]);
        hdiag_report report{};
        const int rc = hdiag_doctor("", device.c_str(), &report);
        // The verdicts come first and hold no newline, so a caller can cut them off at the first
        // one; the words of the one check follow it.
        const std::string text = verdicts(report) + "\n" + words_of(report, check);
        (void)!write(out[1], text.data(), text.size());
        return rc;
    });
    // The parent has to give up its own write end before it reads: a pipe reports its end only
    // when every write end is closed, and the loop below would otherwise wait for ever.
    close(out[1]);
    std::string text;
    char buffer[512];
    // Gathers pieces of up to 512 bytes until read gives 0 at the end or -1 on an error. Reading
    // comes before waiting for the child, so a child with more text than the pipe holds is not
    // stuck in its write.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    *status = unprivileged::wait_for(child);
    return text;
}

// googletest finds this by argument-dependent lookup and puts the row's name in its messages;
// without it a failure would show the struct as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Doctor : public ::testing::TestWithParam<Row> {};

// Builds the row's situation first, then runs the doctor on it. A denied row runs the doctor in an
// unprivileged child and returns early; the others run it in this process, where the whole report
// can be looked at.
TEST_P(Doctor, GivesEachCheckItsVerdict) {
    const Row& row = GetParam();
    // halvo-sim links only in a directory no one else can write; the
    // unprivileged doctor only has to reach the link.
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // These two stand unless a branch below replaces them. The doctor gets the root and the device
    // apart, so a device such as /dev/ttyUSB0 is looked up under a copied machine and not on the
    // host.
    std::string root = kFixtures + "/bare";
    std::string device = "/dev/ttyHALVO9";
    // Declared after the directory and in this order, so that they go in reverse: the holder
    // before the simulator whose port it holds, and both before the directory with the link in it.
    std::unique_ptr<diag_test::SimPort> sim;
    std::unique_ptr<diag_test::Holder> holder;
    if (row.setup == Setup::kUsbSim) {
        root = dir / "machine";
        // Works on a copy because the lines below remove and rewrite files in it. copy_symlinks
        // keeps the tree's links as links; a plain recursive copy would follow them and put copies
        // of their targets in their place.
        fs::copy(kFixtures + "/machine", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Frees the path for the simulator, whose link is made under the very name the fixture's
        // adapter has.
        fs::remove(root + "/dev/ttyUSB0");
        // Replaces the fixture's value with the row's: 16 is expected to give latency:warn, and 1
        // to give latency:ok.
        std::ofstream(root +
                      "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer")
            << row.latency_timer_ms << "\n";
        sim = std::make_unique<diag_test::SimPort>(root + "/dev/ttyUSB0", row.sim_options);
        // Without the root in front, unlike the path given to the simulator: the root goes to the
        // doctor as an argument of its own.
        device = "/dev/ttyUSB0";
    } else if (row.setup == Setup::kConsole) {
        root = dir / "machine";
        fs::copy(kFixtures + "/machine", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        device = "/dev/ttyS0";
        // An empty plain file is enough here. The row expects the holder check to fail first and
        // the settings check, the one that finds out kFile's plain file, to be skipped.
        std::ofstream(root + device) << "";
    } else if (row.setup == Setup::kFile) {
        device = dir / "not-a-port";
        std::ofstream(device) << "text\n";
    } else if (row.setup != Setup::kMissing) {
        // Serves kDenied, kHeld, kSim and kHeldOpen alike; what sets the first two and the last
        // apart from a plain simulator is done further down, once the port exists.
        sim = std::make_unique<diag_test::SimPort>(dir / "com3", row.sim_options);
        device = sim->link();
    }
    if (sim) {
        ASSERT_TRUE(sim->started()) << sim->error_output();
    }
    if (row.setup == Setup::kHeld || row.setup == Setup::kHeldOpen) {
        // The holder has to be in place before the doctor looks. Both kinds must end in
        // holder:FAIL, the one with a lock and the one that merely has the port open, so the
        // doctor may not rely on the lock alone.
        holder = std::make_unique<diag_test::Holder>(device,
                                                     row.setup == Setup::kHeld
                                                         ? diag_test::Holder::Lock::kFlock
                                                         : diag_test::Holder::Lock::kNone,
                                                     row.holder_name);
        ASSERT_TRUE(holder->holding());
    }
    if (row.setup == Setup::kDenied) {
        // As the group-owned ports of a distribution are: root:dialout 0660,
        // opened by a user outside the group. Run as the test's own user
        // (not root), the owner's own bits are taken away instead.
        const std::string pty = sim->pty();
        // The mode is set on the pty, while the doctor is given the link that leads to it.
        if (unprivileged::running_as_root()) {
            ASSERT_EQ(chown(pty.c_str(), 0, 20), 0);  // group dialout on Debian
            // Others get no bits at all, so a user who is neither root nor in group 20 is refused.
            ASSERT_EQ(chmod(pty.c_str(), 0660), 0);
        } else {
            // The kernel judges the owner by the owner's bits alone. With 0060 the owner is
            // refused although the group bits would let a member in.
            ASSERT_EQ(chmod(pty.c_str(), 0060), 0);
        }
        int status = -1;
        const std::string found = doctor_as_unprivileged(device, row.check, &status);
        // Compares the first line only, the verdicts; the words of the tested check come after the
        // newline.
        EXPECT_EQ(found.substr(0, found.find('\n')), row.verdicts);
        EXPECT_EQ(status, row.status);
        // The expected fix is to join group dialout, which fits only the node made in root's
        // branch above. Run as another user, the test looks at the verdicts and the status alone.
        if (unprivileged::running_as_root()) {
            EXPECT_NE(found.find(row.words), std::string::npos) << found;
        }
        return;
    }
    hdiag_report report{};
    // The return value doubles as the exit status. Warnings do not raise it: LateReplies ends in
    // servos:warn and still expects 0, while one FAIL among good checks, as in LineNoise, makes it
    // 1.
    EXPECT_EQ(hdiag_doctor(root.c_str(), device.c_str(), &report), row.status);
    EXPECT_EQ(verdicts(report), row.verdicts);
    // usable has to agree with the status: 1 when nothing failed, warnings included, and 0
    // otherwise.
    EXPECT_EQ(report.usable, row.status == 0 ? 1 : 0);
    const std::string words = words_of(report, row.check);
    EXPECT_NE(words.find(row.words), std::string::npos) << words;
    // A port that passes must also have given its options word and at least one servo. This holds
    // for rows without a --servos option too, such as the USB ones, since the simulator has servos
    // by default.
    if (row.status == 0) {
        EXPECT_EQ(report.options, 0x4d80);
        EXPECT_GT(report.servo_count, 0);
    }
    if (row.status == 0) {
        EXPECT_EQ(report.options, 0x4d80);
        EXPECT_GT(report.servo_count, 0);
    }
    // Set only for the two held setups. The pid is known only at run time, so the row's fixed
    // words cannot hold it: with a holder of pid 4321 the text must contain "pid 4321".
    if (holder) {
        EXPECT_NE(words.find("pid " + std::to_string(holder->pid())), std::string::npos) << words;
    }
}

// A failure up to the settings check turns everything after it into skip. From the echo on, the
// checks run regardless: NoEcho fails all of the last three, and LineNoise fails the controller
// yet finds the servos. The roundtrip entry appears only in the row with a 40 ms round trip,
// between echo and controller. The names become parts of test names, so each must be unique and
// made of letters, digits or underscores.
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
        Row{"APtyHeldOpenWithoutALock",
            Setup::kHeldOpen,
            {},
            "exists:ok access:ok holder:FAIL settings:skip latency:skip echo:skip "
            "controller:skip servos:skip",
            1,
            "holder",
            "(sleeper), which has it open | ",
            16,
            "sleeper"},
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
        Row{"DamagedReplies",
            Setup::kSim,
            {"--cut=1"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:FAIL "
            "servos:FAIL",
            1,
            "controller",
            "answered, but damaged (Invalid ACK byte from robot.); the acknowledge's reply came "
            "as 04 fe 06 for 04 fe 06 08 | the controller is there, but its replies do not come "
            "whole"},
        Row{"EveryReplyDropped",
            Setup::kSim,
            {"--drop=1"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:FAIL "
            "servos:FAIL",
            1,
            "controller",
            "did not answer (Invalid ACK byte from robot.) | no controller answered on this port"},
        // Replies 16 ms late: a late reply is never credited to the next ID
        // (they listed 2 4 6 once).
        Row{"LateReplies",
            Setup::kSim,
            {"--delay=16", "--servos=1,3,5"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:ok "
            "servos:warn",
            0,
            "servos",
            "ICS servos answering: 1 3 5; their replies came later than the line's own wait"},
        Row{"ServosAnsweringDamaged",
            Setup::kSim,
            {"--cut=1", "--servos=2,9"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:FAIL "
            "servos:FAIL",
            1,
            "servos",
            "ICS servos answered, but never whole: 2 9 | the servos are there"},
        // The lines users have, as halvo-sim makes them: exact IDs or an
        // honest failure, and the fix that is true for each.
        // An adapter's hold well under the round trip the doctor calls slow
        // (20 ms): at 16 ms one late wake-up of a busy host crossed it.
        Row{"LineUsbAdapter8ms",
            Setup::kSim,
            {"--usb=8", "--servos=1,3,5"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:ok "
            "servos:ok",
            0,
            "servos",
            "ICS servos answering: 1 3 5"},
        Row{"LineNetworkHop40ms",
            Setup::kSim,
            {"--rtt=40", "--servos=1,3,5"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok roundtrip:warn "
            "controller:ok servos:ok",
            0,
            "roundtrip",
            "every exchange waits that long | the program behind this pseudo-terminal hands the "
            "bytes on late"},
        Row{"LineNoise",
            Setup::kSim,
            {"--noise=3", "--servos=1,3,5"},
            "exists:ok access:ok holder:ok settings:ok latency:skip echo:ok controller:FAIL "
            "servos:ok",
            1,
            "controller",
            "answered, but damaged"},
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

// What stands in the way of opening a node, and the fix that is true for
// it: the doctor run as an unprivileged user on nodes only root may open.
struct Denied {
    const char* name;
    // What the test makes at the path: a character device, a plain file, or a simulator's pty
    // reached through its link.
    enum { kDevice, kFile, kPty } node;
    // Given to chown as a number. The expected fixes spell out names for 0 and 42, so the test
    // counts on the host calling these groups root and shadow.
    gid_t group;
    mode_t mode;
    // Compared for equality with everything after the first " | ", unlike the words of a Row, so a
    // changed sentence in the doctor has to be changed here too.
    const char* fix;  // the whole fix
};

void PrintTo(const Denied& d, std::ostream* out) { *out << d.name; }

class DoctorAccess : public ::testing::TestWithParam<Denied> {};

// Makes a node owned by root with the row's group and mode, runs the doctor on it as the
// unprivileged user, and checks the verdict on access and then the exact fix.
TEST_P(DoctorAccess, GivesTheFixThatIsTrueForTheNode) {
    const Denied& d = GetParam();
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "making root's device nodes needs root";
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string path = dir / "node";
    std::unique_ptr<diag_test::SimPort> sim;
    if (d.node == Denied::kDevice) {
        // The mode given here is narrowed by the umask and is only a start; the chmod below sets
        // the one the row asks for.
        ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "mknod";
    } else if (d.node == Denied::kFile) {
        std::ofstream(path) << "root:*:19000:0:99999:7:::\n";
    } else {
        sim = std::make_unique<diag_test::SimPort>(dir / "com3", std::vector<std::string>{});
        ASSERT_TRUE(sim->started()) << sim->error_output();
        // The doctor is told the link, as a user would name it, while the owner and mode below are
        // set on the pty behind it.
        path = sim->link();
    }
    const std::string node = sim ? sim->pty() : path;
    ASSERT_EQ(chown(node.c_str(), 0, d.group), 0);
    ASSERT_EQ(chmod(node.c_str(), d.mode), 0);
    int status = -1;
    const std::string found = doctor_as_unprivileged(path, "access", &status);
    EXPECT_EQ(status, 1);
    // Cuts at the second space, found by searching again one past the first: "exists:ok
    // access:FAIL holder:skip" becomes "exists:ok access:FAIL".
    EXPECT_EQ(found.substr(0, found.find(' ', found.find(' ') + 1)), "exists:ok access:FAIL");
    // Skips the three characters of the first " | ", which ends the detail, and compares the rest.
    // The detail itself must therefore not contain that separator.
    EXPECT_EQ(found.substr(found.find(" | ") + 3), d.fix);
}

// The fix for a node whose group has no access anyway. The rows with a group to warn about carry
// the same advice behind a sentence of their own.
const char kUdevFix[] =
    "a udev rule with GROUP=\"dialout\", MODE=\"0660\" gives the serial ports' group access (see "
    "docs/serial-port.md), then sudo usermod -aG dialout $USER";

// The first two rows differ only in the mode: with 0600 group root gains nothing, so no group is
// mentioned, while with 0660 joining it would work and the fix must advise against it. A plain
// file gets no advice on groups although its group may read it, and a pty none on udev rules.
INSTANTIATE_TEST_SUITE_P(
    Nodes, DoctorAccess,
    ::testing::Values(
        Denied{"ADeviceOnlyRootMayOpen", Denied::kDevice, 0, 0600, kUdevFix},
        Denied{"ADeviceOfGroupRoot", Denied::kDevice, 0, 0660,
               "group root is not a group for serial ports; do not join it. a udev rule with "
               "GROUP=\"dialout\", MODE=\"0660\" gives the serial ports' group access (see "
               "docs/serial-port.md), then sudo usermod -aG dialout $USER"},
        Denied{"ADeviceOfGroupShadow", Denied::kDevice, 42, 0660,
               "group shadow is not a group for serial ports; do not join it. a udev rule with "
               "GROUP=\"dialout\", MODE=\"0660\" gives the serial ports' group access (see "
               "docs/serial-port.md), then sudo usermod -aG dialout $USER"},
        Denied{"AFileLikeEtcShadow", Denied::kFile, 42, 0640,
               "this is not a device, so no serial port: name the robot's port (halvo ports "
               "lists them)"},
        Denied{"APtyOfAnotherUser", Denied::kPty, 5, 0620,
               "a pseudo-terminal belongs to the user whose program made it (root), and udev "
               "has no say over it: run this program as that user, or start the program that "
               "serves it (halvo-sim --link) as your own user"}),
    [](const auto& info) { return std::string(info.param.name); });

// ser2net serving halvo-sim's pty holds it open without a lock: the doctor
// of the pty names it instead of opening the port under it.
TEST(DoctorPty, Ser2netServingThePtyHoldsIt) {
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    diag_test::SimPort sim(dir / "com3", {"--servos=1"});
    ASSERT_TRUE(sim.started()) << sim.error_output();
    e2e::Ser2net ser2net(sim.link(), dir.path(), e2e::Ser2netOptions{});
    ASSERT_TRUE(ser2net.ready()) << ser2net.problem();
    // ser2net opens its device when a client connects.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(ser2net.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A finished connect does not mean the device is open yet; ser2net opens it on its own time,
    // which is why the doctor is asked repeatedly below.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    hdiag_report report{};
    // Each round starts from a cleared report, so nothing of an earlier run is left in it. The
    // third check, index 2, is holder in the order exists, access, holder, and the count is tested
    // first because a report may end before it.
    const bool held = e2e::wait_until([&] {
        report = hdiag_report{};
        return hdiag_doctor(nullptr, sim.link().c_str(), &report) == 1 && report.check_count > 2 &&
               report.checks[2].verdict == HDIAG_FAIL;
    });
    // Closed only after the last doctor run: this connection is what makes ser2net keep the device
    // open.
    close(client);
    EXPECT_TRUE(held);
    EXPECT_EQ(verdicts(report),
              "exists:ok access:ok holder:FAIL settings:skip latency:skip echo:skip "
              "controller:skip servos:skip");
    const std::string words = words_of(report, "holder");
    EXPECT_NE(words.find("(ser2net), which has it open"), std::string::npos) << words;
}

// The diagnostics open COM3 and close it after: while a link of this
// process has it open they refuse, and the link keeps its port.
TEST(DoctorRefused, WhileTheLibrarysPortIsOpen) {
    // Set before ics_init, so that the link and the diagnostics below are about the same port,
    // sim.
    ASSERT_EQ(setenv("OSTRELIO_COM3", "sim", 1), 0);
    ICSData link{};
    ASSERT_EQ(ics_init(&link), 0) << link.error;
    hdiag_report report{};
    // A refusal gives -1, apart from the 0 and 1 of a finished run, and the report then holds a
    // single check named doctor in place of the usual list.
    EXPECT_EQ(hdiag_doctor(nullptr, "sim", &report), -1);
    EXPECT_EQ(verdicts(report), "doctor:FAIL");
    EXPECT_EQ(words_of(report, "doctor"),
              "COM3 is open in this program: the diagnostics open the port themselves and would "
              "close it under its links; close them first | ");
    hdiag_probe_result probe{};
    EXPECT_EQ(hdiag_probe_port(nullptr, "sim", 50, &probe), -1);
    char error[HDIAG_DETAIL_SIZE] = "";
    const char* names[] = {"sim"};
    // Probing several ports has no single result to carry the reason, so it comes back in the
    // error buffer.
    EXPECT_EQ(hdiag_probe_ports(nullptr, names, 1, 50, &probe, 1, error, sizeof error), -1);
    // The 29 characters are the length of the expected opening, colon included; the rest of the
    // sentence is not tested here.
    EXPECT_EQ(std::string(error).substr(0, 29), "COM3 is open in this program:");
    // Asked after all three refused calls and before the link is closed, so an answer shows that
    // none of them took the port away.
    EXPECT_EQ(ics_get_id(&link), 6) << "the link's port is still open";
    ics_close(&link);
    // The environment belongs to the whole process, and a value left behind would change the port
    // that later tests in it get.
    unsetenv("OSTRELIO_COM3");
}

TEST(DoctorDefault, NamesThePortTheLibraryWouldOpen) {
    e2e::TempDir dir;
    diag_test::SimPort sim(dir / "com3", {});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(setenv("OSTRELIO_COM3", sim.link().c_str(), 1), 0);
    hdiag_report report{};
    // With no device given, the doctor has to take the port named in OSTRELIO_COM3, here the
    // simulator's link, and report it under that name.
    EXPECT_EQ(hdiag_doctor(nullptr, nullptr, &report), 0);
    EXPECT_STREQ(report.port.device, sim.link().c_str());
    EXPECT_STREQ(std::getenv("OSTRELIO_COM3"), sim.link().c_str());  // put back as it was
    unsetenv("OSTRELIO_COM3");
    // Without a report to fill, the call is refused with -1 rather than run.
    EXPECT_EQ(hdiag_doctor(nullptr, nullptr, nullptr), -1);
}

// A robot whose line ser2net serves, and the faults of a network port: the
// serial port's own checks belong to the far computer; the doctor looks at
// the name, the connection, the server's mode against the name's, the echo
// and its round trip, then the controller and the servos.
enum class Net {
    kServed,       // ser2net in the row's mode, named by its own URL
    kRefused,      // a loopback port nothing listens on
    kUnknownHost,  // a host name that cannot resolve
    kOtherScheme,  // ser2net in the row's mode, named with the other scheme
    kBusy,         // a server that answers every connection with ser2net's busy text
    kSlowHop,      // ser2net raw behind a proxy adding 15 ms each way
};

// The mode and the simulator's options matter only where ser2net is started. The refused, unknown
// and busy rows fill them in because the fields go by position.
struct NetRow {
    const char* name;
    Net net;
    e2e::NetMode mode;
    std::vector<std::string> sim_options;
    const char* verdicts;
    int status;
    const char* check;
    const char* words;
};

void PrintTo(const NetRow& row, std::ostream* out) { *out << row.name; }

class DoctorNetwork : public ::testing::TestWithParam<NetRow> {};

// A loopback server that answers each connection as a busy ser2net does,
// with its text, and closes it; for as long as the object lives.
class BusyServer {
public:
    // Binds to port 0, so the system picks a free one, and getsockname tells which. If any step
    // fails, no thread starts and port() stays 0, which the test checks for before it uses the
    // server.
    BusyServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started last, when the socket listens and the port is known.
        thread_ = std::thread([this] {
            while (!done_) {
                pollfd p{listener_, POLLIN, 0};
                // Waits at most 10 ms, so done_ is seen soon after it is set. A bare accept would
                // block until the next client, and the destructor's join with it.
                if (poll(&p, 1, 10) <= 0) continue;
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) continue;
                // The size less one leaves out the closing null character, so the client gets 21
                // bytes: 19 of text, then carriage return and line feed.
                static const char kText[] = "Port already in use\r\n";
                (void)!write(fd, kText, sizeof kText - 1);
                close(fd);
            }
        });
    }
    // The order matters: the flag ends the loop, the join waits for the thread's last use of the
    // listener, and only then is it closed. After a failed start there is no thread to join.
    ~BusyServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the server's thread reads it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Turns the row into a URL, starting only the servers it needs, then runs the doctor on it.
// Healthy rows served directly go on to probe the same URL once more.
TEST_P(DoctorNetwork, ChecksWhatThePortIs) {
    const NetRow& row = GetParam();
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string url;
    // Each of these talks to one declared before it, the proxy to ser2net and ser2net to the
    // simulator, so destruction in reverse order stops the outermost first.
    std::unique_ptr<diag_test::SimPort> sim;
    std::unique_ptr<e2e::Ser2net> ser2net;
    std::unique_ptr<fault_proxy::Proxy> proxy;
    std::unique_ptr<BusyServer> busy;
    if (row.net == Net::kBusy) {
        busy = std::make_unique<BusyServer>();
        ASSERT_GT(busy->port(), 0);
        url = "tcp://127.0.0.1:" + std::to_string(busy->port());
    } else if (row.net == Net::kRefused) {
        url = "tcp://127.0.0.1:" + std::to_string(e2e::free_loopback_port());
    } else if (row.net == Net::kUnknownHost) {
        // The .invalid top-level domain is reserved and never resolves, so the row does not depend
        // on the network the test runs in.
        url = "tcp://no-such-host.invalid:2000";
    } else {
        sim = std::make_unique<diag_test::SimPort>(dir / "com3", row.sim_options);
        ASSERT_TRUE(sim->started()) << sim->error_output();
        e2e::Ser2netOptions options;
        options.mode = row.mode;
        ser2net = std::make_unique<e2e::Ser2net>(sim->link(), dir.path(), options);
        ASSERT_TRUE(ser2net->ready()) << ser2net->problem();
        url = ser2net->url();
        if (row.net == Net::kOtherScheme) {
            const std::string rest = url.substr(url.find("://"));
            url = (row.mode == e2e::NetMode::Raw ? "rfc2217" : "tcp") + rest;
        } else if (row.net == Net::kSlowHop) {
            fault_proxy::Faults faults;
            // Counts twice in a round trip: 30 ms in all, above the 20 ms the doctor calls slow,
            // so the row expects echo:warn with everything else ok.
            faults.delay = std::chrono::milliseconds(15);
            proxy = std::make_unique<fault_proxy::Proxy>(ser2net->port(), faults);
            ASSERT_TRUE(proxy->ready()) << proxy->problem();
            // The doctor has to be sent to the proxy; with ser2net's own URL it would go round the
            // delay.
            url = proxy->url();
        }
    }
    hdiag_report report{};
    EXPECT_EQ(hdiag_doctor(nullptr, url.c_str(), &report), row.status);
    EXPECT_EQ(verdicts(report), row.verdicts);
    // Holds for the failing rows as well, even for a host that does not resolve: the kind follows
    // from the name, not from a connection.
    EXPECT_EQ(report.port.kind, HDIAG_KIND_NETWORK);
    EXPECT_EQ(report.usable, row.status == 0 ? 1 : 0);
    const std::string words = words_of(report, row.check);
    EXPECT_NE(words.find(row.words), std::string::npos) << words;
    // Only the rows Tcp and Rfc2217 get past this line. Both give the simulator servos 1 and 6,
    // hence the count of 2 below.
    if (row.net != Net::kServed || row.status != 0) return;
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

INSTANTIATE_TEST_SUITE_P(
    Faults, DoctorNetwork,
    ::testing::Values(
        NetRow{"Tcp",
               Net::kServed,
               e2e::NetMode::Raw,
               {"--servos=1,6"},
               "exists:ok connect:ok mode:ok echo:ok controller:ok servos:ok",
               0,
               "mode",
               "raw TCP: the controller answered through it"},
        NetRow{"Rfc2217",
               Net::kServed,
               e2e::NetMode::Rfc2217,
               {"--servos=1,6"},
               "exists:ok connect:ok mode:ok echo:ok controller:ok servos:ok",
               0,
               "mode",
               "telnet: the controller answered through it"},
        NetRow{"ConnectionRefused",
               Net::kRefused,
               e2e::NetMode::Raw,
               {},
               "exists:ok connect:FAIL mode:skip echo:skip controller:skip servos:skip",
               1,
               "connect",
               "refused the connection: nothing listens on port"},
        NetRow{"UnknownHost",
               Net::kUnknownHost,
               e2e::NetMode::Raw,
               {},
               "exists:ok connect:FAIL mode:skip echo:skip controller:skip servos:skip",
               1,
               "connect",
               "host no-such-host.invalid is not known"},
        NetRow{"TcpOnATelnetPort",
               Net::kOtherScheme,
               e2e::NetMode::Rfc2217,
               {},
               "exists:ok connect:ok mode:FAIL echo:skip controller:skip servos:skip",
               1,
               "mode",
               "the server speaks telnet (it negotiated at once), and tcp:// sends the line's "
               "bytes raw | name it rfc2217://127.0.0.1:"},
        NetRow{"ServerBusy",
               Net::kBusy,
               e2e::NetMode::Raw,
               {},
               "exists:ok connect:ok mode:FAIL echo:skip controller:skip servos:skip",
               1,
               "mode",
               "the server spoke first, before anything was sent: \"Port already in use\" | "
               "that is no reply of the robot: another client may hold the server's port"},
        NetRow{"Rfc2217OnARawPort",
               Net::kOtherScheme,
               e2e::NetMode::Raw,
               {},
               "exists:ok connect:ok mode:FAIL echo:skip controller:skip servos:skip",
               1,
               "mode",
               "the server sent no telnet negotiation within 300 ms: a raw TCP port | name it "
               "tcp://127.0.0.1:"},
        NetRow{"DamagedReplies",
               Net::kServed,
               e2e::NetMode::Raw,
               {"--cut=1", "--servos=1,6"},
               "exists:ok connect:ok mode:ok echo:ok controller:FAIL servos:FAIL",
               1,
               "controller",
               "answered, but damaged"},
        NetRow{"SlowHop",
               Net::kSlowHop,
               e2e::NetMode::Raw,
               {"--servos=1,6"},
               "exists:ok connect:ok mode:ok echo:warn controller:ok servos:ok",
               0,
               "echo",
               "every exchange waits that long | on ser2net's side: chardelay: false"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
