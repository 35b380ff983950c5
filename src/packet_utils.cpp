// Raw packets in the swap buffer: test a checksum, load from hex text.
// Neither touches the port or the error text.
#include <cstring>

#include "controller_frame.h"
#include "halvo4.h"

namespace {

// The value of a hexadecimal digit, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t count_hex_digits(const char* text) {
    std::size_t digits = 0;
    for (const char* p = text; *p != '\0'; ++p) digits += hex_value(*p) >= 0;
    return digits;
}

}  // namespace

extern "C" {

int halvo_verify_checksum(HalvoInstance* link, int32_t n) {
    if (n < 0 || n >= HALVO_SWAP_SIZE) return -1;
    const auto length = static_cast<std::size_t>(n);
    return halvo::frame_checksum(link->swap, length) == link->swap[length] ? 0 : -1;
}

// Every character that is not a hex digit is skipped (blanks, commas, the
// x of 0x ...). A trailing odd digit becomes a byte of its own but is not
// counted. A text with more digits than the swap buffer holds is refused
// whole, so the buffer never holds half of a packet.
int halvo_load_asciihex(HalvoInstance* link, const char* text) {
    if (text == nullptr) return -1;
    const std::size_t digits = count_hex_digits(text);
    if (digits > std::size_t{2} * HALVO_SWAP_SIZE) return -1;
    std::memset(link->swap, 0, HALVO_SWAP_SIZE);
    std::size_t seen = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int value = hex_value(*p);
        if (value < 0) continue;
        unsigned char& byte = link->swap[seen / 2];
        byte = static_cast<unsigned char>(seen % 2 == 0 ? value : (byte << 4) | value);
        ++seen;
    }
    return static_cast<int>(digits / 2);
}

}  // extern "C"
