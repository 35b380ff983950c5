#include "trace/replay_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "trace/trace_format.h"

namespace ostrelio::replay {
namespace {

struct Keyword {
    const char* word;
    // cppcheck-suppress unusedStructMember ; read through the find_if result in parse_event
    EventKind kind;
};
const Keyword kKeywords[] = {
    {"open", EventKind::open},      {"config", EventKind::config}, {"send", EventKind::send},
    {"echo", EventKind::echo},      {"recv", EventKind::recv},     {"timeout", EventKind::timeout},
    {"lost", EventKind::lost},      {"quiet", EventKind::quiet},   {"close", EventKind::close},
    {"flush", EventKind::flush_rx},  // rx or tx, from its argument
};

std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Milliseconds: digits, optionally a point and more digits.
bool parse_ms(const std::string& text, double* ms) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const bool fraction_ok = point == std::string::npos || all_digits(text.substr(point + 1));
    if (!all_digits(whole) || !fraction_ok || whole.size() > 12) return false;
    *ms = std::strtod(text.c_str(), nullptr);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool parse_bytes(const std::vector<std::string>& args, const std::string& word, Bytes* bytes,
                 std::string* what) {
    if (args.empty()) {
        *what = quoted(word) + " needs the bytes in hex";
        return false;
    }
    for (const std::string& arg : args) {
        const int high = arg.size() == 2 ? hex_digit(arg[0]) : -1;
        const int low = arg.size() == 2 ? hex_digit(arg[1]) : -1;
        if (high < 0 || low < 0) {
            *what = "bad byte " + quoted(arg) + ": two hex digits a byte";
            return false;
        }
        bytes->push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

bool valid_settings(const std::vector<std::string>& args) {
    if (args.size() != 2 || !all_digits(args[0]) || args[0].size() > 9) return false;
    const std::string& frame = args[1];
    return frame.size() == 3 && frame[0] >= '5' && frame[0] <= '8' &&
           std::strchr("NOE", frame[1]) != nullptr && (frame[2] == '1' || frame[2] == '2');
}

// The arguments of one event. False with *what set when they do not fit.
bool parse_arguments(const std::string& word, std::vector<std::string> args, Event* event,
                     std::string* what) {
    const bool may_fail = event->kind == EventKind::config || event->kind == EventKind::send ||
                          event->kind == EventKind::flush_rx;
    if (may_fail && !args.empty() && args.back() == trace::kFailed) {
        event->failed = true;
        args.pop_back();
    }
    switch (event->kind) {
        case EventKind::open:
            if (args.empty()) *what = "\"open\" needs the device name";
            break;
        case EventKind::config:
            if (!valid_settings(args))
                *what = "\"config\" needs speed and frame format, e.g. \"115200 8E1\"";
            break;
        case EventKind::flush_rx:
        case EventKind::flush_tx:
            if (args.size() != 1 || (args[0] != "rx" && args[0] != "tx"))
                *what = "\"flush\" takes \"rx\" or \"tx\"";
            else if (args[0] == "tx") event->kind = EventKind::flush_tx;
            break;
        case EventKind::send:
        case EventKind::echo:
        case EventKind::recv: return parse_bytes(args, word, &event->bytes, what);
        case EventKind::quiet:
            if (args.size() != 3 || args[0] != "for" || args[2] != "ms" ||
                !parse_ms(args[1], &event->ms))
                *what = "\"quiet\" needs \"for N ms\"";
            break;
        case EventKind::timeout:
        case EventKind::lost:
        case EventKind::close:
            if (!args.empty()) *what = quoted(word) + " takes nothing after it";
            break;
    }
    return what->empty();
}

bool parse_event(const std::string& text, Event* event, std::string* word, std::string* what) {
    const std::vector<std::string> tokens = split_blanks(text);
    if (tokens.size() < 2 || !parse_ms(tokens[0], &event->ms) || tokens[1] != "ms") {
        *what = "not an event line (\"TIME ms  EVENT\")";
        return false;
    }
    if (tokens.size() == 2) {
        *what = "no event after the time";
        return false;
    }
    *word = tokens[2];
    const auto* keyword = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                       [word](const Keyword& k) { return *word == k.word; });
    if (keyword == std::end(kKeywords)) {
        *what = "unknown event " + quoted(*word);
        return false;
    }
    event->kind = keyword->kind;
    const double stamp = event->ms;
    const bool ok = parse_arguments(*word, {tokens.begin() + 3, tokens.end()}, event, what);
    event->ms = stamp;  // "quiet" parsed its length into the same field
    return ok;
}

// Header check: false with *what set.
bool check_header(const std::string& line, std::string* what) {
    const std::string magic = std::string(trace::kMagic) + " ";
    const std::string version = line.rfind(magic, 0) == 0 ? line.substr(magic.size()) : "";
    if (!all_digits(version) || version.size() > 6) {
        *what = "not an OstrelIO trace: the first line is not \"" + std::string(trace::kMagic) +
                " VERSION\"";
        return false;
    }
    if (version != std::to_string(trace::kVersion)) {
        *what = "trace version " + version + " is not known; this reader reads version " +
                std::to_string(trace::kVersion);
        return false;
    }
    return true;
}

std::string format_ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

}  // namespace

bool parse_recording(std::istream& in, const std::string& name, Recording* out,
                     std::string* error) {
    Recording recording;
    recording.name = name;
    std::string what;
    std::string line;
    int number = 0;
    bool in_session = false;
    bool closed = false;
    double last_ms = 0;
    while (what.empty() && std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        if (number == 1) {
            check_header(line, &what);
            continue;
        }
        if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
        Event event{EventKind::close, 0, number, {}, false};
        std::string word;
        if (!parse_event(line, &event, &word, &what)) break;
        if (event.kind == EventKind::open) {
            in_session = true;
            closed = false;
            last_ms = event.ms;
        } else if (!in_session) {
            what = quoted(word) + " before the first \"open\"";
        } else if (closed) {
            what = quoted(word) + " after \"close\": a new session starts with \"open\"";
        } else if (event.ms < last_ms) {
            what = "time goes back: " + format_ms(event.ms) + " after " + format_ms(last_ms);
        }
        last_ms = std::max(last_ms, event.ms);
        closed = closed || event.kind == EventKind::close;
        recording.events.push_back(std::move(event));
    }
    if (in.bad()) {
        *error = name + ": cannot read: " + std::strerror(errno);
        return false;
    }
    if (what.empty() && number == 0) {
        number = 1;
        what = "not an OstrelIO trace: the file is empty";
    }
    if (!what.empty()) {
        *error = name + ":" + std::to_string(number) + ": " + what;
        return false;
    }
    recording.last_line = number;
    *out = std::move(recording);
    return true;
}

bool read_recording(const std::string& path, Recording* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    return parse_recording(in, path, out, error);
}

}  // namespace ostrelio::replay
