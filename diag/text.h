// Filling the C records' fixed text fields.
#ifndef HALVO_DIAG_TEXT_H
#define HALVO_DIAG_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace halvo::diag_core {

// Copies text into a field of size bytes, cut to fit, always terminated.
inline void copy_text(char* field, std::size_t size, const std::string& text) {
    if (size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    text.copy(field, n);
    field[n] = '\0';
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
