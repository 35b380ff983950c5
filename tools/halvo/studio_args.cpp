#include "studio_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace halvo_cli {
namespace {

bool positive_decimal(const std::string& text, double low, double high, double* out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

const std::map<std::string, std::string>& goto_studio_options() {
    static const std::map<std::string, std::string> options = {
        {"--robot", "a robot description file"},
        {"--too-fast", "stretch or refuse"},
    };
    return options;
}

const std::map<std::string, std::string>& move_studio_options() {
    static const std::map<std::string, std::string> options = {
        {"--robot", "a robot description file"},
        {"--too-fast", "stretch or refuse"},
        {"--repeat", "N"},
        {"--loop", ""},
        {"--speed", "a factor"},
        {"--reverse", ""},
        {"--soft-start", ""},
    };
    return options;
}

bool parse_studio_option(const std::string& name, const std::string& value, StudioRequest* out,
                         bool* taken, std::string* problem) {
    *taken = true;
    if (name == "--robot") {
        out->robot = value;
    } else if (name == "--too-fast") {
        if (value != "stretch" && value != "refuse") {
            *problem = "--too-fast: '" + value + "' is not stretch or refuse";
            return false;
        }
        out->too_fast =
            value == "refuse" ? halvo::motion::TooFast::refuse : halvo::motion::TooFast::stretch;
    } else if (name == "--repeat") {
        double n = 0;
        if (!positive_decimal(value, 1, 1000000, &n) || n != std::floor(n)) {
            *problem = "--repeat: '" + value + "' is not a count from 1 to 1000000";
            return false;
        }
        out->repeat = static_cast<int>(n);
    } else if (name == "--loop") {
        out->repeat = 0;
    } else if (name == "--speed") {
        if (!positive_decimal(value, 0.01, 100, &out->speed)) {
            *problem = "--speed: '" + value + "' is not a factor from 0.01 to 100";
            return false;
        }
    } else if (name == "--reverse") {
        out->reverse = true;
    } else if (name == "--soft-start") {
        out->soft_start = true;
    } else {
        *taken = false;
    }
    return true;
}

}  // namespace halvo_cli
