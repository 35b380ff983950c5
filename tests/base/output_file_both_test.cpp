// What base::OutputFile does the same on POSIX and on Windows (this test
// also runs under wine): a file written, emptied or appended to, a file
// that must be new, and a trace being replayed (held by another opening
// of it) refused with the file left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "file_text.h"
#include "output_file.h"

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// A replay's hold on its trace: a shared lock on POSIX, an opening that
// lets nobody write on Windows (as ostrelio's trace reader takes them).
class ReplayHold {
public:
    explicit ReplayHold(const std::string& path) {
#ifdef _WIN32
        _sopen_s(&fd_, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0);
#else
        fd_ = open(path.c_str(), O_RDONLY);
        if (fd_ >= 0 && flock(fd_, LOCK_SH) != 0) fd_ = -1;
#endif
    }
    ~ReplayHold() {
#ifdef _WIN32
        if (fd_ >= 0) _close(fd_);
#else
        if (fd_ >= 0) close(fd_);
#endif
    }
    ReplayHold(const ReplayHold&) = delete;
    ReplayHold& operator=(const ReplayHold&) = delete;
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class OutputFileBoth : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this test's own: the suites of every build run these
        // cases at once, so a name is taken only by the call that made it.
        std::random_device random;
        std::filesystem::path base;
        do {
            base = std::filesystem::temp_directory_path() /
                   ("output_file_" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(base));
        dir_ = base.string();
        path_ = (base / "out.txt").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // "" when path was opened with options and text written; the reason
    // when refused.
    static std::string write(const std::string& path, const base::OutputOptions& options,
                             const std::string& text) {
        base::OutputFile file;
        std::string reason;
        if (!file.open(path, options, &reason)) return reason;
        EXPECT_TRUE(file.write(text)) << file.error();
        EXPECT_TRUE(file.close()) << file.error();
        return "";
    }

    std::string dir_;
    std::string path_;
};

#ifdef _WIN32
constexpr const char* kNewline = "\r\n";  // text mode, as the files always were there
#else
constexpr const char* kNewline = "\n";
#endif

TEST_F(OutputFileBoth, EmptiesThenAppends) {
    base::OutputOptions append;
    append.append = true;
    EXPECT_EQ(write(path_, {}, "one\n"), "");
    EXPECT_EQ(write(path_, append, "two\n"), "");
    EXPECT_EQ(file_text(path_), std::string("one") + kNewline + "two" + kNewline);
    EXPECT_EQ(write(path_, {}, "three\n"), "");
    EXPECT_EQ(file_text(path_), std::string("three") + kNewline);
}

TEST_F(OutputFileBoth, ANewFileOnlyLeavesAnOldOneAlone) {
    base::OutputOptions fresh;
    fresh.create_new = true;
    EXPECT_EQ(write(path_, fresh, "new\n"), "");
    EXPECT_EQ(write(path_, fresh, "again\n"), "File exists");
    EXPECT_EQ(file_text(path_), std::string("new") + kNewline);
}

TEST_F(OutputFileBoth, AMissingFolderIsSaidSo) {
    EXPECT_EQ(write(dir_ + "/missing/out.txt", {}, "x"), "No such file or directory");
}

// Another process's replay, or this one's named by identity: either way
// the trace stays as it was.
TEST_F(OutputFileBoth, ATraceBeingReplayedIsRefused) {
    EXPECT_EQ(write(path_, {}, "recorded\n"), "");
    const std::string recorded = file_text(path_);
    const ReplayHold replay(path_);
    ASSERT_TRUE(replay.held());
    for (const bool append : {false, true}) {
        base::OutputOptions options;
        options.append = append;
        EXPECT_EQ(write(path_, options, "over\n"),
                  "another process is reading it (a trace being replayed); write to another file");
        options.not_this = base::file_id(replay.fd());
        options.not_this_reason = "it is the trace being replayed";
        EXPECT_EQ(write(path_, options, "over\n"), "it is the trace being replayed");
    }
    EXPECT_EQ(file_text(path_), recorded);
}

}  // namespace
