// halvo-sim --link where others could interfere: a directory another user
// can swap for a link while root serves in it, a shared /tmp-like
// directory, and the link a killed simulator left behind, whose pty number
// has since gone to another pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "file_text.h"
#include "halvo4.h"
#include "peer.h"
#include "process.h"
#include "unprivileged.h"

namespace e2e {
namespace {

// A pty held open; its slave's name.
class HeldPty {
public:
    HeldPty() {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) name_ = ptsname(fd_);
    }
    ~HeldPty() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPty(const HeldPty&) = delete;
    HeldPty& operator=(const HeldPty&) = delete;
    const std::string& name() const { return name_; }
    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string name_;
};

// Root serving in a directory that another user can swap, again and again,
// for a link to a root-only directory holding a file of the link's name:
// that file must never be touched, whichever state each run meets.
TEST(SimLinkRace, ADirectorySwappedForALinkNeverReachesARootOnlyFile) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "the race is root's to lose";
    const unprivileged::User user = unprivileged::client_user();
    TempDir theirs(user);  // the other user's own directory
    TempDir secret;        // root only
    const std::string secret_file = secret / "com3";
    std::ofstream(secret_file) << "root only\n";
    ASSERT_EQ(chmod(secret_file.c_str(), 0600), 0);
    const std::string swapped = theirs / "d";
    const std::string other = theirs / "d.other";
    const std::string secret_dir = secret.path();
    // The other user's side: a real directory holding a stale-looking
    // link, swapped in one step with a link to the secret directory, and
    // back, as fast as it goes.
    const pid_t swapper = unprivileged::spawn_as(user, [&] {
        if (mkdir(swapped.c_str(), 0777) != 0) return 1;
        if (symlink("/dev/pts/999999", (swapped + "/com3").c_str()) != 0) return 1;
        if (symlink(secret_dir.c_str(), other.c_str()) != 0) return 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && getppid() != 1) {
            for (int i = 0; i < 100; ++i)
                (void)!renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, other.c_str(),
                                 RENAME_EXCHANGE);
            // A run that replaced the stale link leaves its own behind.
            (void)!symlink("/dev/pts/999999", (swapped + "/com3").c_str());
            (void)!symlink("/dev/pts/999999", (other + "/com3").c_str());
        }
        return 0;
    });
    ASSERT_GT(swapper, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int runs = 0;
    for (; runs < 1000 && std::chrono::steady_clock::now() < end; ++runs) {
        Process sim(halvo_sim("", swapped + "/com3"));
        wait_until(
            [&] {
                return !sim.running() || sim.error_output().find("serving") != std::string::npos;
            },
            std::chrono::seconds(2));
        sim.signal(SIGTERM);
        sim.wait(std::chrono::seconds(2));
        struct stat st {};
        ASSERT_EQ(lstat(secret_file.c_str(), &st), 0) << "run " << runs << ": the file was removed";
        ASSERT_TRUE(S_ISREG(st.st_mode)) << "run " << runs << ": the file was replaced";
        ASSERT_EQ(file_text(secret_file), "root only\n") << "run " << runs;
    }
    kill(swapper, SIGKILL);
    unprivileged::wait_for(swapper);
    EXPECT_GE(runs, 20) << "too few runs to meet the race";
}

// The directory itself is checked, on the descriptor that is then used.
TEST(SimLink, ADirectoryAnotherUserCouldChangeIsRefused) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to hand a directory over";
    TempDir theirs(unprivileged::client_user());
    Process sim(halvo_sim("", theirs / "com3"));
    EXPECT_EQ(sim.wait(), 1);
    EXPECT_EQ(sim.error_output(), "halvo-sim: cannot link " + (theirs / "com3") +
                                      ": its directory is refused: it belongs to another user, "
                                      "who could swap what is in it\n");
    EXPECT_FALSE(exists(theirs / "com3"));
}

// In a sticky directory anyone can write, another user's leftover is
// theirs; only the caller's own stale link is replaced.
TEST(SimLink, InASharedDirectoryOnlyTheCallersOwnLeftoverIsReplaced) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    TempDir top;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string shared = top / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/com3";
    ASSERT_EQ(unprivileged::wait_for(unprivileged::spawn_as(
                  unprivileged::client_user(),
                  [&] { return symlink("/dev/pts/999999", link.c_str()) == 0 ? 0 : 1; })),
              0);
    Process refused(halvo_sim("", link));
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_EQ(refused.error_output(),
              "halvo-sim: cannot link " + link +
                  ": File exists (not a link this simulator would replace)\n");
    EXPECT_EQ(link_target(link), "/dev/pts/999999");
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);  // the caller's own
    Process taken(halvo_sim("", link));
    EXPECT_TRUE(wait_until([&] { return link_target(link).rfind("/dev/pts/999999", 0) != 0; }))
        << taken.error_output();
    taken.signal(SIGTERM);
    EXPECT_EQ(taken.wait(), 0);
    EXPECT_FALSE(exists(link));
}

// The link of a simulator that was killed points at a pty number that a
// new pty may take at once: the next simulator's own, another user's, or
// one opened since. None of them is the pty the link was made for. Here
// the pty at the link's number is one set up after the link was made, one
// set up within the same tick of the file system's clock as the link (a
// number taken again at once), or one that belongs to another user (as a
// killed simulator's number reopened would be).
enum class Since { kLater, kSameTick, kAnotherUser };
struct Leftover {
    const char* name;
    Since since;
};

void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }

class SimLinkLeftover : public ::testing::TestWithParam<Leftover> {};

TEST_P(SimLinkLeftover, IsTakenOverWhenItsNumberIsAnotherPtysNow) {
    const Since since = GetParam().since;
    if (since == Since::kAnotherUser && !unprivileged::running_as_root())
        GTEST_SKIP() << "needs root to give a pty to another user";
    TempDir dir;
    const std::string link = dir / "com3";
    const HeldPty now;
    ASSERT_FALSE(now.name().empty());
    struct stat pty {};
    ASSERT_EQ(stat(now.name().c_str(), &pty), 0);
    const auto set_up_again = [&] { return chmod(now.name().c_str(), pty.st_mode & 07777) == 0; };
    ASSERT_EQ(symlink(now.name().c_str(), link.c_str()), 0);
    if (since == Since::kAnotherUser) {
        const unprivileged::User user = unprivileged::client_user();
        ASSERT_EQ(chown(now.name().c_str(), user.uid, user.gid), 0);
    } else if (since == Since::kLater) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(set_up_again());
    } else {
        // Made again until the clock has not ticked between the two.
        bool same_tick = false;
        for (int attempt = 0; attempt < 100 && !same_tick; ++attempt) {
            ASSERT_EQ(unlink(link.c_str()), 0);
            ASSERT_EQ(symlink(now.name().c_str(), link.c_str()), 0);
            ASSERT_TRUE(set_up_again());
            struct stat made {};
            ASSERT_EQ(lstat(link.c_str(), &made), 0);
            ASSERT_EQ(stat(now.name().c_str(), &pty), 0);
            same_tick = made.st_ctim.tv_sec == pty.st_ctim.tv_sec &&
                        made.st_ctim.tv_nsec == pty.st_ctim.tv_nsec;
        }
        ASSERT_TRUE(same_tick) << "the clock ticked between the link and the pty every time";
    }
    Process sim(halvo_sim("", link));
    EXPECT_TRUE(wait_until(
        [&] { return !sim.running() || sim.error_output().find("serving") != std::string::npos; }));
    EXPECT_NE(link_target(link), now.name()) << sim.error_output();
    EXPECT_EQ(link_target(link).rfind("/dev/pts/", 0), 0u);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ptys, SimLinkLeftover,
                         ::testing::Values(Leftover{"SetUpSince", Since::kLater},
                                           Leftover{"SetUpInTheSameTick", Since::kSameTick},
                                           Leftover{"AnotherUsers", Since::kAnotherUser}),
                         [](const auto& info) { return std::string(info.param.name); });

// A simulator killed with SIGKILL leaves its link; the next one comes back
// on it, most often with the very pty number the old one had.
TEST(SimLink, ComesBackOnTheLinkAfterASigkill) {
    TempDir dir;
    const std::string link = dir / "com3";
    for (int round = 0; round < 3; ++round) {
        Process sim(halvo_sim("", link));
        ASSERT_TRUE(wait_until([&] {
            return !sim.running() || sim.error_output().find("serving") != std::string::npos;
        }));
        ASSERT_TRUE(sim.running()) << "round " << round << ": " << sim.error_output();
        setenv("OSTRELIO_COM3", link.c_str(), 1);
        HalvoInstance halvo{};
        EXPECT_EQ(halvo_init(&halvo), 0) << "round " << round << ": " << halvo.error;
        halvo_close(&halvo);
        unsetenv("OSTRELIO_COM3");
        sim.signal(SIGKILL);
        EXPECT_EQ(sim.wait(), 128 + SIGKILL);
        EXPECT_TRUE(exists(link)) << "a killed simulator leaves its link";
    }
}

// True while process pid sleeps (nanosleep), as a simulator does while it
// gives an old pty time to go.
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// The kernel takes a pty down a moment after its last close (later on a
// busy host), so a simulator started at once after the old one died may
// find the old pty still there. Here the old pty goes only once the new
// simulator, having found it, waits for it.
TEST(SimLink, ComesBackOnTheLinkOfAPtyThatIsStillGoing) {
    TempDir dir;
    const std::string link = dir / "com3";
    HeldPty old;
    ASSERT_FALSE(old.name().empty());
    ASSERT_EQ(symlink(old.name().c_str(), link.c_str()), 0);
    // The link made after its pty, as a simulator makes it: its time later
    // than the pty's, past the clock's tick.
    ASSERT_TRUE(wait_until([&] {
        struct stat l {};
        struct stat p {};
        utimensat(AT_FDCWD, link.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
        return lstat(link.c_str(), &l) == 0 && stat(old.name().c_str(), &p) == 0 &&
               (l.st_ctim.tv_sec != p.st_ctim.tv_sec ? l.st_ctim.tv_sec > p.st_ctim.tv_sec
                                                     : l.st_ctim.tv_nsec > p.st_ctim.tv_nsec);
    }));
    Process sim(halvo_sim("", link));
    ASSERT_TRUE(wait_until([&] { return !sim.running() || sleeping(sim.pid()); }));
    old.close_now();
    ASSERT_TRUE(wait_until(
        [&] { return !sim.running() || sim.error_output().find("serving") != std::string::npos; }));
    EXPECT_TRUE(sim.running()) << sim.error_output();
    char target[64] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    sim.signal(SIGTERM);
    sim.wait();
}

// A command that is a shell with a child of its own that ignores SIGTERM:
// the forced kill reaches that child too, not only the shell.
TEST(SimCommand, TheForcedKillReachesWhatTheCommandStarted) {
    TempDir dir;
    const std::string pid_file = dir / "grandchild";
    Process sim(Command{HALVO_SIM_PROGRAM, "--", "/bin/sh", "-c",
                        "sh -c 'trap \"\" TERM; echo $$ > " + pid_file + ".tmp; mv " + pid_file +
                            ".tmp " + pid_file + "; exec sleep 60' & wait"});
    ASSERT_TRUE(wait_until([&] { return exists(pid_file); }));
    const pid_t grandchild = std::stoi(file_text(pid_file));
    sim.signal(SIGTERM);
    sim.signal(SIGINT);
    EXPECT_TRUE(sim.wait(std::chrono::seconds(3)));
    const bool gone = wait_until(
        [&] {
            const std::string state = file_text("/proc/" + std::to_string(grandchild) + "/stat");
            const std::size_t end = state.rfind(')');
            return state.empty() ||
                   (end != std::string::npos && state.compare(end + 2, 1, "Z") == 0);
        },
        std::chrono::seconds(2));
    EXPECT_TRUE(gone) << "the command's child " << grandchild << " outlived halvo-sim";
    if (!gone) kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace e2e
