/*
 * Walks text from outside and builds a copy fit for a terminal. Printable ASCII is copied, a byte
 * from 0x80 up is offered to a UTF-8 check that returns the sequence's length or 0, and what
 * remains becomes \xNN. After a rejected sequence just its first byte is escaped, and the scan
 * resumes at the next one.
 */
#include "printable.h"

#include <cstdint>

namespace base {
namespace {

void escape(std::string* out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out->append("\\x");
    out->push_back(digits[byte >> 4]);
    out->push_back(digits[byte & 0x0F]);
}

// The length of the well-formed UTF-8 sequence of a printable character
// (U+00A0 and above) at text[i], or 0.
std::size_t printable_utf8(std::string_view text, std::size_t i) {
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i + k) & 0x3Fu);
    }
    // Indexed by length, the smallest code that needs that many bytes: E0 80 AF decodes to 0x2F,
    // below 0x800, so it is refused.
    static const std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool overlong = code < kShortest[length];
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // C2 9B decodes to 0x9B, a C1 control, so printable() shows it as \xc2\x9b.
    const bool c1_control = code < 0xA0;
    return overlong || surrogate || c1_control || code > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (const std::size_t n = byte >= 0x80 ? printable_utf8(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            escape(&out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace base
