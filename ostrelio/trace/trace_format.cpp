/*
 * Builds the header, hex and settings text of a trace; callers add stamps, event words and
 * newlines.
 */
#include "trace/trace_format.h"

namespace ostrelio::trace {

std::string header() { return std::string(kMagic) + " " + std::to_string(kVersion); }

void append_hex(std::string* out, const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        // Tests *out, not i, so bytes appended one call at a time still get their blank: "04",
        // then 0xfe, gives "04 fe".
        if (!out->empty()) out->push_back(' ');
        out->push_back(digits[data[i] >> 4]);
        out->push_back(digits[data[i] & 0x0F]);
    }
}

std::string line_settings(std::uint32_t baud, int data_bits, char parity, int stop_bits) {
    return std::to_string(baud) + " " + std::to_string(data_bits) + parity +
           std::to_string(stop_bits);
}

}  // namespace ostrelio::trace
