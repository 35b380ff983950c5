// Helpers shared by the ICS tests: a fresh record on a reset fake board, and
// capture of what a call prints to standard output.
#ifndef HALVO_TESTS_ICS_TEST_SUPPORT_H
#define HALVO_TESTS_ICS_TEST_SUPPORT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_board.h"
#include "halvo4.h"

namespace ics_test {

// Text a test puts in the error text to see that a call left it alone.
constexpr const char* kUntouched = "left by the caller";

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0, sizeof link);
        std::strcpy(link.error, kUntouched);
    }

    std::string error() const { return link.error; }
    fake::Bytes swap(std::size_t n) const { return fake::Bytes(link.swap, link.swap + n); }
    void fill_swap(unsigned char value) { std::memset(link.swap, value, sizeof link.swap); }

    ICSData link;
};

// Runs a call and returns what it printed. The trace goes through stdio, so
// both ends of the capture flush it.
template <typename Call>
std::string printed_by(Call call) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// A call that must be refused before it touches the board or the swap buffer.
struct Refusal {
    const char* name;
    std::function<int(ICSData*)> call;
    const char* message;
};

inline void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
inline std::string refusal_name(const ::testing::TestParamInfo<Refusal>& info) {
    return info.param.name;
}

class Refused : public Link, public ::testing::WithParamInterface<Refusal> {
protected:
    void expect_refused() {
        fill_swap(0xAA);
        EXPECT_EQ(GetParam().call(&link), -1);
        EXPECT_EQ(error(), GetParam().message);
        EXPECT_TRUE(fake::calls().empty());
        EXPECT_EQ(swap(ICS_SWAP_SIZE), fake::Bytes(ICS_SWAP_SIZE, 0xAA));
    }
};

inline fake::Bytes pattern(std::size_t n) {
    fake::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

}  // namespace ics_test

#endif
