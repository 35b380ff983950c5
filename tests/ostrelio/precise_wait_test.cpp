// The precise wait on a fake clock: every OS sleep ends as late as the test
// says, every clock read costs a microsecond. A wait must end at its
// deadline, not one late wake-up after it, and must sleep, not watch the
// clock, for all but a short margin.
#include "clock/precise_wait.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrelio::PreciseWaiter;
using ostrelio::SteadyTime;
using std::chrono::microseconds;
using std::chrono::milliseconds;

class FakeOs {
public:
    ostrelio::WaitClock clock() {
        return {[this] { return now_ += kRead; },
                [this](SteadyTime until) {
                    sleeps_.push_back(until);
                    now_ = std::max(now_, until) + lateness_;
                }};
    }
    SteadyTime now() const { return now_; }
    void set_lateness(microseconds lateness) { lateness_ = lateness; }
    const std::vector<SteadyTime>& sleeps() const { return sleeps_; }

    static constexpr microseconds kRead{1};

private:
    SteadyTime now_{};
    microseconds lateness_{0};
    std::vector<SteadyTime> sleeps_;
};

// A waiter on the fake host.
class PreciseWait : public testing::Test {
protected:
    // Waits of one paced exchange (1.43 ms) each, on a host whose sleeps
    // end `lateness` late; how late each wait returned after its deadline.
    std::vector<microseconds> exchanges(microseconds lateness, int count) {
        os_.set_lateness(lateness);
        std::vector<microseconds> late;
        for (int i = 0; i < count; ++i) {
            const SteadyTime deadline = os_.now() + microseconds(1432);
            waiter_.wait_until(deadline);
            late.push_back(std::chrono::duration_cast<microseconds>(os_.now() - deadline));
        }
        return late;
    }

    FakeOs os_;
    PreciseWaiter waiter_{os_.clock()};
};

class PreciseWaitOnALateHost : public PreciseWait,
                               public testing::WithParamInterface<microseconds> {};

TEST_P(PreciseWaitOnALateHost, EndsAtTheDeadlineThoughEverySleepEndsLate) {
    const std::vector<microseconds> late = exchanges(GetParam(), 20);
    // The first two waits may be late while the margin is learnt; the rest
    // end within a clock read or two of their deadline.
    for (std::size_t i = 2; i < late.size(); ++i) {
        EXPECT_GE(late[i].count(), 0) << "wait " << i;
        EXPECT_LE(late[i], 2 * FakeOs::kRead) << "wait " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lateness, PreciseWaitOnALateHost,
                         testing::Values(microseconds(60), microseconds(150), microseconds(250)),
                         [](const testing::TestParamInfo<microseconds>& info) {
                             return std::to_string(info.param.count()) + "us";
                         });

TEST_F(PreciseWait, SleepsAllButAShortMargin) {
    exchanges(microseconds(80), 50);
    // Once learnt, the margin is the lateness and a little headroom: the
    // clock is watched for some 10 us, not for the whole wait.
    EXPECT_GE(waiter_.margin(), microseconds(80));
    EXPECT_LE(waiter_.margin(), microseconds(100));

    // A wait far off is one sleep to just before it.
    const SteadyTime deadline = os_.now() + milliseconds(1000);
    const std::size_t sleeps = os_.sleeps().size();
    const auto margin = waiter_.margin();
    waiter_.wait_until(deadline);
    ASSERT_EQ(os_.sleeps().size(), sleeps + 1);
    EXPECT_EQ(os_.sleeps().back(), deadline - margin);
}

TEST_F(PreciseWait, OneSlowWakeUpIsIgnoredAndASlowHostIsFollowedWithinBounds) {
    exchanges(microseconds(20), 40);
    EXPECT_LE(waiter_.margin(), microseconds(40));

    exchanges(milliseconds(5), 1);                  // the host busy for a moment
    EXPECT_LE(waiter_.margin(), microseconds(40));  // not worth watching the clock for

    exchanges(milliseconds(5), 3);  // the host slow again and again
    EXPECT_GT(waiter_.margin(), microseconds(40));
    EXPECT_LE(waiter_.margin(), microseconds(300));  // a longer watch would only burn CPU

    exchanges(microseconds(20), 40);
    EXPECT_LE(waiter_.margin(), microseconds(40));
}

TEST_F(PreciseWait, DeadlineAlreadyPassedReturnsWithoutSleeping) {
    os_.set_lateness(microseconds(100));
    const SteadyTime start = os_.now();
    waiter_.wait_until(start);
    waiter_.wait_until(start + waiter_.margin() / 2);  // too close to be worth a sleep
    EXPECT_TRUE(os_.sleeps().empty());
    EXPECT_GE(os_.now(), start + waiter_.margin() / 2);
}

// Two threads sleeping at once each wake at their own time: a sleep never
// takes over another thread's timer.
TEST(FineSleep, TwoThreadsSleepingAtOnceBothWake) {
    using Clock = std::chrono::steady_clock;
    std::atomic<int> woken{0};
    const Clock::time_point start = Clock::now();
    std::thread longer([&] {
        ostrelio::sleep_at_least(milliseconds(60));
        ++woken;
    });
    std::this_thread::sleep_for(milliseconds(10));
    std::thread shorter([&] {
        ostrelio::sleep_at_least(milliseconds(20));
        ++woken;
    });
    // Bounded: a thread left asleep is detached and named, not waited for.
    while (woken.load() < 2 && Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(milliseconds(1));
    const bool both = woken.load() == 2;
    EXPECT_TRUE(both) << "only " << woken.load() << " of the two sleeping threads woke within 5 s";
    if (both) {
        longer.join();
        shorter.join();
        EXPECT_GE(Clock::now() - start, milliseconds(60));
    } else {
        longer.detach();
        shorter.detach();
    }
}

#ifdef __linux__
TEST(FineSleep, PutsTheCallersTimerSlackBack) {
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 12345UL, 0, 0, 0), 0);
    ostrelio::fine_sleep_until(std::chrono::steady_clock::now() + microseconds(50));
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 12345);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}
#endif

}  // namespace
