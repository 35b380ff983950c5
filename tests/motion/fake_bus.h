// A servo bus with no line behind it, for the engine's tests: it keeps
// every request, answers each as its script says (by default every servo
// answers whole: where it was sent, or where it stands for a hold or a
// free), and costs a fixed time on the test's clock.
#ifndef HALVO_TESTS_MOTION_FAKE_BUS_H
#define HALVO_TESTS_MOTION_FAKE_BUS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "motion_engine.hpp"

namespace motion_test {

namespace hm = halvo::motion;

// Time that moves only when the engine sleeps, and by the bus's cost for
// each request.
class StepClock : public hm::Clock {
public:
    std::uint32_t now_ms() override { return static_cast<std::uint32_t>(now_ / 1000); }
    std::int64_t now_us() override { return now_; }
    void sleep_until(std::int64_t t_us) override {
        if (t_us > now_) now_ = t_us;
    }
    void spend(std::int64_t us) { now_ += us; }

private:
    std::int64_t now_ = 1000000;
};

class FakeBus : public hm::ServoBus {
public:
    explicit FakeBus(StepClock& clock) : clock_(clock) {}

    // The script: servos that never answer, and the replies of given
    // requests (by their index among all requests, from 0).
    std::set<int> absent;
    std::map<std::size_t, hm::BusReply> replies;
    int standing = 7500;  // where a servo stands before it is moved
    int parameter = 40;   // what a parameter read reports
    std::int64_t request_cost_us = 500;

    // What the engine did: every request ("1:7500", "hold 1", "free 1",
    // "read 1 stretch", "write 1 speed 50"), and the reply timeouts it
    // began runs with.
    std::vector<std::string> sent;
    std::vector<int> begun;

    void begin(int reply_timeout_us) override {
        begun.push_back(reply_timeout_us);
        timeout_us_ = reply_timeout_us;
    }
    int reply_timeout_us() const override { return timeout_us_; }

    hm::BusReply position(int id, int position) override {
        const bool hold = position == HALVO_ICS_HOLD_POSITION;
        const bool free = position == HALVO_ICS_FREE_POSITION;
        sent.push_back(hold   ? "hold " + std::to_string(id)
                       : free ? "free " + std::to_string(id)
                              : std::to_string(id) + ":" + std::to_string(position));
        int& at = where_.try_emplace(id, standing).first->second;
        if (!hold && !free) at = position;
        return answer(id, at);
    }
    hm::BusReply read(int id, hm::Parameter p) override {
        sent.push_back("read " + std::to_string(id) + " " + name(p));
        return answer(id, parameter);
    }
    hm::BusReply write(int id, hm::Parameter p, int value) override {
        sent.push_back("write " + std::to_string(id) + " " + name(p) + " " + std::to_string(value));
        return answer(id, value);
    }

private:
    static std::string name(hm::Parameter p) {
        switch (p) {
            case hm::Parameter::stretch: return "stretch";
            case hm::Parameter::speed: return "speed";
            case hm::Parameter::current: break;
        }
        return "current";
    }
    hm::BusReply answer(int id, int value) {
        clock_.spend(request_cost_us);
        const auto scripted = replies.find(sent.size() - 1);
        if (scripted != replies.end()) return scripted->second;
        hm::BusReply r;
        if (absent.count(id)) return r;  // missing
        r.status = hm::BusReply::ok;
        r.value = value;
        return r;
    }

    StepClock& clock_;
    std::map<int, int> where_;
    int timeout_us_ = hm::kReplyTimeoutFromLine;
};

}  // namespace motion_test

#endif
