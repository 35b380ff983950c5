/*
 * Draws a token as hex text from the system's random source and compares two tokens over their
 * full length.
 */
#include "token.h"

#include <cstddef>
#include <random>

namespace console {

std::string make_token() {
    std::random_device source;  // the system's random source, not a seeded generator
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const unsigned word = source();
        // Takes the lowest four bits first: 0x1234abcd adds dcba4321. Four words of eight digits
        // make the 32.
        for (int nibble = 0; nibble < 8; ++nibble) token += kDigits[(word >> (4 * nibble)) & 0xF];
    }
    return token;
}

bool same_token(const std::string& expected, const std::string& given) {
    if (expected.size() != given.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return difference == 0;
}

}  // namespace console
