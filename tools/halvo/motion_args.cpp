/*
 * Turns the words after a motion subcommand's name into a filled request, or into false with a
 * sentence on what is wrong. Each parse function first has split() part the options from the other
 * words, checking option names against the subcommand's own list, then reads the options, and
 * looks at the remaining words last. Thus an option works the same before or after the words it
 * affects. Values are written into the request as they are read, so after a false result it may be
 * partly filled and must not be used.
 */
#include "motion_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "args.h"
#include "halvo4_wire.h"

namespace halvo_cli {
namespace {

// An option and its value, in either form: "--in 500" or "--in=500".
struct OptionValue {
    // With its leading dashes and without the '=', as in "--in".
    std::string name;
    // Empty for a flag only: split() refuses an empty value for any other option.
    std::string value;
};

// Both lists keep the order of the command line, so where a reader simply assigns, the last of a
// repeated option wins.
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
        // Words from literal_from on stood after "--" and are positional whatever they look like.
        // So is a word with a single dash, such as "-1".
        if (i >= in.literal_from || word.rfind("--", 0) != 0) {
            out->positional.push_back(word);
            continue;
        }
        const std::size_t eq = word.find('=');
        // Without a '=', eq is npos and substr returns the whole word.
        const std::string name = word.substr(0, eq);
        const auto known = value_names.find(name);
        if (known == value_names.end()) {
            *problem = "unknown option '" + name + "'";
            return false;
        }
        // An empty value name in the table marks a flag. It never takes the next word, so in
        // "--hold poses" the second word stays positional.
        if (known->second.empty()) {  // a flag
            if (eq != std::string::npos) {
                *problem = name + " takes no value";
                return false;
            }
            out->options.push_back({name, ""});
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
        } else if (i + 1 < in.words.size() && i + 1 < in.literal_from) {
            // The next word is the value even if it starts with "--", but not if it lies beyond
            // the "--" mark: "--in -- 500" ends in "--in needs MS". The increment keeps the word
            // from being read a second time.
            value = in.words[++i];
        }
        // Reached both by "--in" as the last word and by "--in=".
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
    // The character test keeps out what strtod would otherwise take: signs, leading blanks,
    // exponents, hex, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer catches what the character test lets through: "1.2.3" stops at the second
    // point, and "." converts nothing.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

// Both limits are included. The comparison is made in 64 bits, before the cast, so a large number
// cannot wrap into the range.
bool parse_int_in(const std::string& text, int min, int max, int* out) {
    std::int64_t value = 0;
    if (!parse_number(text, &value) || value < min || value > max) return false;
    *out = static_cast<int>(value);
    return true;
}

// "left_elbow=45.5": a joint's target, in its description's units (checked
// once the description is read).
bool parse_joint_target(const std::string& word, GotoRequest* out, std::string* problem) {
    const std::size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    // Without a '=', eq + 1 would wrap to 0 and the whole word would pass as its own value; the
    // empty text is refused below instead.
    const std::string text = eq == std::string::npos ? "" : word.substr(eq + 1);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Unlike parse_decimal this accepts a sign and an exponent, so "-12.5" and "1e2" are valid
    // targets. The letters searched for keep out hex numbers, "nan" and "inf".
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) ||
        text.find_first_of("xXpPnN") != std::string::npos) {
        *problem = "'" + word + "' is not NAME=VALUE (a joint and a number)";
        return false;
    }
    // emplace does not overwrite, so a second target for the same joint is reported rather than
    // replacing the first.
    if (!out->joint_targets.emplace(name, value).second) {
        *problem = "joint " + name + " is named twice";
        return false;
    }
    return true;
}

// "6=8000": one servo's target.
bool parse_target(const std::string& word, std::map<int, int>* targets, std::string* problem) {
    const std::size_t eq = word.find('=');
    int id = 0;
    int position = 0;
    // The test for a missing '=' has to come first: it keeps eq + 1 from wrapping to 0 in the
    // second substr. "6=8000" gives id 6 and position 8000.
    if (eq == std::string::npos || !parse_int_in(word.substr(0, eq), 0, HALVO_ICS_MAX_ID, &id) ||
        !parse_int_in(word.substr(eq + 1), kMinTarget, kMaxTarget, &position)) {
        *problem = "'" + word + "' is not ID=POS (ID " HALVO_TEXT_ID_RANGE ", POS " +
                   std::to_string(kMinTarget) + "-" + std::to_string(kMaxTarget) + ")";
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
            // A marker instead of a time: the word "line" is stored as this constant.
            out->reply_timeout_us = halvo::motion::kReplyTimeoutFromLine;
        } else if (parse_decimal(option.value, &ms) && ms >= 0.001 && ms <= kMaxReplyTimeoutMs) {
            // Milliseconds become whole microseconds, so 12.5 is stored as 12500. The lower limit
            // of 0.001 ms is one microsecond; without it 0.0004 would round to 0.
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
    // True with *taken false is no error: the caller goes on to try the option as one of its own.
    return true;
}

// The two options' names and the names of their values.
std::pair<const std::string, std::string> reply_timeout_option() {
    // The return type is the map's own element type, so the result can stand directly in the
    // braces of an option table.
    return {"--reply-timeout", "MS or line"};
}
std::pair<const std::string, std::string> on_missing_option() {
    return {"--on-missing", "skip or stop"};
}

}  // namespace

// Without --ids the range in *out is left as the caller set it.
bool parse_scan(const MotionWords& in, ScanRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in, {{"--ids", "FIRST-LAST"}, reply_timeout_option()}, &words, problem))
        return false;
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
        // The text is cut at the first '-', and both ends are included: "3-9" covers seven IDs and
        // "5-5" one. A range that runs backwards is refused, not swapped.
        if (dash == std::string::npos ||
            !parse_int_in(option.value.substr(0, dash), 0, HALVO_ICS_MAX_ID, &first) ||
            !parse_int_in(option.value.substr(dash + 1), 0, HALVO_ICS_MAX_ID, &last) ||
            last < first) {
            *problem =
                "--ids: '" + option.value + "' is not FIRST-LAST within " HALVO_TEXT_ID_RANGE;
            return false;
        }
        // Stored only once both ends have passed, so the request never holds half a range.
        out->first_id = first;
        out->last_id = last;
    }
    return true;
}

// Options go to the shared reply reader, then to the studio reader, and only what neither takes is
// handled here.
bool parse_goto(const MotionWords& in, GotoRequest* out, std::string* problem) {
    SplitWords words;
    std::map<std::string, std::string> names = {{"--in", "MS"},
                                                {"--profile", "linear, minjerk, eased or spline"},
                                                reply_timeout_option(),
                                                on_missing_option()};
    // insert leaves a name that is already in the map as it is, so the entries above win over a
    // studio option of the same name.
    names.insert(goto_studio_options().begin(), goto_studio_options().end());
    if (!split(in, names, &words, problem)) return false;
    for (const OptionValue& option : words.options) {
        bool taken = false;
        if (!parse_reply_option(option, &out->replies, &taken, problem)) return false;
        if (taken) continue;
        if (!parse_studio_option(option.name, option.value, &out->studio, &taken, problem))
            return false;
        if (taken) continue;
        if (option.name == "--in") {
            // parse_decimal accepts 0, hence the test against it here.
            if (!parse_decimal(option.value, &out->in_ms) || out->in_ms <= 0 ||
                out->in_ms > kMaxDurationMs) {
                *problem = "--in: '" + option.value + "' is not a time in ms above 0, at most " +
                           std::to_string(static_cast<int>(kMaxDurationMs));
                return false;
            }
        } else if (option.value == "linear" || option.value == "minjerk" ||
                   option.value == "eased" || option.value == "spline") {
            out->profile = option.value;
        } else {
            *problem = "--profile: '" + option.value + "' is not linear, minjerk, eased or spline";
            return false;
        }
    }
    if (words.positional.empty()) {
        *problem = "missing ID=POS";
        return false;
    }
    // A word that starts with a letter names a joint of the description.
    const bool all_parsed =
        std::all_of(words.positional.begin(), words.positional.end(), [&](const std::string& word) {
            // The joint form needs a robot description. Without one, "left_elbow=45" falls through
            // to parse_target and is refused as not being ID=POS. The options have been read by
            // now, so the description may be named after the joints.
            if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) &&
                !out->studio.robot.empty())
                return parse_joint_target(word, out, problem);
            return parse_target(word, &out->targets, problem);
        });
    // all_of stops at the first word that fails, so *problem speaks of that word.
    return all_parsed;
}

bool parse_move(const MotionWords& in, MoveRequest* out, std::string* problem) {
    SplitWords words;
    std::map<std::string, std::string> names = {{"--rate", "HZ"},
                                                {"--csv", "a file name (or - for standard output)"},
                                                reply_timeout_option(),
                                                on_missing_option()};
    names.insert(move_studio_options().begin(), move_studio_options().end());
    if (!split(in, names, &words, problem)) return false;
    for (const OptionValue& option : words.options) {
        bool taken = false;
        if (!parse_reply_option(option, &out->replies, &taken, problem)) return false;
        if (taken) continue;
        if (!parse_studio_option(option.name, option.value, &out->studio, &taken, problem))
            return false;
        if (taken) continue;
        if (option.name == "--csv") {
            // Kept as typed, with "-" for standard output. What remains for the next branch is
            // --rate, as split() let no unknown name through.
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
    // Exactly one file is taken; the message names the first word too many.
    if (words.positional.size() > 1) {
        *problem = "unexpected argument '" + words.positional[1] + "'";
        return false;
    }
    out->file = words.positional.front();
    return true;
}

namespace {

// "3,5,7" or "left_elbow,left_wrist".
std::vector<std::string> items_of(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The comparison includes the end of the text, so a trailing comma yields a last empty item:
    // "3," gives "3" and "". Empty items are handed to the caller rather than dropped.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        items.push_back(list.substr(start, comma - start));
        // After the last item comma equals the size, so start passes it and the loop ends.
        start = comma + 1;
    }
    return items;
}

// Shared by --for and --every, hence the option's own name in the message.
bool time_option(const OptionValue& option, double* out, std::string* problem) {
    if (!parse_decimal(option.value, out) || *out <= 0 || *out > kMaxDurationMs) {
        *problem = option.name + ": '" + option.value + "' is not a time in ms above 0, at most " +
                   std::to_string(static_cast<int>(kMaxDurationMs));
        return false;
    }
    return true;
}

}  // namespace

bool parse_teach(const MotionWords& in, TeachRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in,
               {{"--ids", "ID,ID..."},
                {"--joints", "NAME,NAME..."},
                {"--robot", "a robot description file"},
                {"--for", "MS"},
                {"--every", "MS"},
                {"--rate", "HZ"},
                {"--profile", "linear, minjerk, eased or spline"},
                {"--hold", ""}},
               &words, problem))
        return false;
    for (const OptionValue& option : words.options) {
        if (option.name == "--ids") {
            // IDs add up over repeated --ids options, and the search for duplicates covers them
            // all: "--ids 3 --ids 3" is refused like "--ids 3,3".
            for (const std::string& item : items_of(option.value)) {
                int id = 0;
                if (!parse_int_in(item, 0, HALVO_ICS_MAX_ID, &id) ||
                    std::find(out->ids.begin(), out->ids.end(), id) != out->ids.end()) {
                    *problem = "--ids: '" + option.value +
                               "' is not a list of distinct IDs " HALVO_TEXT_ID_RANGE;
                    return false;
                }
                out->ids.push_back(id);
            }
        } else if (option.name == "--joints") {
            // A second --joints replaces the first list, unlike --ids. The names are stored as
            // typed, since no description has been read at this point.
            out->joints = items_of(option.value);
        } else if (option.name == "--robot") {
            out->robot = option.value;
        } else if (option.name == "--for") {
            if (!time_option(option, &out->for_ms, problem)) return false;
        } else if (option.name == "--every") {
            if (!time_option(option, &out->every_ms, problem)) return false;
        } else if (option.name == "--rate") {
            if (!parse_decimal(option.value, &out->rate_hz) || out->rate_hz <= 0 ||
                out->rate_hz > kMaxRateHz) {
                *problem = "--rate: '" + option.value + "' is not a rate in Hz above 0, at most " +
                           std::to_string(static_cast<int>(kMaxRateHz));
                return false;
            }
        } else if (option.name == "--profile") {
            halvo::motion::Profile p{};
            // "step" is refused by name, whatever parse_profile says of it. The parsed profile
            // serves only as a check; the request keeps the text.
            if (!halvo::motion::parse_profile(option.value, &p) || option.value == "step") {
                *problem =
                    "--profile: '" + option.value + "' is not linear, minjerk, eased or spline";
                return false;
            }
            out->profile = option.value;
        } else {
            // Only --hold is left here. An option added to the table above needs its own branch
            // before this one, or it would set hold.
            out->hold = true;
        }
    }
    // The size is not 1 in here, so a list that is not empty has at least two words and index 1
    // exists.
    if (words.positional.size() != 1) {
        *problem = words.positional.empty() ? "missing FILE (the pose file to write)"
                                            : "unexpected argument '" + words.positional[1] + "'";
        return false;
    }
    out->file = words.positional.front();
    // One of the two is enough, and both together are accepted.
    if (out->ids.empty() && out->joints.empty()) {
        *problem = "missing --ids or --joints: which servos to teach";
        return false;
    }
    // Tested after the loop, so --robot may stand before or after --joints.
    if (!out->joints.empty() && out->robot.empty()) {
        *problem = "--joints needs --robot FILE";
        return false;
    }
    return true;
}

bool parse_mirror(const MotionWords& in, MirrorRequest* out, std::string* problem) {
    SplitWords words;
    if (!split(in, {{"--robot", "a robot description file"}}, &words, problem)) return false;
    // --robot is the only name split() lets through, so the name needs no test.
    for (const OptionValue& option : words.options) out->robot = option.value;
    if (words.positional.size() > 2) {
        *problem = "unexpected argument '" + words.positional[2] + "'";
        return false;
    }
    // The message says what is still to be given: both files, or just OUT when one word is there.
    if (words.positional.size() < 2) {
        *problem = std::string("missing ") + (words.positional.empty() ? "IN and OUT" : "OUT") +
                   " (the pose file to mirror, and the one to write)";
        return false;
    }
    out->in = words.positional[0];
    out->out = words.positional[1];
    // An empty "--robot=" was already refused by split(), so this speaks of an option that was not
    // given.
    if (out->robot.empty()) {
        *problem = "missing --robot FILE: the description's mirror pairs";
        return false;
    }
    return true;
}

}  // namespace halvo_cli
