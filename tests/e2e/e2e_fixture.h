// A library link to the simulated robot, run once in-process and once over
// the pty through termios.
#ifndef HALVO_TESTS_E2E_FIXTURE_H
#define HALVO_TESTS_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "halvo4.h"
#include "peer.h"

namespace e2e {

class RobotLink : public ::testing::TestWithParam<Way> {
protected:
    void TearDown() override {
        halvo_close(&halvo);
        peer.reset();
    }
    // Starts the robot with options; false (test failed) when it is not up.
    bool robot(const std::string& options = "") {
        peer = std::make_unique<Peer>(GetParam(), options);
        EXPECT_TRUE(peer->ready()) << peer->problem();
        return peer->ready();
    }
    // Runs call and returns how long it took, in milliseconds.
    template <typename F>
    static long long timed_ms(F call) {
        const auto t0 = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    }

    std::unique_ptr<Peer> peer;
    HalvoInstance halvo{};
    ICSData ics{};
};

inline std::string way_label(const ::testing::TestParamInfo<Way>& info) {
    return way_name(info.param);
}

}  // namespace e2e

#endif
