// halvo: one subcommand for every call of libhalvo4_COM3, so a robot can be
// checked from the shell. Everything on the command line is checked before
// the port is opened.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "args.h"
#include "command.h"
#include "diag_commands.h"
#include "fleet_commands.h"
#include "help.h"
#include "motion_commands.h"
#include "ostrelio_select.h"
#include "output.h"
#include "session.h"

namespace {

struct CommandLine {
    const char* port = nullptr;
    bool trace = false;
    bool help = false;
    std::vector<std::string> words;  // the subcommand's name, then its arguments
    // Options the motion subcommands take (--in 500, --rate=50) stay among
    // the words; any other subcommand refuses the first of them.
    std::string first_unknown_option;
    std::size_t literal_from = static_cast<std::size_t>(-1);  // words after "--"
};

// Options may stand anywhere; "--" makes every later word an argument.
// Single-dash words such as "-1" are arguments, so a negative number gets a
// range message rather than "unknown option".
bool parse(int argc, char** argv, CommandLine* line, std::string* problem) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (options_done || word.rfind("--", 0) != 0) {
            if (word == "-h" && !options_done) line->help = true;
            else line->words.push_back(word);
        } else if (word == "--") {
            options_done = true;
            line->literal_from = line->words.size();
        } else if (word == "--help") {
            line->help = true;
        } else if (word == "--trace") {
            line->trace = true;
        } else if (word == "--port") {
            if (i + 1 == argc || argv[i + 1][0] == '\0') {
                *problem = "--port needs a DEVICE";
                return false;
            }
            line->port = argv[++i];
        } else if (word.rfind("--port=", 0) == 0) {
            if (word.size() == 7) {
                *problem = "--port needs a DEVICE";
                return false;
            }
            line->port = argv[i] + 7;
        } else {
            if (line->first_unknown_option.empty()) line->first_unknown_option = word;
            line->words.push_back(word);
        }
    }
    return true;
}

// --port chooses the line by value (an empty name was refused above);
// without it the board layer takes OSTRELIO_COM3, else its default.
bool set_port(const char* port) { return !port || oline_select(port) == 1; }

// The exit status of one command line, before standard output is checked.
int run(int argc, char** argv) {
    using namespace halvo_cli;
    if (const int status = run_diag_command(argc, argv); status >= 0) return status;
    if (const int status = run_fleet_command(argc, argv); status >= 0) return status;
    CommandLine line;
    std::string problem;
    if (!parse(argc, argv, &line, &problem)) return usage_error(nullptr, problem);
    const MotionCommand* motion = line.words.empty() ? nullptr : find_motion_command(line.words[0]);
    if (motion) {
        if (line.help) {
            print_motion_command_help(*motion);
            return 0;
        }
        MotionWords words;
        words.words.assign(line.words.begin() + 1, line.words.end());
        if (line.literal_from != static_cast<std::size_t>(-1))
            words.literal_from = line.literal_from == 0 ? 0 : line.literal_from - 1;
        if (!set_port(line.port)) return usage_error(nullptr, "--port needs a DEVICE");
        return motion->run(*motion, words, line.trace);
    }
    if (!line.first_unknown_option.empty())
        return usage_error(nullptr, "unknown option '" + line.first_unknown_option + "'");
    if (line.words.empty()) {
        if (line.help) {
            print_program_help();
            return 0;
        }
        return usage_error(nullptr, "no subcommand given");
    }
    const Command* command = find_command(line.words[0]);
    if (!command) return usage_error(nullptr, "unknown subcommand '" + line.words[0] + "'");
    if (line.help) {
        print_command_help(*command);
        return 0;
    }
    Args args;
    const std::vector<std::string> rest(line.words.begin() + 1, line.words.end());
    if (!check_args(*command, rest, &args, &problem)) return usage_error(command, problem);
    if (!set_port(line.port)) return usage_error(nullptr, "--port needs a DEVICE");
    return run_command(*command, args, line.trace);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The C runtime has no line buffering (_IOLBF is full buffering) and an
    // unbuffered stdout reaches a console one character at a time: buffer
    // it, and every line halvo prints is flushed (output.cpp).
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
#endif
    return halvo_cli::finish_output(run(argc, argv));
}
