// Fuzzes the two packet utilities against a plain reference.
//
// Input: byte 0 picks the call, the next four bytes are the count for the
// checksum test (any 32-bit value), the next 256 fill the swap buffer, the
// rest is the text for the hex loader. The text lives in a heap block of
// exactly its size, so a read past its terminator is caught; the record is a
// heap block of exactly its size, so a write past it is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "expect.h"
#include "halvo4.h"

namespace {

constexpr std::size_t kMaxDigits = 2 * HALVO_SWAP_SIZE;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The swap buffer a hex text should give, and the digit count.
std::vector<unsigned char> reference_load(const char* text, std::size_t* digits) {
    std::vector<int> values;
    for (const char* p = text; *p != '\0'; ++p)
        if (hex_digit(*p) >= 0) values.push_back(hex_digit(*p));
    *digits = values.size();
    std::vector<unsigned char> swap(HALVO_SWAP_SIZE, 0);
    if (values.size() > kMaxDigits) return swap;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2)
        swap[i / 2] = static_cast<unsigned char>(values[i] << 4 | values[i + 1]);
    if (values.size() % 2 != 0) swap[values.size() / 2] = static_cast<unsigned char>(values.back());
    return swap;
}

int reference_checksum(const HalvoInstance& link, std::int32_t n) {
    if (n < 0 || n > HALVO_SWAP_SIZE - 1) return -1;
    unsigned sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += link.swap[i];
    return (sum & 0xFF) == link.swap[n] ? 0 : -1;
}

// Everything but the swap buffer must come back as it went in.
void expect_only_swap_changed(const HalvoInstance& before, const HalvoInstance& after) {
    FUZZ_EXPECT(before.reserved == after.reserved);
    FUZZ_EXPECT(std::memcmp(before.error, after.error, HALVO_ERROR_SIZE) == 0);
    FUZZ_EXPECT(std::memcmp(before.options, after.options, sizeof before.options) == 0);
    FUZZ_EXPECT(before.debug == after.debug);
}

void fuzz_load(HalvoInstance* link, const std::string& text, bool null_text) {
    fuzz_expect::current_call() = "halvo_load_asciihex";
    const HalvoInstance before = *link;
    if (null_text) {
        FUZZ_EXPECT(halvo_load_asciihex(link, nullptr) == -1);
        FUZZ_EXPECT(std::memcmp(&before, link, sizeof before) == 0);
        return;
    }
    const auto exact = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(exact.get(), text.c_str(), text.size() + 1);
    const int result = halvo_load_asciihex(link, exact.get());
    FUZZ_EXPECT(std::strcmp(exact.get(), text.c_str()) == 0);  // read only
    expect_only_swap_changed(before, *link);

    std::size_t digits = 0;
    const std::vector<unsigned char> expected = reference_load(text.c_str(), &digits);
    if (digits > kMaxDigits) {
        FUZZ_EXPECT(result == -1);
        FUZZ_EXPECT(std::memcmp(before.swap, link->swap, HALVO_SWAP_SIZE) == 0);
        return;
    }
    FUZZ_EXPECT(result >= 0 && result <= HALVO_SWAP_SIZE);
    FUZZ_EXPECT(static_cast<std::size_t>(result) == digits / 2);
    FUZZ_EXPECT(std::memcmp(expected.data(), link->swap, HALVO_SWAP_SIZE) == 0);
}

void fuzz_checksum(HalvoInstance* link, std::int32_t n) {
    fuzz_expect::current_call() = "halvo_verify_checksum";
    const HalvoInstance before = *link;
    const int result = halvo_verify_checksum(link, n);
    FUZZ_EXPECT(result == 0 || result == -1);
    FUZZ_EXPECT(result == reference_checksum(before, n));
    FUZZ_EXPECT(std::memcmp(&before, link, sizeof before) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider script(data, size);
    const auto choice = script.ConsumeIntegral<std::uint8_t>();
    const auto n = script.ConsumeIntegral<std::int32_t>();

    auto link = std::make_unique<HalvoInstance>();
    link->reserved = 0x5EEDF00Du;
    const std::vector<unsigned char> fill = script.ConsumeBytes<unsigned char>(HALVO_SWAP_SIZE);
    if (!fill.empty()) std::memcpy(link->swap, fill.data(), fill.size());
    std::memset(link->error, '~', HALVO_ERROR_SIZE);  // deliberately unterminated
    link->options[0] = 0x4D;
    link->options[1] = 0x80;
    link->debug = 0x100;

    if (choice % 2 == 0) {
        fuzz_checksum(link.get(), n);
        // The count the loader's results mean: a whole packet from byte 0.
        fuzz_checksum(link.get(), static_cast<std::int32_t>(link->swap[0]) - 1);
    } else {
        fuzz_load(link.get(), script.ConsumeRemainingBytesAsString(), choice == 0xFF);
    }
    return 0;
}
