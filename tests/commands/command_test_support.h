// Helpers shared by the controller command tests: a fresh record on a reset
// fake board, the replies the controller gives, and what went on the wire.
#ifndef HALVO_TESTS_COMMAND_TEST_SUPPORT_H
#define HALVO_TESTS_COMMAND_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_board.h"
#include "halvo4.h"

namespace command_test {

// Text a test puts in the error text to see that a call left it alone.
constexpr const char* kUntouched = "left by the caller";

using Call = std::function<int(HalvoInstance*)>;

// A controller reply to a memory read of two bytes (checksum not relevant
// to any command, so left 0).
inline fake::Bytes word_reply(unsigned char low, unsigned char high) {
    return {0x05, 0x00, low, high, 0x00};
}
// The 4-byte replies: acknowledged (0x06 at byte 2, 0x00 at byte 1).
inline fake::Bytes ack_reply() { return {0x04, 0x00, 0x06, 0x0A}; }

class Command : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    // Also used between the rows of a table inside one test.
    void fresh() {
        fake::reset();
        std::memset(&link, 0, sizeof link);
        std::strcpy(link.error, kUntouched);
    }

    std::string error() const { return link.error; }
    int sends() const { return fake::count("com3_Send"); }
    fake::Bytes swap(std::size_t n) const { return fake::Bytes(link.swap, link.swap + n); }
    void fill_swap(unsigned char value) { std::memset(link.swap, value, sizeof link.swap); }

    HalvoInstance link;
};

}  // namespace command_test

#endif
