// teach.hpp: teaching a motion by hand (part of the C++ API of
// libhalvo4_motion). The chosen servos are freed and sampled, back to back
// or at a fixed rate, while a person moves them; keyframes are captured on
// demand or at an interval, and the result is a trajectory (and a pose
// file) that plays back what was taught.
//
// A free servo is sampled with the free request (position 0) itself: it
// answers with where it stands and stays free, so nothing ever holds the
// limb against the hand.
#ifndef HALVO4_MOTION_TEACH_HPP
#define HALVO4_MOTION_TEACH_HPP

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "motion_engine.hpp"

namespace halvo::motion {

struct TeachSample {
    double t_ms;                 // since teaching started
    std::vector<int> positions;  // per TeachResult::ids; -1: no reply
};

struct TeachOptions {
    std::vector<int> ids;         // freed and sampled, 0-31, each once
    double rate_hz = 0;           // samples a second; 0: back to back (the line's rate)
    double capture_every_ms = 0;  // a keyframe this often; 0: only on capture()
    double duration_ms = 0;       // 0: until stop()
    int reply_timeout_us = 3000;
    Profile profile = Profile::spline;  // of the taught keyframes' segments
    // Every sample as it is taken (the teaching thread).
    std::function<void(const TeachSample&)> on_sample;
    // Samples kept in the result: the first this many (the count of all is
    // TeachResult::samples_taken).
    std::size_t keep_samples = 10000;
    // Hold each servo where it stands when teaching ends (else they stay free).
    bool hold_at_end = false;
    // Each servo's limits (motion_limits.hpp; nullptr: none): a hand that
    // takes a joint past its position limits is taught the limit, so the
    // taught motion plays within them. The table outlives teaching.
    const std::map<int, JointLimits>* limits = nullptr;
};

struct HMOTION_API TeachResult {
    std::vector<int> ids;
    std::vector<TeachSample> samples;
    std::size_t samples_taken = 0;
    int bad_replies = 0;
    // Readings past a servo's position limits, kept at the limit.
    std::size_t beyond_limits = 0;
    std::vector<int> missing_ids;  // did not answer the free request
    // Keyframes: the start, every capture and the end, at their times.
    Trajectory taught;
    bool stopped = false;  // by stop() (the usual end when there is no duration)
    std::string error;     // why teaching failed; "" otherwise
};

class HMOTION_API Teacher {
public:
    explicit Teacher(Clock* clock = nullptr);
    Teacher(const Teacher&) = delete;
    Teacher& operator=(const Teacher&) = delete;

    // Frees options.ids and samples them until the duration or stop().
    TeachResult teach(ServoBus& bus, const TeachOptions& options);
    // On link_bus(link, nullptr, the teacher's clock).
    TeachResult teach(ICSData* link, const TeachOptions& options);
    // A keyframe of the next sample; any thread.
    void capture() noexcept;
    // Ends teaching after the sample in progress; any thread, signal-safe.
    void stop() noexcept;

private:
    Clock* clock_;
    std::atomic<int> captures_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> teaching_{false};
};

}  // namespace halvo::motion

#endif
