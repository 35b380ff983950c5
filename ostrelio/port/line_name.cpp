// The line's name grammar as one table, and the platform's default.
#include "port/line_name.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "include/ostrelio_line.h"

namespace ostrelio {
namespace {

struct Form {
    const char* prefix;
    // cppcheck-suppress unusedStructMember ; read through the row parse_line_name finds
    NameForm form;
    bool whole;     // the name is the prefix alone, nothing after it
    bool caseless;  // a URL's scheme is case-insensitive (RFC 3986)
};

// Tried in order; a name no row matches is a serial device.
constexpr Form kForms[] = {
    {"sim", NameForm::sim, true, false},
    {"sim:", NameForm::sim, false, false},
    {"replay:", NameForm::replay, false, false},
    {"tcp://", NameForm::tcp, false, true},
    {"rfc2217://", NameForm::rfc2217, false, true},
};

bool matches(const Form& f, const std::string& name) {
    const std::size_t n = std::strlen(f.prefix);
    if (name.size() < n || (f.whole && name.size() != n)) return false;
    return std::equal(f.prefix, f.prefix + n, name.begin(), [&f](char p, char c) {
        return p ==
               (f.caseless ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c);
    });
}

}  // namespace

LineName parse_line_name(const std::string& name) {
    LineName parsed;
    parsed.text = name;
    if (name.empty()) return parsed;
    const auto* f = std::find_if(std::begin(kForms), std::end(kForms),
                                 [&name](const Form& form) { return matches(form, name); });
    if (f == std::end(kForms)) {
        parsed.form = NameForm::device;
        return parsed;
    }
    parsed.form = f->form;
    parsed.rest = name.substr(std::strlen(f->prefix));
    return parsed;
}

int kind_of(NameForm form) {
    switch (form) {
        case NameForm::none: return OLINE_KIND_NONE;
        case NameForm::sim: return OLINE_KIND_SIM;
        case NameForm::replay: return OLINE_KIND_REPLAY;
        case NameForm::tcp: return OLINE_KIND_TCP;
        case NameForm::rfc2217: return OLINE_KIND_RFC2217;
        case NameForm::device: return OLINE_KIND_SERIAL;
    }
    return OLINE_KIND_NONE;
}

const char* default_line() {
#ifdef _WIN32
    return "COM3";
#else
    return "/dev/ttyS2";  // Linux's third serial port
#endif
}

}  // namespace ostrelio
