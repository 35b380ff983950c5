// The files halvo-sim and the in-process robot write stay their own (the
// command halvo-sim runs does not inherit them), and a record that cannot
// be written is said to be incomplete, naming the file, instead of being
// lost in silence.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "run_program.h"
#include "temp_trace.h"

namespace {

// The status of halvo-sim and halvo for lost output.
constexpr int kLostOutputStatus = 3;

TEST(HalvoSimFiles, TheRecordFileIsNotInheritedByTheCommand) {
    const TempTrace record("record");
    const std::string& name = record.path();
    demos::RunOptions options;
    // The command lists the files its shell has open.
    options.args = {"--record", name, "--",
                    "/bin/sh",  "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"};
    options.kill_after_ms = 20000;
    const demos::RunResult run = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, testing::HasSubstr("pipe:")) << "the listing ran: its stdout is a pipe";
    EXPECT_THAT(run.out, testing::Not(testing::HasSubstr(name)));
}

// Where the record goes, and why writing it fails there.
struct Sink {
    const char* name;
    const char* reason;
    // Makes the target in dir: its path, and a shell line that sets the
    // fault up before the program runs.
    std::string (*make)(const std::string& dir, std::string* before);
    // A FIFO whose reader goes away once the writer has opened it.
    bool reader_goes = false;
};

const Sink kSinks[] = {
    {"FullDevice", "No space left on device",
     [](const std::string&, std::string*) { return std::string("/dev/full"); }},
    // A full disk, as a file size limit makes it for this run alone: the
    // record is appended to, and it is at the limit already.
    {"FullDisk", "File too large",
     [](const std::string& dir, std::string* before) {
         const std::string path = dir + "/record";
         std::ofstream(path) << std::string(1024, '#');
         *before = "trap '' XFSZ; ulimit -f 1; ";
         return path;
     }},
    {"ReaderGone", "Broken pipe",
     [](const std::string& dir, std::string*) {
         const std::string path = dir + "/record";
         mkfifo(path.c_str(), 0600);
         return path;
     },
     true},
};

enum class Way { halvo_sim, in_process };

struct RecordCase {
    Sink sink;
    Way way;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.sink.name; }

class LostRecord : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override { ASSERT_NE(mkdtemp(dir_.data()), nullptr); }
    void TearDown() override {
        if (reader_ > 0) {
            kill(reader_, SIGKILL);
            waitpid(reader_, nullptr, 0);
        }
        ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }
    // A reader of fifo that leaves as soon as a writer has opened it; the
    // file `gone` is removed once it has. It reads before this returns:
    // the writer opens without waiting and would find no reader yet.
    void reader_that_goes(const std::string& fifo, const std::string& gone) {
        std::ofstream(gone) << "";
        int reading[2];
        ASSERT_EQ(pipe(reading), 0);
        reader_ = fork();
        if (reader_ == 0) {
            close(reading[0]);
            const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            close(reading[1]);
            close(open(fifo.c_str(), O_RDONLY));  // returns when the writer comes
            close(held);
            unlink(gone.c_str());
            _exit(0);
        }
        close(reading[1]);
        char ignored = 0;
        (void)!read(reading[0], &ignored, 1);  // end of file: the reader holds fifo
        close(reading[0]);
    }
    std::string dir_ = "/tmp/lost_record_XXXXXX";
    pid_t reader_ = -1;
};

TEST_P(LostRecord, IsSaidToBeIncompleteNamingTheFile) {
    std::string before;
    const std::string path = GetParam().sink.make(dir_, &before);
    std::string wait;  // the command waits until the fault is set
    if (GetParam().sink.reader_goes) {
        const std::string gone = dir_ + "/reader";
        reader_that_goes(path, gone);
        wait = "while [ -e '" + gone + "' ]; do sleep 0.01; done; ";
    }
    demos::RunOptions options;
    options.kill_after_ms = 20000;
    std::string who;
    if (GetParam().way == Way::halvo_sim) {
        // halvo-sim opens its record before it runs the command.
        const std::string halvo = wait + "exec '" + std::string(HALVO_PATH) + "' ack";
        options.args = {"-c", before + "exec '" + std::string(HALVO_SIM_PATH) + "' --record '" +
                                  path + "' -- /bin/sh -c \"" + halvo + "\""};
        who = "halvo-sim";
    } else {
        options.args = {"-c", before + "exec '" + std::string(HALVO_PATH) + "' ack"};
        options.env = {{"OSTRELIO_COM3", "sim:record=" + path}};
        who = "ostrelio: sim";
    }
    const demos::RunResult run = demos::run_program("/bin/sh", options);
    const std::string said = who + ": cannot write record file " + path + ": " +
                             GetParam().sink.reason + "; the record is incomplete\n";
    EXPECT_THAT(run.err, testing::HasSubstr(said));
    EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << "said once: " << run.err;
    if (GetParam().way == Way::halvo_sim) {
        EXPECT_EQ(run.exit_status, kLostOutputStatus) << run.err;
        EXPECT_THAT(run.err, testing::HasSubstr("halvo-sim: the command exited with status 0; "
                                                "the record is incomplete\n"));
    } else {
        EXPECT_EQ(run.exit_status, 0) << "the program's own work was done: " << run.err;
    }
}

// In-process the record opens with the port and is written at once, so
// there is no moment to take a FIFO's reader away in between.
std::vector<RecordCase> cases(Way way) {
    std::vector<RecordCase> out;
    for (const Sink& sink : kSinks)
        if (way == Way::halvo_sim || !sink.reader_goes) out.push_back({sink, way});
    return out;
}

INSTANTIATE_TEST_SUITE_P(HalvoSim, LostRecord, ::testing::ValuesIn(cases(Way::halvo_sim)),
                         [](const auto& info) { return std::string(info.param.sink.name); });
INSTANTIATE_TEST_SUITE_P(InProcess, LostRecord, ::testing::ValuesIn(cases(Way::in_process)),
                         [](const auto& info) { return std::string(info.param.sink.name); });

}  // namespace
