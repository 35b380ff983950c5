// Every file the programs write, reached through a folder that another
// user turned into a link: the line trace, halvo-sim's record, the
// in-process robot's record, halvo move's CSV and halvo teach's pose file.
// The test is the victim (root in CI); nobody plants the link in a sticky
// directory of the test's own. None of them may write behind the link,
// neither over the root-only file there nor a new one beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "run_program.h"
#include "unprivileged.h"

namespace {

constexpr const char* kSecret = "root only\n";

struct Writer {
    const char* name;
    // The program, its arguments and environment, writing to path.
    std::string program;
    std::vector<std::string> (*args)(const std::string& path, const std::string& pose);
    std::vector<std::pair<std::string, std::string>> (*env)(const std::string& path);
    const char* said_before;  // what the message says ahead of the path
    const char* said_after;   // and right after it
    int status;
};

std::vector<std::pair<std::string, std::string>> on_sim(const std::string&) {
    return {{"OSTRELIO_COM3", "sim"}};
}

const Writer kWriters[] = {
    {"Trace", HALVO_PATH,
     [](const std::string&, const std::string&) { return std::vector<std::string>{"ack"}; },
     [](const std::string& path) {
         return std::vector<std::pair<std::string, std::string>>{{"OSTRELIO_COM3", "sim"},
                                                                 {"OSTRELIO_TRACE", path}};
     },
     "ostrelio: OSTRELIO_TRACE: cannot open ", "", 0},
    {"HalvoSimRecord", HALVO_SIM_PATH,
     [](const std::string& path, const std::string&) {
         return std::vector<std::string>{"--record", path, "--", "/bin/true"};
     },
     on_sim, "halvo-sim: cannot open record file ", "", 1},
    {"InProcessRecord", HALVO_PATH,
     [](const std::string&, const std::string&) { return std::vector<std::string>{"ack"}; },
     [](const std::string& path) {
         return std::vector<std::pair<std::string, std::string>>{
             {"OSTRELIO_COM3", "sim:record=" + path}};
     },
     "cannot open record file ", "", 1},
    {"MoveCsv", HALVO_PATH,
     [](const std::string& path, const std::string& pose) {
         return std::vector<std::string>{"move", pose, "--csv", path};
     },
     on_sim, "halvo move: --csv: cannot write '", "'", 2},
    // The pose file halvo teach writes is made before any servo is freed.
    {"TaughtPoseFile", HALVO_PATH,
     [](const std::string& path, const std::string&) {
         return std::vector<std::string>{"teach", path, "--ids", "1"};
     },
     on_sim, "halvo teach: cannot write '", "'", 2},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

// top (0755): shared (01777, like /tmp), secret (0700, a root-only file in
// it); nobody has made shared/sub a link to secret.
class PlantedFolder : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        if (!unprivileged::running_as_root()) GTEST_SKIP() << "needs root to plant as another user";
        ASSERT_NE(mkdtemp(top_.data()), nullptr);
        ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
        const std::string shared = top_ + "/shared";
        secret_dir_ = top_ + "/secret";
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(secret_dir_.c_str(), 0700), 0);
        std::ofstream(secret_dir_ + "/file") << kSecret;
        ASSERT_EQ(chmod((secret_dir_ + "/file").c_str(), 0600), 0);
        pose_ = top_ + "/step.pose";
        std::ofstream(pose_) << "halvo-pose 1\nms profile 1\n0 step 7500\n";
        link_ = shared + "/sub";
        const std::string target = secret_dir_;
        const std::string link = link_;
        const pid_t planter = unprivileged::spawn_as(unprivileged::client_user(), [&] {
            return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1;
        });
        ASSERT_EQ(unprivileged::wait_for(planter), 0);
    }
    void TearDown() override {
        if (top_.find('X') == std::string::npos) {
            ASSERT_EQ(std::system(("rm -rf " + top_).c_str()), 0);
        }
    }
    std::string top_ = "/tmp/written_files_XXXXXX";
    std::string secret_dir_;
    std::string link_;
    std::string pose_;
};

TEST_P(PlantedFolder, IsNotWrittenThrough) {
    const Writer& w = GetParam();
    for (const char* name : {"file", "new"}) {
        const std::string path = link_ + "/" + name;
        demos::RunOptions options;
        options.args = w.args(path, pose_);
        options.env = w.env(path);
        options.kill_after_ms = 20000;
        const demos::RunResult run = demos::run_program(w.program, options);
        EXPECT_THAT(run.err,
                    testing::HasSubstr(std::string(w.said_before) + path +
                                       (w.status == 2 ? "'" : "") + ": it goes through " + link_ +
                                       ", a symbolic link that another user may have "
                                       "put there"))
            << name;
        EXPECT_EQ(run.exit_status, w.status) << name << ": " << run.err;
        EXPECT_EQ(file_text(secret_dir_ + "/file"), kSecret) << name;
        struct stat st {};
        EXPECT_NE(lstat((secret_dir_ + "/new").c_str(), &st), 0)
            << name << ": made behind the link";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PlantedFolder, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
