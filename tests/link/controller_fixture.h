// Shared fixture of the controller link tests: a record filled with 0xAA
// (so untouched bytes show), an old error text, and the packets the link
// sends by itself.
#ifndef HALVO_TESTS_CONTROLLER_FIXTURE_H
#define HALVO_TESTS_CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_board.h"
#include "halvo4.h"

namespace controller_test {

using fake::Bytes;

inline const Bytes kAck = {0x04, 0xFE, 0x06, 0x08};
inline const Bytes kOptionsRead = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C};
inline const Bytes kOptionsReply = {0x05, 0x00, 0x4D, 0x80, 0xD2};

class ControllerLink : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0xAA, sizeof link);
        std::strcpy(link.error, "old text");
        link.debug = 0;
    }

    Bytes swap(std::size_t n) const { return Bytes(link.swap, link.swap + n); }
    std::string error() const { return link.error; }

    HalvoInstance link;
};

}  // namespace controller_test

#endif
