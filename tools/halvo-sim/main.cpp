// halvo-sim: the simulated robot, or a recorded trace played back, behind a
// pseudo-terminal, so that a program reaches it through the real termios
// code of libOstrelIO.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pty_line.h"
#include "replay_peer.h"

namespace {

// The exit status when the program did not do what the replayed trace
// recorded, whatever the program's own status. None of our programs exits with
// it (halvo and the demos use 3 for lost output), so a script can tell them apart.
constexpr int kDiverged = 4;

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) { g_stop_signal = signal; }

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
                 "                its status\n"
                 "  --link PATH   make PATH a symlink to the pty and serve until SIGINT or\n"
                 "                SIGTERM; PATH is removed on exit\n"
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
                 kDiverged, sim::option_help());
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
            return -1;
        }
        if (arg == "--") {
            args->command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "halvo-sim: unexpected argument '%s' (try --help)\n", arg.c_str());
            return 2;
        }
        std::string token = arg.substr(2);
        const bool bare = token.find('=') == std::string::npos;
        const bool own = token == "link" || token == "replay";
        if (bare && (own || sim::option_takes_value(token)) && i + 1 < argc)
            token += std::string("=") + argv[++i];
        if (token.rfind("link=", 0) == 0) {
            args->link = token.substr(5);
            continue;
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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int run_command(halvo_sim::PtyLine& line, halvo_sim::LinePeer& peer, std::vector<char*> command) {
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "halvo-sim: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        setenv("OSTRELIO_COM3", line.slave_path().c_str(), 1);
        command.push_back(nullptr);
        execvp(command[0], command.data());
        std::fprintf(stderr, "halvo-sim: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    bool exited = false;
    bool forwarded = false;
    std::string error;
    const bool served = line.serve(
        peer,
        [&] {
            if (g_stop_signal && !forwarded) {
                kill(child, SIGTERM);
                forwarded = true;
            }
            exited = waitpid(child, &status, WNOHANG) == child;
            return exited;
        },
        &error);
    if (!served) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        kill(child, SIGTERM);
    }
    if (!exited) waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// `what` names what is served: "robot" or "recording".
int serve_link(halvo_sim::PtyLine& line, halvo_sim::LinePeer& peer, const std::string& path,
               const char* what) {
    if (symlink(line.slave_path().c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "halvo-sim: cannot link %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "halvo-sim: serving the %s on %s (%s)\n", what, path.c_str(),
                 line.slave_path().c_str());
    std::string error;
    const bool served = line.serve(
        peer, [] { return g_stop_signal != 0; }, &error);
    unlink(path.c_str());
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
    ostrelio::replay::Recording recording;
    std::string error;
    if (!ostrelio::replay::read_recording(args.replay, &recording, &error)) {
        std::fprintf(stderr, "halvo-sim: replay: %s\n", error.c_str());
        return 1;
    }
    halvo_sim::ReplayPeer peer(recording, args.timing);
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
    halvo_sim::RobotPeer robot(*session);
    return serve(line, robot, args);
}
