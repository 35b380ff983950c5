// run_program on Windows: CreateProcess with both output pipes read by
// their own threads, the guard and the stop by TerminateProcess. Windows'
// C runtime writes text-mode output with CRLF line ends; the runner hands
// the text back with plain "\n", as the tests compare it. A stdout_path
// such as /dev/full opens under wine, whose drive Z: is the Unix root;
// Windows itself has no device that is always full.
#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "run_program.h"

namespace demos {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only where they precede a quote.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Ours with the test's variables on top; Windows' names ignore case.
std::string environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const {
            return _stricmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, std::string, NoCase> vars;
    char* ours = GetEnvironmentStringsA();
    for (const char* entry = ours; entry && *entry; entry += std::strlen(entry) + 1) {
        const char* equals = std::strchr(entry + 1, '=');  // "=C:" entries start with '='
        if (equals) vars[std::string(entry, equals)] = equals + 1;
    }
    FreeEnvironmentStringsA(ours);
    for (const auto& [name, value] : extra) vars[name] = value;
    std::string block;
    for (const auto& [name, value] : vars) block += name + "=" + value + '\0';
    return block + '\0';
}

// The text as a program wrote it through the C runtime, CRLF made "\n".
std::string plain_newlines(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

struct Capture {
    std::mutex mutex;
    std::string text;
    std::vector<std::pair<std::size_t, double>> chunk_ends;  // text size, arrival ms
};

void drain(HANDLE pipe, Capture* capture, Clock::time_point start) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        const std::lock_guard<std::mutex> lock(capture->mutex);
        capture->text.append(buffer, n);
        capture->chunk_ends.emplace_back(capture->text.size(), ms_since(start));
    }
    CloseHandle(pipe);
}

// Complete lines of stdout, each stamped with the arrival of its "\n".
std::vector<OutputLine> stamped_lines(const Capture& capture) {
    std::vector<OutputLine> lines;
    std::size_t begin = 0;
    std::size_t chunk = 0;
    for (std::size_t i = 0; i < capture.text.size(); ++i) {
        if (capture.text[i] != '\n') continue;
        while (capture.chunk_ends[chunk].first <= i) ++chunk;
        std::string line = capture.text.substr(begin, i - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back({line, capture.chunk_ends[chunk].second});
        begin = i + 1;
    }
    return lines;
}

void make_pipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
    SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);  // the child gets one end only
}

}  // namespace

RunResult run_program(const std::string& path, const RunOptions& options) {
    HANDLE out_read, out_write, err_read, err_write;
    make_pipe(&out_read, &out_write);
    make_pipe(&err_read, &err_write);
    HANDLE out_file = INVALID_HANDLE_VALUE;
    if (!options.stdout_path.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        out_file = CreateFileA(options.stdout_path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_file == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open " + options.stdout_path);
    }

    std::string command_line = quoted(path);
    for (const std::string& arg : options.args) command_line += " " + quoted(arg);
    std::string environment = environment_block(options.env);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file != INVALID_HANDLE_VALUE ? out_file : out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const Clock::time_point start = Clock::now();
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                        nullptr, &startup, &process))
        throw std::runtime_error("cannot start " + path);
    CloseHandle(process.hThread);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (out_file != INVALID_HANDLE_VALUE) CloseHandle(out_file);

    Capture out, err;
    std::thread out_reader(drain, out_read, &out, start);
    std::thread err_reader(drain, err_read, &err, start);

    RunResult result;
    bool stopped = false;
    for (;;) {
        const double now = ms_since(start);
        double next = options.kill_after_ms - now;
        if (options.stop_after_ms > 0 && !stopped)
            next = std::min(next, options.stop_after_ms - now);
        const DWORD wait = next > 0 ? static_cast<DWORD>(next) + 1 : 0;
        if (WaitForSingleObject(process.hProcess, wait) == WAIT_OBJECT_0) break;
        if (options.stop_after_ms > 0 && !stopped && ms_since(start) >= options.stop_after_ms) {
            // No signals on Windows: the program is ended from outside, and
            // reported as a POSIX parent would see a SIGTERM.
            TerminateProcess(process.hProcess, 128 + SIGTERM);
            stopped = true;
        } else if (!result.killed_by_guard && ms_since(start) >= options.kill_after_ms) {
            TerminateProcess(process.hProcess, 1);
            result.killed_by_guard = true;
        }
    }
    out_reader.join();
    err_reader.join();
    result.elapsed_ms = ms_since(start);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    if (stopped) {
        result.signal = SIGTERM;
    } else if (!result.killed_by_guard) {
        // The low 8 bits, the status a POSIX parent sees: exit(-1) is 255
        // there and 0xFFFFFFFF here.
        result.exit_status = static_cast<int>(code & 0xFF);
    }
    result.out = plain_newlines(out.text);
    result.err = plain_newlines(err.text);
    result.out_lines = stamped_lines(out);
    return result;
}

// The Command Prompt's way.
std::string sim_example(const std::string& program) {
    return "set OSTRELIO_COM3=sim\n  " + program + "\n";
}

}  // namespace demos
