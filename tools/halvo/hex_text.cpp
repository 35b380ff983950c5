#include "hex_text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace halvo_cli {
namespace {

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_mark(char c) { return c == ':' || c == ','; }
bool is_separator(char c) { return is_mark(c) || std::isspace(static_cast<unsigned char>(c)); }

enum class TraceLine { kNot, kRead, kBadCount };

// A trace line as the library prints it: "send N bytes: " or "recv N bytes: ",
// then the bytes. kRead with *rest the text after "bytes:" and *declared N;
// kNot when text does not start that way; kBadCount, with *problem, when N
// is no count of bytes that fit.
TraceLine split_trace_line(const std::string& text, std::string* rest, std::size_t* declared,
                           std::string* problem) {
    std::istringstream in(text);
    std::string direction;
    std::string count;
    std::string unit;
    if (!(in >> direction >> count >> unit)) return TraceLine::kNot;
    if ((direction != "send" && direction != "recv") || unit != "bytes:") return TraceLine::kNot;
    if (count.empty() || count.size() > 9 ||
        count.find_first_not_of("0123456789") != std::string::npos) {
        *problem = "the trace line's count '" + count + "' is not a number of bytes";
        return TraceLine::kBadCount;
    }
    *declared = std::stoul(count);
    const std::streamoff end = in.tellg();
    *rest = end < 0 ? std::string() : text.substr(static_cast<std::size_t>(end));
    return TraceLine::kRead;
}

// The runs of digits between separators. False with *problem on a character
// that is neither, or on two ':' or ',' with no byte between them (a byte
// left out, most likely).
bool split_tokens(const std::string& text, std::vector<std::string>* tokens, std::string* problem) {
    std::string current;
    int marks = 0;  // ':' and ',' since the last token
    for (const char c : text) {
        if (is_hex_digit(c)) {
            if (current.empty() && !tokens->empty() && marks > 1) {
                *problem = "two separators with no byte between them";
                return false;
            }
            current += c;
            marks = 0;
        } else if (is_separator(c)) {
            if (!current.empty()) tokens->push_back(current);
            current.clear();
            if (is_mark(c)) ++marks;
        } else {
            *problem = std::string("unexpected character '") + c +
                       "' (write the bytes in hex, e.g. 04 fe 06 08 or 04fe0608)";
            return false;
        }
    }
    if (!current.empty()) tokens->push_back(current);
    return true;
}

}  // namespace

bool parse_hex_bytes(const std::string& text, std::size_t max_bytes,
                     std::vector<unsigned char>* bytes, std::string* problem) {
    std::string body = text;
    std::size_t declared = 0;
    const TraceLine kind = split_trace_line(text, &body, &declared, problem);
    if (kind == TraceLine::kBadCount) return false;
    const bool trace_line = kind == TraceLine::kRead;
    std::vector<std::string> tokens;
    if (!split_tokens(body, &tokens, problem)) return false;
    if (tokens.empty()) {
        *problem = "no bytes given";
        return false;
    }
    // One run of digits is read in pairs; a trace line always separates.
    if (tokens.size() == 1 && !trace_line) {
        const std::string run = tokens[0];
        if (run.size() % 2 != 0) {
            *problem = "odd number of hex digits (" + std::to_string(run.size()) + ") in '" + run +
                       "'; without separators every byte is two digits";
            return false;
        }
        tokens.clear();
        for (std::size_t i = 0; i < run.size(); i += 2) tokens.push_back(run.substr(i, 2));
    }
    const auto wide = std::find_if(tokens.begin(), tokens.end(),
                                   [](const std::string& token) { return token.size() > 2; });
    if (wide != tokens.end()) {
        *problem = "'" + *wide + "' has " + std::to_string(wide->size()) +
                   " hex digits; between separators each byte is one or two digits";
        return false;
    }
    if (tokens.size() > max_bytes) {
        *problem =
            std::to_string(tokens.size()) + " bytes, at most " + std::to_string(max_bytes) + " fit";
        return false;
    }
    if (trace_line && tokens.size() != declared) {
        *problem = "the trace line counts " + std::to_string(declared) + " bytes but holds " +
                   std::to_string(tokens.size());
        return false;
    }
    bytes->resize(tokens.size());
    std::transform(tokens.begin(), tokens.end(), bytes->begin(), [](const std::string& token) {
        return static_cast<unsigned char>(std::stoul(token, nullptr, 16));
    });
    return true;
}

}  // namespace halvo_cli
