/*
 * Turns the words of a command line into the numbers and hex digits a handler reads, going through
 * the command's specs in order and stopping at the first problem. A number spec takes one word,
 * which is parsed and then held against its range; a hex spec takes every word that is left.
 * Numbers are appended to the output, so the caller starts with an empty Args, and after a failure
 * it may be partly filled.
 */
#include "args.h"

#include <limits>

#include "hex_text.h"

namespace halvo_cli {
namespace {

int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // The base is applied last: 'a' is 10, valid in base 16 but -1 in base 10. Characters that are
    // no digit stay -1 in either base.
    return v < base ? v : -1;
}

std::string range_text(const ArgSpec& spec) {
    return std::to_string(spec.min) + "-" + std::to_string(spec.max);
}

bool check_number(const ArgSpec& spec, const std::string& word, Args* out, std::string* problem) {
    std::int64_t value = 0;
    if (!parse_number(word, &value)) {
        *problem = std::string(spec.name) + ": '" + word + "' is not a number (decimal or 0x hex)";
        return false;
    }
    if (value < spec.min || value > spec.max) {
        *problem = std::string(spec.name) + ": " + word + " is out of range " + range_text(spec);
        return false;
    }
    // Appended only after both checks, so the position in numbers follows the order of the number
    // specs.
    out->numbers.push_back(value);
    return true;
}

// The packet text is checked and read here, then handed to
// halvo_load_asciihex as plain digit pairs: that loader skips anything that
// is not a digit and pairs digits across separators, so "4 fe 6 8" or a
// stray "0x" would reach the line as other bytes than the user typed.
bool check_hex(const ArgSpec& spec, const std::string& text, Args* out, std::string* problem) {
    std::vector<unsigned char> bytes;
    // Puts the argument's name in front of the message that parse_hex_bytes left in *problem.
    if (!parse_hex_bytes(text, static_cast<std::size_t>(spec.max), &bytes, problem)) {
        *problem = std::string(spec.name) + ": " + *problem;
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    out->hex.clear();
    for (const unsigned char b : bytes) {
        out->hex += kDigits[b >> 4];
        out->hex += kDigits[b & 0x0F];
    }
    return true;
}

}  // namespace

bool parse_number(const std::string& text, std::int64_t* value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    int base = 10;
    if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the sign or prefix: "", "-" and "0x" all end here.
    if (i == text.size()) return false;
    constexpr std::uint64_t kLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = digit_value(text[i], base);
        if (d < 0) return false;
        // Tests before multiplying, so magnitude cannot wrap. With 922337203685477580 read so far,
        // a next digit 7 gives exactly the INT64_MAX limit and passes; an 8 is refused.
        if (magnitude >
            (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
    *value = negative ? -signed_magnitude : signed_magnitude;
    return true;
}

bool check_args(const Command& command, const std::vector<std::string>& words, Args* out,
                std::string* problem) {
    std::size_t next = 0;
    for (const ArgSpec& spec : command.args) {
        if (next == words.size()) {
            *problem = std::string("missing ") + spec.name;
            return false;
        }
        if (spec.kind == ArgKind::kHex) {
            std::string text;
            // Uses up all remaining words, so a hex spec has to be the last one of its command.
            for (; next < words.size(); ++next) text += (text.empty() ? "" : " ") + words[next];
            if (!check_hex(spec, text, out, problem)) return false;
        } else if (!check_number(spec, words[next++], out, problem)) {
            return false;
        }
    }
    if (next < words.size()) {
        *problem = "unexpected argument '" + words[next] + "'";
        return false;
    }
    return true;
}

std::string arg_synopsis(const Command& command) {
    std::string text;
    for (const ArgSpec& spec : command.args) {
        text += text.empty() ? "" : " ";
        text += spec.name;
        if (spec.kind == ArgKind::kHex) text += "...";
    }
    return text;
}

}  // namespace halvo_cli
