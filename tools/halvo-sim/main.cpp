// halvo-sim: the simulated robot behind a pseudo-terminal, so that a program
// reaches it through the real termios code of libOstrelIO.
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

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) { g_stop_signal = signal; }

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: halvo-sim [OPTIONS] -- COMMAND [ARGS...]\n"
                 "       halvo-sim [OPTIONS] --link PATH\n"
                 "\n"
                 "Serves a simulated robot (controller and ICS servos) on a pseudo-terminal\n"
                 "that echoes every byte and then answers, like the robot's line.\n"
                 "\n"
                 "  -- COMMAND    run COMMAND with OSTRELIO_COM3 set to the pty; exit with\n"
                 "                its status\n"
                 "  --link PATH   make PATH a symlink to the pty and serve until SIGINT or\n"
                 "                SIGTERM; PATH is removed on exit\n"
                 "  --help        this text\n"
                 "\n"
                 "Robot and fault options, as --NAME or --NAME=VALUE (--NAME VALUE also works);\n"
                 "the same names as OSTRELIO_COM3=sim:NAME:NAME=VALUE for the in-process robot:\n"
                 "%s",
                 sim::option_help());
}

struct Args {
    sim::Options options;
    std::string link;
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
        if (bare && (token == "link" || sim::option_takes_value(token)) && i + 1 < argc)
            token += std::string("=") + argv[++i];
        if (token.rfind("link=", 0) == 0) {
            args->link = token.substr(5);
            continue;
        }
        std::string error;
        if (!sim::parse_option(token, &args->options, &error)) {
            std::fprintf(stderr, "halvo-sim: %s (try --help)\n", error.c_str());
            return 2;
        }
    }
    if (args->link.empty() == args->command.empty()) {
        std::fprintf(stderr, "halvo-sim: give either --link PATH or -- COMMAND (try --help)\n");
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

int run_command(halvo_sim::PtyLine& line, sim::Session& session, std::vector<char*> command) {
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
        session,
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

int serve_link(halvo_sim::PtyLine& line, sim::Session& session, const std::string& path) {
    if (symlink(line.slave_path().c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "halvo-sim: cannot link %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "halvo-sim: serving the robot on %s (%s)\n", path.c_str(),
                 line.slave_path().c_str());
    std::string error;
    const bool served = line.serve(
        session, [] { return g_stop_signal != 0; }, &error);
    unlink(path.c_str());
    if (!served) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    const int parsed = parse_args(argc, argv, &args);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;

    std::string error;
    std::unique_ptr<sim::Session> session = sim::Session::open(args.options, &error);
    halvo_sim::PtyLine line;
    if (!session || !line.open(&error)) {
        std::fprintf(stderr, "halvo-sim: %s\n", error.c_str());
        return 1;
    }
    catch_stop_signals();
    return args.command.empty() ? serve_link(line, *session, args.link)
                                : run_command(line, *session, args.command);
}
