// Where the spy writes: a file it must not be tricked into (a link planted
// in a shared directory, another user's file there), a file that cannot
// take the trace (a full device, a FIFO whose reader went away), and a
// FIFO nobody reads. The program goes on in every case; the trace is
// refused or said to be incomplete, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "file_text.h"
#include "record.h"
#include "trace/spy.h"
#include "unprivileged.h"

namespace {

// A directory like /tmp: anyone may create in it, only an entry's owner
// may remove or replace it. Beside it a root-only directory with a file
// that must stay as it is.
class SharedDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(top_.data()), nullptr);
        shared_ = top_ + "/shared";
        secret_dir_ = top_ + "/secret";
        secret_ = secret_dir_ + "/file";
        trace_ = shared_ + "/trace";
        ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(secret_dir_.c_str(), 0700), 0);
        std::ofstream(secret_) << kSecret;
        ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
        ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
        // And one that belongs to the other user.
        theirs_ = top_ + "/theirs";
        ASSERT_EQ(mkdir(theirs_.c_str(), 0755), 0);
        const unprivileged::User user = unprivileged::client_user();
        ASSERT_EQ(chown(theirs_.c_str(), user.uid, user.gid), 0);
    }
    void TearDown() override {
        unsetenv("OSTRELIO_TRACE");
        unlink(trace_.c_str());
        unlink((theirs_ + "/trace").c_str());
        rmdir(theirs_.c_str());
        unlink(secret_.c_str());
        rmdir(secret_dir_.c_str());
        rmdir(shared_.c_str());
        rmdir(top_.c_str());
    }
    // Starts the spy on the trace, capturing what it says.
    std::string start_spy(const std::string& trace) {
        setenv("OSTRELIO_TRACE", trace.c_str(), 1);
        testing::internal::CaptureStderr();
        ostrelio::spy::start("dev");
        ostrelio::spy::flushed("rx", true);
        ostrelio::spy::stop();
        return testing::internal::GetCapturedStderr();
    }
    // Runs body as another user than the test's (nobody under root).
    static void as_other_user(const std::function<int()>& body) {
        const unprivileged::User user = unprivileged::client_user();
        ASSERT_EQ(unprivileged::wait_for(unprivileged::spawn_as(user, body)), 0);
    }

    static constexpr const char* kSecret = "root only\n";
    std::string top_ = "/tmp/spy_shared_XXXXXX";
    std::string shared_;
    std::string secret_dir_;
    std::string secret_;
    std::string trace_;
    std::string theirs_;
};

TEST_F(SharedDirectory, APlantedLinkIsNotFollowed) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    const std::string target = secret_;
    const std::string link = trace_;
    as_other_user([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
    EXPECT_EQ(start_spy(trace_),
              "ostrelio: OSTRELIO_TRACE: cannot open " + trace_ +
                  ": it is a symbolic link that another user may have put there\n");
    EXPECT_EQ(file_text(secret_), kSecret);
}

TEST_F(SharedDirectory, APlantedLinkInAnotherUsersDirectoryIsNotFollowed) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    const std::string target = secret_;
    const std::string link = theirs_ + "/trace";
    as_other_user([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
    EXPECT_EQ(start_spy(link),
              "ostrelio: OSTRELIO_TRACE: cannot open " + link +
                  ": it is a symbolic link that another user may have put there\n");
    EXPECT_EQ(file_text(secret_), kSecret);
}

// halvo-sim --record and OSTRELIO_COM3=sim:record= open their file the
// same way.
TEST_F(SharedDirectory, TheExchangeRecordIsNotOpenedThroughAPlantedLink) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
    const std::string target = secret_;
    const std::string link = trace_;
    as_other_user([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
    sim::RecordFile record;
    std::string error;
    EXPECT_FALSE(record.open(link, &error));
    EXPECT_EQ(error, "cannot open record file " + link +
                         ": it is a symbolic link that another user may have put there");
    EXPECT_EQ(file_text(secret_), kSecret);
}

TEST_F(SharedDirectory, AnotherUsersFileIsRefusedAndLeftAsItWas) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to create as another user";
    const std::string path = trace_;
    as_other_user([&] {
        std::ofstream(path) << "theirs\n";
        return chmod(path.c_str(), 0666);
    });
    EXPECT_EQ(start_spy(trace_),
              "ostrelio: OSTRELIO_TRACE: cannot open " + trace_ +
                  ": it belongs to another user, in a directory anyone can write\n");
    EXPECT_EQ(file_text(trace_), "theirs\n");
}

// What is written to another user's FIFO goes to them.
TEST_F(SharedDirectory, AnotherUsersFifoIsRefused) {
    if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to create as another user";
    const std::string path = trace_;
    as_other_user([&] { return mkfifo(path.c_str(), 0666) == 0 ? 0 : 1; });
    ASSERT_EQ(chmod(trace_.c_str(), 0666), 0);
    const int reader = open(trace_.c_str(), O_RDONLY | O_NONBLOCK);  // theirs, reading
    ASSERT_GE(reader, 0);
    EXPECT_EQ(start_spy(trace_), "ostrelio: OSTRELIO_TRACE: cannot open " + trace_ +
                                     ": it is a FIFO that belongs to another user\n");
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing reached them";
    close(reader);
}

TEST_F(SharedDirectory, TheCallersOwnFileAndLinkAreWritten) {
    const std::string own = shared_ + "/own";
    std::ofstream(own) << "earlier run\n";
    ASSERT_EQ(symlink(own.c_str(), trace_.c_str()), 0);
    EXPECT_EQ(start_spy(trace_), "");
    EXPECT_EQ(file_text(own).rfind("ostrelio-trace 1\n", 0), 0u) << file_text(own);
    unlink(own.c_str());
}

// The spy's writes and its close are checked: a trace that cannot be
// written is said to be incomplete, once, and the program goes on.
TEST(SpyWrites, AFullDeviceIsSaidOnceToHoldAnIncompleteTrace) {
    setenv("OSTRELIO_TRACE", "/dev/full", 1);
    testing::internal::CaptureStderr();
    ostrelio::spy::start("dev");
    for (int i = 0; i < 3; ++i) ostrelio::spy::flushed("rx", true);
    ostrelio::spy::stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: OSTRELIO_TRACE: cannot write /dev/full: No space left on device; the "
              "trace is incomplete\n");
    unsetenv("OSTRELIO_TRACE");
}

class SpyFifo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fifo_ = dir_ + "/trace";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        setenv("OSTRELIO_TRACE", fifo_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("OSTRELIO_TRACE");
        unlink(fifo_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_ = "/tmp/spy_fifo_XXXXXX";
    std::string fifo_;
};

TEST_F(SpyFifo, WithoutAReaderIsRefusedAtOnce) {
    testing::internal::CaptureStderr();
    const auto begin = std::chrono::steady_clock::now();
    ostrelio::spy::start("dev");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_FALSE(ostrelio::spy::g_active);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "ostrelio: OSTRELIO_TRACE: cannot open " + fifo_ + ": it is a FIFO that nobody reads\n");
}

// A reader that never reads does not stop the line: the spy goes on past
// what the pipe and the bounded buffer hold, and says the trace is
// incomplete. Run in a child, so that a spy that blocks fails the test
// instead of hanging it.
TEST_F(SpyFifo, AReaderThatNeverReadsNeverStopsTheLine) {
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t line = fork();
    if (line == 0) {
        dup2(err[1], 2);
        ostrelio::spy::start("dev");
        const unsigned char bytes[16] = {};
        for (int i = 0; i < 100000; ++i) ostrelio::spy::sent(bytes, sizeof bytes, true);
        ostrelio::spy::stop();
        _exit(0);
    }
    close(err[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!(ended = waitpid(line, nullptr, WNOHANG) == line) &&
           std::chrono::steady_clock::now() < end)
        usleep(10000);
    if (!ended) {
        kill(line, SIGKILL);
        waitpid(line, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the spy blocked on the FIFO";
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(said, "ostrelio: OSTRELIO_TRACE: cannot write " + fifo_ +
                        ": its reader is not keeping up (1 MiB unwritten); the trace is "
                        "incomplete\n");
    close(err[0]);
    close(reader);
}

// SIGPIPE at its default would end the test program here.
TEST_F(SpyFifo, AReaderThatGoesAwayIsAnErrorNotASignal) {
    signal(SIGPIPE, SIG_DFL);
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testing::internal::CaptureStderr();
    ostrelio::spy::start("dev");
    ASSERT_TRUE(ostrelio::spy::g_active);
    close(reader);
    ostrelio::spy::flushed("rx", true);
    ostrelio::spy::flushed("tx", true);
    ostrelio::spy::stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: OSTRELIO_TRACE: cannot write " + fifo_ +
                  ": Broken pipe; the trace is incomplete\n");
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending either";
}

}  // namespace
