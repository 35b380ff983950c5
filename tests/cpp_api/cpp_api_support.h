// Helpers of the C++ API tests on the scripted board: the replies a
// controller link's opening needs, and a check of a thrown halvo::Error.
#ifndef HALVO_TESTS_CPP_API_SUPPORT_H
#define HALVO_TESTS_CPP_API_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "fake_board.h"
#include "halvo4.hpp"

namespace cpp_api_test {

using fake::Bytes;

inline const Bytes kAck = {0x04, 0xFE, 0x06, 0x08};
inline const Bytes kOptionsReply = {0x05, 0x00, 0x4D, 0x80, 0xD2};

// The acknowledge and options replies halvo_init reads.
inline void queue_open() {
    fake::queue_reply(kAck);
    fake::queue_reply(kOptionsReply);
}

inline halvo::Controller open_controller() {
    queue_open();
    return halvo::Controller();
}

// Runs call, which must throw halvo::Error, and returns the error.
template <typename Call>
halvo::Error error_of(Call call) {
    try {
        call();
    } catch (const halvo::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no halvo::Error was thrown";
    return halvo::Error(0, "");
}

// Runs call, which must throw std::logic_error (a closed link), and
// returns its text.
template <typename Call>
std::string logic_error_of(Call call) {
    try {
        call();
    } catch (const halvo::Error& error) {
        ADD_FAILURE() << "halvo::Error instead of std::logic_error: " << error.what();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no std::logic_error was thrown";
    return "";
}

}  // namespace cpp_api_test

#endif
