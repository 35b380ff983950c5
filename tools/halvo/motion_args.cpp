#include "motion_args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "args.h"

namespace halvo_cli {
namespace {

// An option and its value, in either form: "--in 500" or "--in=500".
struct OptionValue {
    std::string name;
    std::string value;
};

struct SplitWords {
    std::vector<std::string> positional;
    std::vector<OptionValue> options;
};

// value_names: the options this subcommand takes, each with the name of its
// value for the message when it is missing ("--in needs MS").
bool split(const MotionWords& in, const std::map<std::string, std::string>& value_names,
           SplitWords* out, std::string* problem) {
    for (std::size_t i = 0; i < in.words.size(); ++i) {
        const std::string& word = in.words[i];
        if (i >= in.literal_from || word.rfind("--", 0) != 0) {
            out->positional.push_back(word);
            continue;
        }
        const std::size_t eq = word.find('=');
        const std::string name = word.substr(0, eq);
        const auto known = value_names.find(name);
        if (known == value_names.end()) {
            *problem = "unknown option '" + name + "'";
            return false;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
        } else if (i + 1 < in.words.size() && i + 1 < in.literal_from) {
            value = in.words[++i];
        }
        if (value.empty()) {
            *problem = name + " needs " + known->second;
            return false;
        }
        out->options.push_back({name, value});
    }
    return true;
}

// A plain decimal number, optionally with a fraction: "500", "12.5".
bool parse_decimal(const std::string& text, double* out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

bool parse_int_in(const std::string& text, int min, int max, int* out) {
    std::int64_t value = 0;
    if (!parse_number(text, &value) || value < min || value > max) return false;
    *out = static_cast<int>(value);
    return true;
}

// "6=8000": one servo's target.
bool parse_target(const std::string& word, std::map<int, int>* targets, std::string* problem) {
    const std::size_t eq = word.find('=');
    int id = 0;
    int position = 0;
    if (eq == std::string::npos || !parse_int_in(word.substr(0, eq), 0, 31, &id) ||
        !parse_int_in(word.substr(eq + 1), kMinTarget, kMaxTarget, &position)) {
        *problem = "'" + word + "' is not ID=POS (ID 0-31, POS " + std::to_string(kMinTarget) +
                   "-" + std::to_string(kMaxTarget) + ")";
        return false;
    }
    if (!targets->emplace(id, position).second) {
        *problem = "servo " + std::to_string(id) + " is named twice";
        return false;
    }
    return true;
}

// --reply-timeout and --on-missing; false with *problem for a bad value.
// An option that is neither is left for the caller (*taken false).
bool parse_reply_option(const OptionValue& option, ReplyRequest* out, bool* taken,
                        std::string* problem) {
    *taken = true;
    if (option.name == "--reply-timeout") {
        double ms = 0;
        if (option.value == "line") {
            out->reply_timeout_us = halvo::motion::kReplyTimeoutFromLine;
        } else if (parse_decimal(option.value, &ms) && ms >= 0.001 && ms <= kMaxReplyTimeoutMs) {
            out->reply_timeout_us = static_cast<int>(std::lround(ms * 1000));
        } else {
            *problem = "--reply-timeout: '" + option.value +
                       "' is not 'line' or a time in ms above 0, at most " +
                       std::to_string(static_cast<int>(kMaxReplyTimeoutMs));
            return false;
        }
        return true;
    }
    if (option.name == "--on-missing") {
        if (option.value == "skip") {
            out->on_missing = halvo::motion::OnMissing::skip;
        } else if (option.value == "stop") {
            out->on_missing = halvo::motion::OnMissing::stop;
        } else {
            *problem = "--on-missing: '" + option.value + "' is not skip or stop";
            return false;
        }
        return true;
    }
    *taken = false;
    return true;
}

const std::pair<const std::string, std::string> kReplyTimeoutOption{"--reply-timeout",
                                                                    "MS or line"};
const std::pair<const std::string, std::string> kOnMissingOption{"--on-missing", "skip or stop"};

}  // namespace

bool parse_scan(const MotionWords& in, ScanRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in, {{"--ids", "FIRST-LAST"}, kReplyTimeoutOption}, &words, problem)) return false;
    if (!words.positional.empty()) {
        *problem = "unexpected argument '" + words.positional.front() + "'";
        return false;
    }
    for (const OptionValue& option : words.options) {
        bool taken = false;
        if (!parse_reply_option(option, &out->replies, &taken, problem)) return false;
        if (taken) continue;
        // --ids
        const std::size_t dash = option.value.find('-');
        int first = 0;
        int last = 0;
        if (dash == std::string::npos ||
            !parse_int_in(option.value.substr(0, dash), 0, 31, &first) ||
            !parse_int_in(option.value.substr(dash + 1), 0, 31, &last) || last < first) {
            *problem = "--ids: '" + option.value + "' is not FIRST-LAST within 0-31";
            return false;
        }
        out->first_id = first;
        out->last_id = last;
    }
    return true;
}

bool parse_goto(const MotionWords& in, GotoRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in,
               {{"--in", "MS"},
                {"--profile", "linear, minjerk or eased"},
                kReplyTimeoutOption,
                kOnMissingOption},
               &words, problem))
        return false;
    bool have_duration = false;
    for (const OptionValue& option : words.options) {
        bool taken = false;
        if (!parse_reply_option(option, &out->replies, &taken, problem)) return false;
        if (taken) continue;
        if (option.name == "--in") {
            if (!parse_decimal(option.value, &out->in_ms) || out->in_ms <= 0 ||
                out->in_ms > kMaxDurationMs) {
                *problem = "--in: '" + option.value + "' is not a time in ms above 0, at most " +
                           std::to_string(static_cast<int>(kMaxDurationMs));
                return false;
            }
            have_duration = true;
        } else if (option.value == "linear" || option.value == "minjerk" ||
                   option.value == "eased") {
            out->profile = option.value;
        } else {
            *problem = "--profile: '" + option.value + "' is not linear, minjerk or eased";
            return false;
        }
    }
    if (words.positional.empty()) {
        *problem = "missing ID=POS";
        return false;
    }
    const bool all_parsed = std::all_of(
        words.positional.begin(), words.positional.end(),
        [&](const std::string& word) { return parse_target(word, &out->targets, problem); });
    if (!all_parsed) return false;
    if (!have_duration) {
        *problem = "missing --in MS";
        return false;
    }
    return true;
}

bool parse_move(const MotionWords& in, MoveRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in,
               {{"--rate", "HZ"},
                {"--csv", "a file name (or - for standard output)"},
                kReplyTimeoutOption,
                kOnMissingOption},
               &words, problem))
        return false;
    for (const OptionValue& option : words.options) {
        bool taken = false;
        if (!parse_reply_option(option, &out->replies, &taken, problem)) return false;
        if (taken) continue;
        if (option.name == "--csv") {
            out->csv = option.value;
        } else if (!parse_decimal(option.value, &out->rate_hz) || out->rate_hz <= 0 ||
                   out->rate_hz > kMaxRateHz) {
            *problem = "--rate: '" + option.value + "' is not a rate in Hz above 0, at most " +
                       std::to_string(static_cast<int>(kMaxRateHz));
            return false;
        }
    }
    if (words.positional.empty()) {
        *problem = "missing FILE";
        return false;
    }
    if (words.positional.size() > 1) {
        *problem = "unexpected argument '" + words.positional[1] + "'";
        return false;
    }
    out->file = words.positional.front();
    return true;
}

}  // namespace halvo_cli
