// halvo-sim: the simulated robot, or a recorded trace played back, behind a
// pseudo-terminal, so that a program reaches it through the real termios
// code of libOstrelIO.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link.h"
#include "output_file.h"
#include "printable.h"
#include "process_tree.h"
#include "pty_line.h"
#include "replay_peer.h"

namespace {

// The exit status when the program did not do what the replayed trace
// recorded, whatever the program's own status. None of our programs exits with
// it (halvo and the demos use 3 for lost output), so a script can tell them apart.
constexpr int kDiverged = 4;
// The exit status when the record file could not be written in full: lost
// output, as for halvo and the demos.
constexpr int kRecordLost = 3;

// A child that ignores SIGTERM gets SIGKILL after a second stop signal, or
// after this grace period.
constexpr std::uint64_t kChildGraceNs = 5000000000;

// The stop signals received so far (INT, TERM, HUP, QUIT).
volatile sig_atomic_t g_stop_signals = 0;

void on_stop_signal(int) { g_stop_signals = g_stop_signals + 1; }

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: halvo-sim [OPTIONS] -- COMMAND [ARGS...]\n"
                 "       halvo-sim [OPTIONS] --link PATH\n"
                 "       halvo-sim --replay FILE [--timing] (-- COMMAND | --link PATH)\n"
                 "\n"
                 "Serves a simulated robot (controller and ICS servos) on a pseudo-terminal\n"
                 "that echoes every byte and then answers, like the robot's line.\n"
                 "\n"
                 "  -- COMMAND    run COMMAND with OSTRELIO_COM3 set to the pty; exit with\n"
                 "                its status, or %d when the record file could not be\n"
                 "                written in full. A stop signal is passed on as SIGTERM to\n"
                 "                COMMAND and what it started; a second one, or 5 s\n"
                 "                without an end, kills them\n"
                 "  --link PATH   make PATH a symlink to the pty and serve until SIGINT,\n"
                 "                SIGTERM, SIGHUP or SIGQUIT, or until the line hangs up;\n"
                 "                PATH is removed then. An existing PATH is replaced only\n"
                 "                when it is a link to a pty that is gone. PATH's directory\n"
                 "                must be one only you or root can change (or sticky)\n"
                 "  --replay FILE serve the line trace FILE (recorded with OSTRELIO_TRACE)\n"
                 "                instead of the robot: the recorded echo and replies, as\n"
                 "                long as the program sends what was recorded; the first\n"
                 "                difference is reported, then the line only echoes; exit\n"
                 "                status %d when the program diverged\n"
                 "  --timing      with --replay: each reply at its recorded delay, not at once\n"
                 "  --help        this text\n"
                 "\n"
                 "Robot and fault options, as --NAME or --NAME=VALUE (--NAME VALUE also works);\n"
                 "the same names as OSTRELIO_COM3=sim:NAME:NAME=VALUE for the in-process robot:\n"
                 "%s",
                 kRecordLost, kDiverged, sim::option_help());
}

struct Args {
    sim::Options options;
    bool robot_options = false;  // any robot or fault option given
    std::string link;
    std::string replay;
    bool timing = false;
    std::vector<char*> command;
};

// 0 to go on, else the exit status.
int parse_args(int argc, char** argv, Args* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                std::fprintf(stderr, "halvo-sim: cannot write the help: %s\n",
                             std::strerror(errno));
                return 1;
            }
            return -1;
        }
        if (arg == "--") {
            args->command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "halvo-sim: unexpected argument '%s' (try --help)\n",
                         base::printable(arg).c_str());
            return 2;
        }
        std::string token = arg.substr(2);
        const bool bare = token.find('=') == std::string::npos;
        const bool own = token == "link" || token == "replay";
        // "--" ends the options; it is never an option's value.
        if (bare && (own || sim::option_takes_value(token)) && i + 1 < argc &&
            std::strcmp(argv[i + 1], "--") != 0)
            token += std::string("=") + argv[++i];
        if (token == "link" || token == "link=") {
            std::fprintf(stderr, "halvo-sim: --link needs a PATH (try --help)\n");
            return 2;
        }
        if (token.rfind("link=", 0) == 0) {
            args->link = token.substr(5);
            continue;
        }
        if (token == "replay" || token == "replay=") {
            // An unset variable in a script must not serve the live robot.
            std::fprintf(stderr, "halvo-sim: --replay needs a FILE (try --help)\n");
            return 2;
        }
        if (token.rfind("replay=", 0) == 0) {
            args->replay = token.substr(7);
            continue;
        }
        if (token == "timing") {
            args->timing = true;
            continue;
        }
        std::string error;
        if (!sim::parse_option(token, &args->options, &error)) {
            std::fprintf(stderr, "halvo-sim: %s (try --help)\n", error.c_str());
            return 2;
        }
        args->robot_options = true;
    }
    if (args->link.empty() == args->command.empty()) {
        std::fprintf(stderr, "halvo-sim: give either --link PATH or -- COMMAND (try --help)\n");
        return 2;
    }
    if (!args->replay.empty() && args->robot_options) {
        std::fprintf(stderr,
                     "halvo-sim: --replay serves the recording; robot and fault options do not "
                     "apply (try --help)\n");
        return 2;
    }
    if (args->timing && args->replay.empty()) {
        std::fprintf(stderr, "halvo-sim: --timing goes with --replay FILE (try --help)\n");
        return 2;
    }
    return 0;
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

// The command run on the pty, and how it is asked to stop: SIGTERM at the
// first stop signal, SIGKILL at the next or once the grace period is over,
// to the command and every process it started.
class Child {
public:
    Child(pid_t pid, const halvo_sim::LinePeer& peer) : pid_(pid), peer_(peer) {}

    // True once the child has ended and, when it is being stopped, every
    // process it started too.
    bool ended() {
        if (!ended_) ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        // Adopted orphans that ended are reaped as they go, not left as
        // zombies until the command ends.
        halvo_sim::reap_others(ended_ ? 0 : pid_);
        return ended_ && (!stopping_ || halvo_sim::descendants().empty());
    }
    // Called at least every 50 ms: passes a stop signal on as SIGTERM, and
    // kills at a second signal or once the grace period is over.
    void tend() {
        if (g_stop_signals > 0) stopping_ = true;
        if (!stopping_) return;
        const std::uint64_t now = peer_.now_ns();
        if (!term_sent_at_) {
            signal_all(SIGTERM);
            term_sent_at_ = now;
        }
        // Again each time: what was started since is killed too.
        if (g_stop_signals > 1 || now >= *term_sent_at_ + kChildGraceNs) signal_all(SIGKILL);
    }
    void stop() {
        stopping_ = true;
        tend();
    }
    // Waits for the end, tending it.
    int wait() {
        while (!ended()) {
            tend();
            ::poll(nullptr, 0, 50);
        }
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1;
    }

private:
    void signal_all(int signal) const {
        if (!ended_) kill(pid_, signal);
        for (pid_t pid : halvo_sim::descendants()) kill(pid, signal);
    }

    pid_t pid_;
    const halvo_sim::LinePeer& peer_;
    std::optional<std::uint64_t> term_sent_at_;
    bool stopping_ = false;
    bool ended_ = false;
    int status_ = 0;
};

int run_command(halvo_sim::PtyLine& line, halvo_sim::LinePeer& peer, std::vector<char*> command) {
    halvo_sim::adopt_orphans();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "halvo-sim: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        setenv("OSTRELIO_COM3", line.slave_path().c_str(), 1);
        command.push_back(nullptr);
        execvp(command[0], command.data());
        std::fprintf(stderr, "halvo-sim: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    Child child(pid, peer);
    std::string error;
    const bool served = line.serve(
        peer,
        [&child] {
            child.tend();
            return child.ended();
        },
        nullptr, &error);
    if (!served) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        child.stop();
    }
    return child.wait();
}

// `what` names what is served: "robot" or "recording".
int serve_link(halvo_sim::PtyLine& line, halvo_sim::LinePeer& peer, const std::string& path,
               const char* what) {
    const std::string& pty = line.slave_path();
    std::string error;
    halvo_sim::Link link;
    if (!link.make(path, pty, &error)) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "halvo-sim: serving the %s on %s (%s)\n", what,
                 base::printable(path).c_str(), pty.c_str());
    // A line that hung up serves no one: its link goes at once, so that the
    // next simulator can take the name, and the simulator ends.
    const bool served = line.serve(
        peer, [&line] { return g_stop_signals != 0 || line.closed(); }, [&link] { link.remove(); },
        &error);
    link.remove();
    if (!served) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int serve(halvo_sim::PtyLine& line, halvo_sim::LinePeer& peer, const Args& args) {
    catch_stop_signals();
    const char* what = args.replay.empty() ? "robot" : "recording";
    return args.command.empty() ? serve_link(line, peer, args.link, what)
                                : run_command(line, peer, args.command);
}

// Nothing is served, and no command run, unless the whole trace reads.
int replay(const Args& args) {
    ostrelio::replay::TraceFile trace;
    std::string error;
    if (!trace.open(args.replay, &error)) {
        std::fprintf(stderr, "halvo-sim: replay: %s\n", error.c_str());
        return 1;
    }
    // The command's trace would be written over the one it is served from.
    const char* recording_to = std::getenv("OSTRELIO_TRACE");
    const std::optional<base::FileId> written =
        recording_to && *recording_to ? base::file_id(recording_to) : std::nullopt;
    if (!args.command.empty() && written && written == trace.id()) {
        std::fprintf(stderr,
                     "halvo-sim: replay: OSTRELIO_TRACE=%s is the trace being replayed; record to "
                     "another file\n",
                     base::printable(recording_to).c_str());
        return 1;
    }
    halvo_sim::ReplayPeer peer(trace, args.timing);
    halvo_sim::PtyLine line;
    if (!line.open(&error)) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    const int status = serve(line, peer, args);
    peer.finish();
    if (!peer.diverged()) return status;
    if (!args.command.empty())
        std::fprintf(stderr, "halvo-sim: the command exited with status %d; the replay diverged\n",
                     status);
    return kDiverged;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    const int parsed = parse_args(argc, argv, &args);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (!args.replay.empty()) return replay(args);

    std::string error;
    std::unique_ptr<sim::Session> session = sim::Session::open(args.options, &error);
    halvo_sim::PtyLine line;
    if (!session || !line.open(&error)) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    session->record().report_as("halvo-sim");
    halvo_sim::RobotPeer robot(*session);
    const int status = serve(line, robot, args);
    // A record that lost lines has said so; the status says it too.
    if (session->record().close()) return status;
    if (!args.command.empty())
        std::fprintf(stderr,
                     "halvo-sim: the command exited with status %d; the record is incomplete\n",
                     status);
    return kRecordLost;
}
