// halvo4.hpp from several threads on the robot OSTRELIO_COM3 names (ctest
// runs it on the in-process simulated robot and under halvo-sim's pty, and
// the tsan preset under ThreadSanitizer): two shared links, one of each
// family, hammered by four threads, and a fifth thread with links of its
// own, every value checked. Without the line lock the threads read each
// other's replies, or the line state breaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvo4.hpp"

namespace {

int rounds() {
    const char* device =
        std::getenv("OSTRELIO_COM3");  // NOLINT(concurrency-mt-unsafe): before any thread
    return device && std::string(device).rfind("sim", 0) == 0 ? 300 : 25;
}

class Problems {
public:
    void add(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(what);
    }
    std::vector<std::string> list() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
};

template <typename Work>
std::thread worker(Problems& problems, Work work) {
    return std::thread([&problems, work]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            problems.add(error.what());
        }
    });
}

TEST(CppThreads, BothFamiliesFromSeveralThreadsGetTheirOwnValues) {
    const int n = rounds();
    Problems problems;
    halvo::Controller robot;
    halvo::IcsLink line;
    const halvo::Bytes ack = {0x04, 0xFE, 0x06, 0x08};

    std::vector<std::thread> threads;
    for (const unsigned counter : {1u, 2u}) {
        threads.push_back(worker(problems, [&, counter] {
            for (int i = 0; i < n; ++i) {
                const auto value = static_cast<unsigned char>(i * 7 + static_cast<int>(counter));
                robot.set_counter(counter, value);
                if (robot.get_counter(counter) != value) problems.add("counter");
                if (robot.read_analog(10) != 170) problems.add("analog 10");
            }
        }));
    }
    threads.push_back(worker(problems, [&] {
        for (int i = 0; i < n; ++i) {
            if (robot.trx(ack, 4) != ack) problems.add("acknowledge");
            if (robot.get_options() != std::array<unsigned char, 2>{0x4D, 0x80})
                problems.add("options");
        }
    }));
    threads.push_back(worker(problems, [&] {
        halvo::Servo servo = line.servo(6);
        for (int i = 0; i < n; ++i) {
            const auto stretch = static_cast<unsigned char>(1 + i % 127);
            if (line.set_stretch(6, stretch) != stretch || line.get_stretch(6) != stretch)
                problems.add("stretch");
            const auto speed = static_cast<unsigned char>(127 - i % 127);
            if (servo.set_speed(speed) != speed || servo.get_speed() != speed)
                problems.add("speed");
        }
    }));
    threads.push_back(worker(problems, [&] {
        halvo::Controller mine;
        halvo::IcsLink servos;
        for (int i = 0; i < n; ++i) {
            mine.set_counter(3, static_cast<unsigned char>(i));
            if (mine.get_counter(3) != static_cast<unsigned char>(i)) problems.add("own counter");
            if (servos.get_id() != 6) problems.add("id");
        }
    }));
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(problems.list(), std::vector<std::string>());
}

}  // namespace
