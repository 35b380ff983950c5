// Filling the C records' fixed text fields.
#ifndef HALVO_DIAG_TEXT_H
#define HALVO_DIAG_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "printable.h"

namespace halvo::diag_core {

// Copies text as it is into a field of size bytes, cut to fit (never in
// the middle of a UTF-8 character), always terminated.
inline void copy_name(char* field, std::size_t size, const std::string& text) {
    if (size == 0) return;
    const bool cut = text.size() > size - 1;
    std::size_t n = cut ? size - 1 : text.size();
    const auto continuation = [&text](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    if (cut) {
        while (n > 0 && continuation(n)) --n;
    }
    text.copy(field, n);
    field[n] = '\0';
}

// The same for what a record shows: every text of a record may come from
// outside (sysfs, another user's process name, a device path), so it is
// made printable (base/printable.h) on the way in, once for every front
// end: no field can move a terminal's cursor or make JSON invalid.
inline void copy_text(char* field, std::size_t size, const std::string& text) {
    copy_name(field, size, base::printable(text));
}

template <std::size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    copy_text(field, N, text);
}

// "0x4d80", "0403": numbers as the user sees them elsewhere.
inline std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// The library's message without the newline that ends transport messages.
inline std::string without_newline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace halvo::diag_core

#endif
