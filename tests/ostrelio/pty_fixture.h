// A test with a pseudo-terminal pair standing in for COM3: OSTRELIO_COM3
// names the slave, the peer (not started unless the test wants it) sits on
// the master, and the port is closed again after every test.
#ifndef TESTS_OSTRELIO_PTY_FIXTURE_H
#define TESTS_OSTRELIO_PTY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "ostrelio.h"
#include "pty_peer.h"

namespace pty_test {

class PtyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        setenv("OSTRELIO_COM3", peer.slave_path().c_str(), 1);
    }
    void TearDown() override { com3_Close(); }

    PtyPeer peer;
};

// Wall time of a call, for "returns promptly" and "waits out its timeout".
template <typename Call>
long long elapsed_ms(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto took = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

}  // namespace pty_test

#endif
