// The doctor's raw port and the board layer's serial port are one piece of
// code (ostrelio/serial): the same lock with the same grace period, so each
// keeps the other out as it keeps itself out, and the same raw setup, so
// the settings the doctor checks are those the library will use.
#include "raw_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ostrelio.h"
#include "ostrelio_select.h"
#include "serial/port_lock.h"
#include "serial/pty.h"

namespace {

using halvo::diag_core::OpenFailure;
using halvo::diag_core::RawPort;
using std::chrono::milliseconds;

// The lock's grace on a fake clock: every pause moves the time on, and the
// other holder lets go once the time reaches its release.
struct GraceCase {
    const char* name;
    int release_ms;  // -1: never
    int expected_error;
    int expected_wait_ms;
};

void PrintTo(const GraceCase& c, std::ostream* os) { *os << c.name; }

class LockGrace : public ::testing::TestWithParam<GraceCase> {};

TEST_P(LockGrace, IsWaitedForOnAFakeClock) {
    const GraceCase& c = GetParam();
    char path[] = "/tmp/halvo_lock_grace_XXXXXX";
    const int holder = mkstemp(path);
    ASSERT_GE(holder, 0);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    unlink(path);
    ASSERT_GE(fd, 0);
    if (c.release_ms != 0) {
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    std::chrono::steady_clock::time_point now{};
    const auto start = now;
    ostrelio::serial::LockClock clock;
    clock.now = [&now] { return now; };
    clock.pause = [&](milliseconds ms) {
        now += ms;
        if (c.release_ms >= 0 && now - start >= milliseconds(c.release_ms))
            (void)flock(holder, LOCK_UN);
    };
    EXPECT_EQ(ostrelio::serial::lock_within_grace(fd, clock), c.expected_error);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(now - start).count(), c.expected_wait_ms);
    close(fd);
    close(holder);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockGrace,
                         ::testing::Values(GraceCase{"Free", 0, 0, 0},
                                           GraceCase{"LetGoAtOnce", 1, 0, 1},
                                           GraceCase{"LetGoWithinTheGrace", 99, 0, 99},
                                           GraceCase{"LetGoAsTheGraceEnds", 100, 0, 100},
                                           GraceCase{"LetGoJustAfter", 101, EWOULDBLOCK, 100},
                                           GraceCase{"NeverLetsGo", -1, EWOULDBLOCK, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockGraceValue, IsTheOneTheDocsGive) {
    EXPECT_EQ(ostrelio::serial::kLockGrace, milliseconds(100));
}

// A pseudo-terminal pair; the board's COM3 chosen to be its slave.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        ASSERT_TRUE(oline_select(slave_.c_str()));
    }
    void TearDown() override {
        com3_Close();
        oline_select(nullptr);
        if (master_ >= 0) close(master_);
    }

    std::unique_ptr<RawPort> doctor_opens(OpenFailure* failure, std::string* message) const {
        return RawPort::open(slave_, failure, message);
    }

    // The settings of the line, as a second descriptor sees them.
    termios line_settings() const {
        termios t{};
        const int fd = open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        return t;
    }

    // Another program's settings: 9600 baud, mark parity, no input checks,
    // parity errors marked in the data, breaks as signals, a hang-up at
    // close.
    void leave_line_dirty() const {
        const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_cflag |= CMSPAR | PARENB | PARODD | CSTOPB | HUPCL;
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | IGNBRK);
        t.c_iflag |= PARMRK | BRKINT | ISTRIP | ICRNL;
        t.c_lflag |= ICANON | ECHO;
        t.c_cc[VMIN] = 1;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);
    }

    int master_ = -1;
    std::string slave_;
};

// Who holds the port first, who wants it next, and for how long the first
// keeps it: a moment (well within the grace) is waited for, a holder that
// keeps it refuses the other with its own message.
enum class Side { kDoctor, kBoard };
struct LockCase {
    const char* name;
    Side holder;
    Side opener;
    bool let_go_soon;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class OneLock : public PtyPort, public ::testing::WithParamInterface<LockCase> {};

TEST_P(OneLock, TheDoctorAndTheBoardKeepEachOtherOutAlike) {
    const LockCase& c = GetParam();
    OpenFailure failure = OpenFailure::kOther;
    std::string message;
    std::unique_ptr<RawPort> held;
    if (c.holder == Side::kDoctor) {
        held = doctor_opens(&failure, &message);
        ASSERT_TRUE(held) << message;
    } else {
        ASSERT_TRUE(com3_Init(1));
    }
    std::thread letting_go;
    if (c.let_go_soon) {
        letting_go = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(10));
            if (c.holder == Side::kDoctor) held.reset();
            else com3_Close();
        });
    }
    if (c.opener == Side::kDoctor) {
        const auto opened = doctor_opens(&failure, &message);
        if (c.let_go_soon) {
            EXPECT_TRUE(opened) << message;
            EXPECT_EQ(failure, OpenFailure::kNone);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(failure, OpenFailure::kBusy);
            EXPECT_EQ(message, "its lock is held by another process");
        }
    } else {
        testing::internal::CaptureStderr();
        const bool opened = com3_Init(1) & 0xFF;
        const std::string note = testing::internal::GetCapturedStderr();
        if (c.let_go_soon) {
            EXPECT_TRUE(opened) << note;
            EXPECT_EQ(note, "");
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(note, "ostrelio: " + slave_ +
                                ": in use by another process: Resource temporarily unavailable\n");
        }
    }
    if (letting_go.joinable()) letting_go.join();
}

INSTANTIATE_TEST_SUITE_P(
    Sides, OneLock,
    ::testing::Values(LockCase{"DoctorThenBoardForAMoment", Side::kDoctor, Side::kBoard, true},
                      LockCase{"DoctorThenBoardThroughout", Side::kDoctor, Side::kBoard, false},
                      LockCase{"BoardThenDoctorForAMoment", Side::kBoard, Side::kDoctor, true},
                      LockCase{"BoardThenDoctorThroughout", Side::kBoard, Side::kDoctor, false},
                      LockCase{"DoctorThenDoctorForAMoment", Side::kDoctor, Side::kDoctor, true},
                      LockCase{"DoctorThenDoctorThroughout", Side::kDoctor, Side::kDoctor, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The doctor hands the port to the library for the robot's checks and
// takes it back to put the settings back: not while the library holds it.
TEST_F(PtyPort, TheDoctorTakesThePortBackOnlyOnceTheBoardLetsGo) {
    OpenFailure failure = OpenFailure::kOther;
    std::string message;
    const auto raw = doctor_opens(&failure, &message);
    ASSERT_TRUE(raw) << message;
    EXPECT_FALSE(com3_Init(1) & 0xFF) << "the doctor holds the port";
    raw->let_go();
    ASSERT_TRUE(com3_Init(1) & 0xFF);
    EXPECT_FALSE(raw->take_back());
    com3_Close();
    EXPECT_TRUE(raw->take_back());
    EXPECT_FALSE(com3_Init(1) & 0xFF) << "the doctor holds the port again";
}

// One pty check for the board layer's TIOCEXCL choice, the doctor's
// settings note, its advice on access and its search for a holder.
TEST_F(PtyPort, ThePtyCheckKnowsAPtyByItsNumber) {
    struct stat st {};
    ASSERT_EQ(stat(slave_.c_str(), &st), 0);
    EXPECT_EQ(std::to_string(ostrelio::serial::pty_number(st)),
              slave_.substr(slave_.rfind('/') + 1));
    const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ostrelio::serial::is_pseudo_terminal(fd));
    close(fd);
}

struct NotAPty {
    const char* name;
    const char* path;
};

void PrintTo(const NotAPty& c, std::ostream* os) { *os << c.name; }

class PtyCheck : public ::testing::TestWithParam<NotAPty> {};

TEST_P(PtyCheck, RefusesWhatIsNoPty) {
    struct stat st {};
    ASSERT_EQ(stat(GetParam().path, &st), 0);
    EXPECT_EQ(ostrelio::serial::pty_number(st), -1);
    const int fd = open(GetParam().path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ostrelio::serial::is_pseudo_terminal(fd));
    close(fd);
}

// The pty multiplexer is a character device of major 5, a plain file or a
// folder has no device number at all.
INSTANTIATE_TEST_SUITE_P(Files, PtyCheck,
                         ::testing::Values(NotAPty{"TheNullDevice", "/dev/null"},
                                           NotAPty{"ThePtyMultiplexer", "/dev/ptmx"},
                                           NotAPty{"APlainFile", "/etc/passwd"},
                                           NotAPty{"AFolder", "/dev/pts"}),
                         [](const auto& info) { return std::string(info.param.name); });

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string flags_text(const termios& t) {
    char text[128];
    std::snprintf(text, sizeof text, "iflag %#o oflag %#o cflag %#o lflag %#o speed %u/%u",
                  t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t), cfgetospeed(&t));
    return text;
}

// From the same dirty line, the doctor's settings check and the library's
// open at 115200 8E1 leave the same termios, to the last flag.
TEST_F(PtyPort, TheDoctorChecksTheLineTheBoardSets) {
    leave_line_dirty();
    OpenFailure failure = OpenFailure::kOther;
    std::string message;
    auto raw = doctor_opens(&failure, &message);
    ASSERT_TRUE(raw) << message;
    std::string problem;
    std::string note;
    ASSERT_TRUE(raw->set_robot_line(&problem, &note)) << problem;
    EXPECT_EQ(note, "a pseudo-terminal carries no parity bit");
    const termios doctors = line_settings();
    ASSERT_TRUE(raw->restore());
    raw.reset();

    ASSERT_TRUE(com3_Init(1) && com3_SetBaud(1) && com3_SetFormat(8, 1, 2));
    const termios boards = line_settings();
    EXPECT_TRUE(same_settings(doctors, boards))
        << "doctor: " << flags_text(doctors) << "\nboard:  " << flags_text(boards);
    EXPECT_EQ(cfgetospeed(&boards), static_cast<speed_t>(B115200));
}

// The settings the doctor found are the ones it puts back.
TEST_F(PtyPort, TheDoctorPutsBackTheSettingsItFound) {
    leave_line_dirty();
    const termios before = line_settings();
    OpenFailure failure = OpenFailure::kOther;
    std::string message;
    const auto raw = doctor_opens(&failure, &message);
    ASSERT_TRUE(raw) << message;
    std::string problem;
    std::string note;
    ASSERT_TRUE(raw->set_robot_line(&problem, &note)) << problem;
    ASSERT_FALSE(same_settings(line_settings(), before));
    ASSERT_TRUE(raw->restore());
    EXPECT_TRUE(same_settings(line_settings(), before)) << flags_text(line_settings());
}

}  // namespace
