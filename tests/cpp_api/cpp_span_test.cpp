// halvo4.hpp compiled as C++20: write and trx take a std::span of bytes (of
// unsigned char, std::byte or const elements), as any contiguous bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "cpp_api_support.h"

namespace cpp_api_test {
namespace {

static_assert(__cplusplus >= 202002L, "this test is built as C++20");

TEST(CppSpan, WriteAndTrxTakeSpans) {
    fake::reset();
    halvo::IcsLink link;
    std::array<unsigned char, 4> buffer = {0xA6, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(link.write(std::span(buffer).first(2)), 2);
    const std::array<std::byte, 2> bytes = {std::byte{0xA6}, std::byte{0x02}};
    EXPECT_EQ(link.write(std::span<const std::byte>(bytes)), 2);
    fake::queue_reply({0x26, 0x01, 0x3C});
    EXPECT_EQ(link.trx(std::span<const unsigned char>(buffer.data(), 2), 3),
              Bytes({0x26, 0x01, 0x3C}));
    const std::vector<Bytes> expected = {{0xA6, 0x01}, {0xA6, 0x02}, {0xA6, 0x01}};
    EXPECT_EQ(fake::sends(), expected);
}

}  // namespace
}  // namespace cpp_api_test
