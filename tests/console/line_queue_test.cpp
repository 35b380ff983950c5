// The line owner's queue, as the console's calls meet it: a request that
// waited its time out leaves the queue and never runs, and the queue holds
// so many at most. The line is held by a job that waits for the test, so
// no wait here depends on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "line_owner.h"

namespace console {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LineQueue : public testing::Test {
protected:
    void SetUp() override {
        setenv("OSTRELIO_COM3", "sim:servos=6", 1);
        line_.start();
        for (int tries = 0; tries < 1000 && line_.status().state != LinkState::connected; ++tries)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(line_.status().state, LinkState::connected) << line_.status().last_error;
        // The line is the test's until release_.
        std::promise<void> started;
        holder_ = std::thread([this, &started] {
            line_.run([this, &started](LineOwner&) {
                started.set_value();
                held_.wait();
                return json::object();
            });
        });
        started.get_future().wait();
    }
    void TearDown() override {
        release();
        line_.stop();
        unsetenv("OSTRELIO_COM3");
    }
    void release() {
        if (holder_.joinable()) {
            release_.set_value();
            holder_.join();
        }
    }

    LineOwner line_{"sim:servos=6", 0, {}, [](const Reading&) {}};
    std::promise<void> release_;
    std::shared_future<void> held_ = release_.get_future().share();
    std::thread holder_;
};

TEST_F(LineQueue, ARequestThatWaitedTooLongLeavesTheQueueAndNeverRuns) {
    std::atomic<bool> ran{false};
    const CallResult late = line_.run(
        [&ran](LineOwner&) {
            ran = true;
            return json::object();
        },
        50ms);
    EXPECT_EQ(late.status, 504);
    EXPECT_NE(late.body["error"].get<std::string>().find("nothing of it was sent"),
              std::string::npos)
        << late.body.dump();
    release();
    // The next one runs at once: nothing was left before it.
    EXPECT_EQ(line_.run([](LineOwner&) { return json::object(); }, 5s).status, 200);
    EXPECT_FALSE(ran) << "a request answered 504 ran on the line afterwards";
}

TEST_F(LineQueue, HoldsThirtyTwoWaitingAndRefusesMoreAtOnce) {
    std::atomic<int> ran{0};
    std::vector<std::future<CallResult>> calls;
    for (int i = 0; i < 33; ++i)
        calls.push_back(std::async(std::launch::async, [this, &ran] {
            return line_.run([&ran](LineOwner&) {
                ++ran;
                return json::object();
            });
        }));
    // While the line is held, one of the 33 is told at once, and only one.
    int told = -1;
    for (int tries = 0; tries < 1000 && told < 0; ++tries) {
        for (int i = 0; i < 33 && told < 0; ++i)
            if (calls[static_cast<std::size_t>(i)].wait_for(0s) == std::future_status::ready)
                told = i;
        if (told < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(told, 0) << "none of 33 was refused while 32 waited";
    const CallResult refused = calls[static_cast<std::size_t>(told)].get();
    EXPECT_EQ(refused.status, 503) << refused.body.dump();
    release();
    for (int i = 0; i < 33; ++i)
        if (i != told) {
            EXPECT_EQ(calls[static_cast<std::size_t>(i)].get().status, 200) << i;
        }
    EXPECT_EQ(ran.load(), 32);
}

}  // namespace
}  // namespace console
