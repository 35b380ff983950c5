// Raw packet helpers: the checksum test and the hexadecimal loader. Neither
// may touch the board or the error text.
#include <climits>
#include <string>

#include "command_test_support.h"

namespace {

using command_test::Command;
using command_test::kUntouched;
using fake::Bytes;

// Fixture for helpers that work on memory alone. TearDown runs after each test and fails it if a
// board call was recorded or the error text no longer equals kUntouched, so a test that writes to
// link.error has to put kUntouched back before it ends.
class PacketUtils : public Command {
protected:
    void TearDown() override {
        EXPECT_TRUE(fake::calls().empty());
        EXPECT_EQ(error(), kUntouched);
    }
    // No bounds check: bytes must fit in the swap buffer. Bytes past the end of the argument keep
    // their old value, which is why callers run fill_swap() first.
    void put(const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) link.swap[i] = bytes[i];
    }
    // The whole swap buffer: bytes, then zeros.
    static Bytes padded(const Bytes& bytes) {
        Bytes all(HALVO_SWAP_SIZE, 0);
        for (std::size_t i = 0; i < bytes.size(); ++i) all[i] = bytes[i];
        return all;
    }
};

struct ChecksumCase {
    const char* name;
    Bytes swap;
    std::int32_t n;
    int result;
};

// swap[n] must equal the low byte of the sum of the n bytes before it: 0x05 + 0x00 + 0xC8 + 0x80 =
// 0x14D, so 0x4D passes. With n = 0 the sum is empty and byte 0 itself must be zero.
TEST_F(PacketUtils, VerifyChecksumComparesTheLowEightBits) {
    const ChecksumCase cases[] = {
        {"ack, sum 0x108", {0x04, 0xFE, 0x06, 0x08}, 3, 0},
        {"ack, wrong sum", {0x04, 0xFE, 0x06, 0x09}, 3, -1},
        {"options reply", {0x05, 0x00, 0xC8, 0x80, 0x4D}, 4, 0},
        {"options reply, no carry", {0x05, 0x00, 0x4D, 0x80, 0xD2}, 4, 0},
        {"n 0, byte 0 zero", {0x00}, 0, 0},
        {"n 0, byte 0 set", {0x01}, 0, -1},
        {"n -1", {0x00}, -1, -1},
        {"n INT_MIN", {0x00}, INT_MIN, -1},
        {"n INT_MAX", {0x00}, INT_MAX, -1},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        fill_swap(0);
        put(c.swap);
        EXPECT_EQ(halvo_verify_checksum(&link, c.n), c.result);
    }
}

TEST_F(PacketUtils, VerifyChecksumStaysInsideTheSwapBuffer) {
    fill_swap(0x01);
    link.swap[255] = 255;  // 255 bytes of 1 sum to 0xFF
    EXPECT_EQ(halvo_verify_checksum(&link, 255), 0);
    // n = 256 would compare the byte behind the buffer: the error text's
    // first byte, made to match here. It must not be read.
    fill_swap(0x00);
    link.error[0] = '\0';
    EXPECT_EQ(halvo_verify_checksum(&link, 256), -1);
    // TearDown compares the error text, so the byte cleared above has to be restored.
    std::strcpy(link.error, kUntouched);
}

struct HexCase {
    const char* text;
    int result;
    Bytes bytes;
};

// Characters that are not hex digits are skipped, even inside a pair. The result counts complete
// pairs, while a lone last digit is still stored as a low nibble: "0x1F" has the digits 0, 1, F
// and gives 0x01, 0x0F with result 1.
TEST_F(PacketUtils, LoadAsciiHexConvertsDigitPairsAndClearsTheRest) {
    const HexCase cases[] = {
        {"0A 00 20 00 00 00 3A 00 02 66",
         10,
         {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x02, 0x66}},
        {"fe", 1, {0xFE}},
        {"FE", 1, {0xFE}},
        {"abc", 1, {0xAB, 0x0C}},
        {"0x1F", 1, {0x01, 0x0F}},
        {"1234", 2, {0x12, 0x34}},
        {"1,2;3\n4", 2, {0x12, 0x34}},
        {"", 0, {}},
        {"xyz -+ G!", 0, {}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A non-zero fill exposes any byte the loader fails to clear.
        fill_swap(0x55);
        EXPECT_EQ(halvo_load_asciihex(&link, c.text), c.result);
        EXPECT_EQ(swap(HALVO_SWAP_SIZE), padded(c.bytes));
    }
}

TEST_F(PacketUtils, LoadAsciiHexFillsTheWholeBufferAtMost) {
    std::string full;
    for (int i = 0; i < HALVO_SWAP_SIZE; ++i) full += "a5 ";
    EXPECT_EQ(halvo_load_asciihex(&link, full.c_str()), 256);
    EXPECT_EQ(swap(HALVO_SWAP_SIZE), Bytes(HALVO_SWAP_SIZE, 0xA5));

    // 511 digits: the odd last digit is the 256th byte, not counted.
    const std::string odd = full.substr(0, full.size() - 2);
    // Cutting two characters drops the last '5' and the space after it, leaving 255 pairs and a
    // single 'a'.
    EXPECT_EQ(halvo_load_asciihex(&link, odd.c_str()), 255);
    EXPECT_EQ(link.swap[254], 0xA5);
    EXPECT_EQ(link.swap[255], 0x0A);
}

TEST_F(PacketUtils, LoadAsciiHexRefusesTooLongOrMissingTextAndKeepsTheBuffer) {
    // 513 digits would need a 257th byte.
    std::string over(2 * HALVO_SWAP_SIZE + 1, '7');
    const char* texts[] = {over.c_str(), nullptr};
    for (const char* text : texts) {
        SCOPED_TRACE(text == nullptr ? "null" : "513 digits");
        fill_swap(0x55);
        EXPECT_EQ(halvo_load_asciihex(&link, text), -1);
        EXPECT_EQ(swap(HALVO_SWAP_SIZE), Bytes(HALVO_SWAP_SIZE, 0x55));
    }
}

}  // namespace
