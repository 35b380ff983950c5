// Opening COM3 on a real tty: exclusive use, clear notes for devices that
// cannot be used, the raw 115200 8E1 line, and closing in any state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "halvo4.h"
#include "pty_fixture.h"
#include "unprivileged.h"

namespace pty_test {
namespace {

using ::testing::ExitedWithCode;

class TtyOpenTest : public PtyLineTest {
protected:
    void SetUp() override {
        PtyLineTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");  // the child shares our open port
    }
};

int open_port() { return com3_Init(1) && com3_SetBaud(1) && com3_SetFormat(8, 1, 2); }

TEST_F(TtyOpenTest, SecondProcessIsRefusedUntilTheFirstCloses) {
    ASSERT_TRUE(com3_Init(1));
    // The child drops its inherited copy of our port, then opens afresh.
    EXPECT_EXIT(
        {
            com3_Close();
            _exit(com3_Init(1) ? 1 : 0);
        },
        ExitedWithCode(0),
        "^ostrelio: " + peer.slave_path() +
            ": in use by another process: Resource temporarily unavailable\n$");
    com3_Close();
    EXPECT_EXIT(_exit(com3_Init(1) ? 0 : 1), ExitedWithCode(0), "^$");
}

// halvo-sim takes a dead client's lock for a moment to tidy up the line; a
// client opening just then waits for it instead of being told "in use".
TEST_F(TtyOpenTest, ALockHeldForAMomentIsWaitedFor) {
    const int other = open(peer.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flock(other, LOCK_UN);
    });
    EXPECT_TRUE(com3_Init(1));
    holder.join();
    close(other);
}

// A holder that is killed runs no destructor: what it took must die with
// it, though the line's other end (the peer here, halvo-sim in the field)
// keeps the pty alive. The clients run as an ordinary user, since root
// passes a TIOCEXCL left behind; under root the pty is handed to that user,
// as a login hands a terminal to its user.
TEST_F(TtyOpenTest, AKilledHolderLeavesThePortFreeForTheNextUser) {
    const unprivileged::User user = unprivileged::client_user();
    if (unprivileged::running_as_root()) {
        ASSERT_EQ(chown(peer.slave_path().c_str(), user.uid, user.gid), 0);
    }
    ASSERT_TRUE(unprivileged::killed_while_holding(user, [] { return open_port() != 0; }))
        << "the first client could not open the port";
    EXPECT_EXIT(_exit(unprivileged::become(user) && open_port() ? 0 : 1), ExitedWithCode(0), "^$");
}

TEST_F(TtyOpenTest, PermissionErrorNamesTheOwningGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without access";
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(com3_Init(1) ? 1 : 0);
        },
        ExitedWithCode(0),
        "^ostrelio: " + peer.slave_path() +
            ": cannot open: Permission denied\nostrelio: " + peer.slave_path() +
            " belongs to group [a-z]+; add your user to it "
            "\\(sudo usermod -aG [a-z]+ \\$USER\\) and log in again\n$");
}

// The line as another program may have left it: mark parity, input
// checks off, parity errors marked in the data, breaks as signals.
void leave_port_dirty(int fd) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_cflag |= CMSPAR | PARENB;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | IGNBRK);
    t.c_iflag |= PARMRK | BRKINT | ISTRIP;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ASSERT_NE(t.c_cflag & CMSPAR, 0u) << "the pty must keep mark parity for this test";
}

TEST_F(TtyOpenTest, ConfiguresARawLineThatChecksParity) {
    // A second descriptor, opened first, shows the line as the port left it.
    const int fd = open(peer.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    leave_port_dirty(fd);
    ASSERT_TRUE(open_port());
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CLOCAL | CREAD | CRTSCTS | CMSPAR),
              static_cast<tcflag_t>(CLOCAL | CREAD));
    // Ptys drop PARENB, so even parity shows only as PARODD left off; the
    // input checks can be seen: a byte with a parity or framing error, or
    // a break, is dropped rather than read as data.
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | IGNBRK | PARMRK | BRKINT),
              static_cast<tcflag_t>(INPCK | IGNPAR | IGNBRK));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// The settings of the line as a second descriptor sees them.
termios line_settings(const std::string& path) {
    termios t{};
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A mistyped device (a console, another program's line) gets back the
// settings it had, whether the port closes explicitly or with the links.
TEST_F(TtyOpenTest, CloseRestoresTheSettingsTheLineHadBefore) {
    const int fd = open(peer.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    leave_port_dirty(fd);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    close(fd);

    ASSERT_TRUE(open_port());
    ASSERT_FALSE(same_settings(line_settings(peer.slave_path()), before));
    com3_Close();
    EXPECT_TRUE(same_settings(line_settings(peer.slave_path()), before));

    peer.start();
    HalvoInstance link{};
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    ASSERT_EQ(halvo_close(&link), 0);
    EXPECT_TRUE(same_settings(line_settings(peer.slave_path()), before));
}

// What com3_SetFormat's codes become on the line, read back from the port
// (a pty keeps the control flags it is given but PARENB, and forces CS8).
struct FrameCase {
    const char* name;
    int data_bits, stop_code, parity_code;
    tcflag_t size, stop, odd;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class TtyFrameTest : public TtyOpenTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TtyFrameTest, TheLineCarriesTheFormatAsked) {
    const FrameCase& c = GetParam();
    ASSERT_TRUE(com3_Init(1) && com3_SetBaud(1));
    ASSERT_TRUE(com3_SetFormat(c.data_bits, c.stop_code, c.parity_code));
    const termios t = line_settings(peer.slave_path());
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.odd);
}

INSTANTIATE_TEST_SUITE_P(Formats, TtyFrameTest,
                         ::testing::Values(FrameCase{"Robot8E1", 8, 1, 2, CS8, 0, 0},
                                           FrameCase{"Odd8O2", 8, 2, 1, CS8, CSTOPB, PARODD},
                                           FrameCase{"None8N1", 8, 1, 0, CS8, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtyOpenTest, CloseIsSafeWithNothingOpen) {
    com3_Close();
    com3_Close();
    HalvoInstance link{};
    EXPECT_EQ(halvo_close(&link), 0);
    EXPECT_TRUE(open_port());
}

struct UnusableDevice {
    const char* name;
    std::string path;
    const char* note;  // after "ostrelio: <path>: "
};

void PrintTo(const UnusableDevice& c, std::ostream* os) { *os << c.name; }

class TtyUnusableDeviceTest : public ::testing::TestWithParam<UnusableDevice> {
protected:
    void TearDown() override { com3_Close(); }
};

TEST_P(TtyUnusableDeviceTest, InitFailsWithTheLibraryMessageAndANote) {
    const UnusableDevice& d = GetParam();
    setenv("OSTRELIO_COM3", d.path.c_str(), 1);
    HalvoInstance link{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(halvo_init(&link), -1);
    const std::string note = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(link.error, "ERROR: halvo_init_custom: Initial COM3 failed.\n");
    EXPECT_EQ(note, "ostrelio: " + d.path + ": " + d.note + "\n");
}

// Made when the cases are listed, in every run of this program, so it is
// removed again at exit.
char regular_file_name[] = "/tmp/ostrelio_not_a_tty_XXXXXX";

void remove_regular_file() { unlink(regular_file_name); }

std::string regular_file() {
    static const bool made = [] {
        const int fd = mkstemp(regular_file_name);
        if (fd < 0) return false;
        close(fd);
        return std::atexit(remove_regular_file) == 0;
    }();
    static_cast<void>(made);
    return regular_file_name;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TtyUnusableDeviceTest,
    ::testing::Values(UnusableDevice{"Missing", "/nonexistent/ttyS2",
                                     "cannot open: No such file or directory"},
                      UnusableDevice{"RegularFile", regular_file(),
                                     "not a serial device: Inappropriate ioctl for device"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device name comes from the environment: its control bytes are shown
// escaped, not sent to the terminal.
TEST_F(TtyUnusableDeviceTest, ControlBytesInTheNameAreShownEscaped) {
    setenv("OSTRELIO_COM3", "/nonexistent/\x1b[2J\x1b]0;x\x07", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(com3_Init(1) & 0xFF, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: /nonexistent/\\x1b[2J\\x1b]0;x\\x07: cannot open: No such file or "
              "directory\n");
}

}  // namespace
}  // namespace pty_test
