// The one way the project creates the files it writes, tried as another
// user on the machine would attack it: links planted anywhere on the way to
// the file, FIFOs and files of theirs, a reader that never reads, and a
// file another process is replaying. The victim is the test (root in CI);
// the attacker is nobody, planting in a sticky directory like /tmp.
#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "file_text.h"
#include "unprivileged.h"

namespace {

constexpr const char* kSecret = "root only\n";
constexpr const char* kLinkPlanted = "a symbolic link that another user may have put there";

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Runs body in a child and gives it ms to end: a test of a write that could
// block fails instead of hanging the suite. The child's status, or -1 when
// it had to be killed.
int finishes_within(int ms, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body as the other user (nobody under root).
void as_other_user(const std::function<int()>& body) {
    const unprivileged::User user = unprivileged::client_user();
    ASSERT_EQ(unprivileged::wait_for(unprivileged::spawn_as(user, body)), 0);
}

void plant_link(const std::string& target, const std::string& link) {
    as_other_user([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
}

// top (0755, the test's): shared (01777, like /tmp), secret (0700, a
// root-only file in it), theirs (the other user's own directory).
class Planted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(top_.data()), nullptr);
        ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
        shared_ = top_ + "/shared";
        secret_dir_ = top_ + "/secret";
        secret_ = secret_dir_ + "/file";
        theirs_ = top_ + "/theirs";
        ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(secret_dir_.c_str(), 0700), 0);
        std::ofstream(secret_) << kSecret;
        ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(theirs_.c_str(), 0755), 0);
        const unprivileged::User user = unprivileged::client_user();
        ASSERT_EQ(chown(theirs_.c_str(), user.uid, user.gid), 0);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + top_).c_str()), 0); }
    // Opens path to be emptied and written; the reason when refused, "" when opened.
    static std::string open_refused(const std::string& path, base::OutputOptions options = {}) {
        base::OutputFile file;
        std::string reason;
        if (!file.open(path, options, &reason)) return reason;
        EXPECT_TRUE(file.write("written\n"));
        EXPECT_TRUE(file.close());
        return "";
    }

    std::string top_ = "/tmp/output_file_XXXXXX";
    std::string shared_;
    std::string secret_dir_;
    std::string secret_;
    std::string theirs_;
};

// A link another user could have put on the way to the file, in any
// component, is refused: the root-only file stays as it was and nothing
// new appears beside it.
struct LinkCase {
    const char* name;
    // Plants, returns the path to open and the link it must be refused at.
    // Gets the shared, the other user's and the root-only directory.
    std::function<std::pair<std::string, std::string>(const std::string&, const std::string&,
                                                      const std::string&)>
        plant;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class PlantedLink : public Planted, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLink, IsRefusedAndNothingIsWrittenBehindIt) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    const auto [path, link] = GetParam().plant(shared_, theirs_, secret_dir_);
    EXPECT_EQ(open_refused(path), "it goes through " + link + ", " + kLinkPlanted);
    EXPECT_EQ(file_text(secret_), kSecret);
    EXPECT_FALSE(exists(secret_dir_ + "/new"));
    base::OutputOptions append;
    append.append = true;
    EXPECT_EQ(open_refused(path, append), "it goes through " + link + ", " + kLinkPlanted);
    EXPECT_EQ(file_text(secret_), kSecret);
}

INSTANTIATE_TEST_SUITE_P(
    Components, PlantedLink,
    ::testing::Values(
        // OSTRELIO_TRACE=/tmp/a/sub/trace with sub -> the root-only folder.
        LinkCase{"ParentInASharedDirectory",
                 [](const std::string& shared, const std::string&, const std::string& secret) {
                     plant_link(secret, shared + "/sub");
                     return std::make_pair(shared + "/sub/file", shared + "/sub");
                 }},
        LinkCase{"ParentMakesANewFile",
                 [](const std::string& shared, const std::string&, const std::string& secret) {
                     plant_link(secret, shared + "/sub");
                     return std::make_pair(shared + "/sub/new", shared + "/sub");
                 }},
        LinkCase{"ParentInTheirOwnDirectory",
                 [](const std::string&, const std::string& theirs, const std::string& secret) {
                     plant_link(secret, theirs + "/sub");
                     return std::make_pair(theirs + "/sub/file", theirs + "/sub");
                 }},
        LinkCase{"GrandparentWithRealFoldersBelow",
                 [](const std::string& shared, const std::string&, const std::string& secret) {
                     plant_link(secret + "/..", shared + "/sub");
                     return std::make_pair(shared + "/sub/secret/new", shared + "/sub");
                 }},
        // The caller's own link is followed, but what it leads through is
        // checked in turn.
        LinkCase{"BehindTheCallersOwnLink",
                 [](const std::string& shared, const std::string&, const std::string& secret) {
                     plant_link(secret, shared + "/sub");
                     const std::string own = shared + "/../own";
                     EXPECT_EQ(symlink((shared + "/sub").c_str(), own.c_str()), 0);
                     return std::make_pair(own + "/file", shared + "/sub");
                 }},
        LinkCase{"ARelativeTarget",
                 [](const std::string& shared, const std::string&, const std::string&) {
                     plant_link("../secret", shared + "/sub");
                     return std::make_pair(shared + "/sub/file", shared + "/sub");
                 }},
        LinkCase{"ADotOnTheWay",
                 [](const std::string& shared, const std::string&, const std::string& secret) {
                     plant_link(secret, shared + "/sub");
                     return std::make_pair(shared + "/./sub/./file", shared + "/sub");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A path relative to the working folder is walked from there, with the
// same checks (in a child: the working folder is the process's).
TEST_F(Planted, ARelativePathIsWalkedTheSameWay) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    plant_link(secret_dir_, shared_ + "/sub");
    const std::string shared = shared_;
    const int status = finishes_within(10000, [&] {
        if (chdir(shared.c_str()) != 0) return 10;
        const std::string said = "it goes through sub, " + std::string(kLinkPlanted);
        if (open_refused("sub/file") != said || open_refused("./sub/new") != said) return 11;
        return open_refused("own") == "" ? 0 : 12;
    });
    EXPECT_EQ(status, 0) << "11: not refused as it should be; 12: own file not written";
    EXPECT_EQ(file_text(secret_), kSecret);
    EXPECT_EQ(file_text(shared_ + "/own"), "written\n");
}

// Links that nobody else could have put there are followed as before: the
// caller's in its own directory, and the caller's in a sticky one (only
// their owner may replace them there).
struct OwnLinkCase {
    const char* name;
    bool in_shared;
};

class OwnLink : public Planted, public ::testing::WithParamInterface<OwnLinkCase> {};

TEST_P(OwnLink, IsFollowed) {
    const std::string dir = GetParam().in_shared ? shared_ : top_;
    ASSERT_EQ(symlink(secret_dir_.c_str(), (dir + "/mine").c_str()), 0);
    EXPECT_EQ(open_refused(dir + "/mine/new"), "");
    EXPECT_EQ(file_text(secret_dir_ + "/new"), "written\n");
}

INSTANTIATE_TEST_SUITE_P(Places, OwnLink,
                         ::testing::Values(OwnLinkCase{"InItsOwnDirectory", false},
                                           OwnLinkCase{"InAStickyDirectory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Planted, ATrailingSlashNamesADirectory) {
    EXPECT_EQ(open_refused(shared_ + "/"), "Is a directory");
    EXPECT_EQ(open_refused(secret_dir_ + "/."), "Is a directory");
}

TEST_F(Planted, AMissingFolderIsSaidSo) {
    EXPECT_EQ(open_refused(top_ + "/missing/file"), "No such file or directory");
    EXPECT_EQ(open_refused(secret_ + "/file"), "Not a directory");
}

TEST_F(Planted, ALoopOfTheCallersOwnLinksEnds) {
    ASSERT_EQ(symlink((top_ + "/b").c_str(), (top_ + "/a").c_str()), 0);
    ASSERT_EQ(symlink((top_ + "/a").c_str(), (top_ + "/b").c_str()), 0);
    EXPECT_EQ(open_refused(top_ + "/a/file"), "Too many levels of symbolic links");
}

// Writes to another user's FIFO would go to them; a device or FIFO of the
// caller's own or root's (/dev/null, a FIFO the user made) is fine.
TEST_F(Planted, AnotherUsersFifoIsRefused) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to create as another user";
    const std::string fifo = shared_ + "/fifo";
    as_other_user(
        [&] { return mkfifo(fifo.c_str(), 0666) == 0 && chmod(fifo.c_str(), 0666) == 0 ? 0 : 1; });
    // Their reader is there: the open alone would succeed.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(open_refused(fifo), "it is a FIFO that belongs to another user");
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing reached their reader";
    close(reader);
}

TEST_F(Planted, RootsDevicesAreWritten) { EXPECT_EQ(open_refused("/dev/null"), ""); }

// A reader that never reads: the writes go on without waiting, into a
// bounded buffer; past it a write fails, and the close does not wait long.
TEST_F(Planted, AFifoNobodyEmptiesNeverBlocksTheWriter) {
    const std::string fifo = top_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int status = finishes_within(20000, [&] {
        base::OutputFile file;
        std::string reason;
        if (!file.open(fifo, {}, &reason)) return 10;
        const std::string line(1000, 'x');
        std::size_t written = 0;
        while (file.write(line)) {
            written += line.size();
            if (written > 64 * base::kMaxUnwritten) return 11;  // never refused
        }
        if (file.error() != "its reader is not keeping up (1 MiB unwritten)") return 12;
        if (written < base::kMaxUnwritten) return 13;
        file.close();
        return 0;
    });
    EXPECT_EQ(status, 0) << "-1: blocked; 10: not opened; 11: never full; 12: other reason; "
                            "13: buffer smaller than promised";
    close(reader);
}

// A reader that reads slowly gets everything, through the buffer and the close.
TEST_F(Planted, AFifoReadLateGetsEveryByte) {
    const std::string fifo = top_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::size_t total = 300000;  // more than the pipe holds
    const pid_t writer = fork();
    if (writer == 0) {
        base::OutputFile file;
        std::string reason;
        if (!file.open(fifo, {}, &reason)) _exit(10);
        if (!file.write(std::string(total, 'y'))) _exit(11);
        _exit(file.close() ? 0 : 12);
    }
    usleep(100000);  // the writer has filled the pipe and buffered the rest
    std::size_t got = 0;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n == 0 && got > 0) break;
        else usleep(1000);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, total);
    close(reader);
}

// A replay in another process holds its trace with a shared lock; writing
// over it is refused, and the trace stays as it was.
TEST_F(Planted, AFileAnotherProcessReplaysIsRefused) {
    const std::string trace = top_ + "/trace";
    std::ofstream(trace) << "recorded\n";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t replay = fork();
    if (replay == 0) {
        const int fd = open(trace.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(open_refused(trace),
              "another process is reading it (a trace being replayed); write to another file");
    base::OutputOptions append;
    append.append = true;
    EXPECT_NE(open_refused(trace, append), "");
    EXPECT_EQ(file_text(trace), "recorded\n");
    kill(replay, SIGKILL);
    waitpid(replay, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(open_refused(trace), "") << "free again once the replay ended";
}

// A new file only: what is there already is left alone.
TEST_F(Planted, ANewFileIsNeverAnOldOne) {
    base::OutputOptions fresh;
    fresh.create_new = true;
    EXPECT_EQ(open_refused(secret_, fresh), "File exists");
    EXPECT_EQ(file_text(secret_), kSecret);
    EXPECT_EQ(open_refused(secret_dir_ + "/new", fresh), "");
    ASSERT_EQ(symlink((secret_dir_ + "/gone").c_str(), (top_ + "/dangling").c_str()), 0);
    EXPECT_EQ(open_refused(top_ + "/dangling", fresh), "File exists");
    EXPECT_FALSE(exists(secret_dir_ + "/gone"));
}

// Each file is created for its owner's eyes only when asked.
TEST_F(Planted, APrivateFileIsTheOwnersOnly) {
    base::OutputOptions own;
    own.private_to_owner = true;
    EXPECT_EQ(open_refused(top_ + "/private", own), "");
    struct stat st {};
    ASSERT_EQ(stat((top_ + "/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
