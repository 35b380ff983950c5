// The studio: a list of keyframes the page builds (captured from the robot,
// taught by hand with the engine's teacher, or edited), played through the
// motion engine once, a number of times or in a loop, and read and written
// as a pose file. The list lives
// here, in the console, so that each edit is one small request and every
// page shows the same motion.
#ifndef HALVO_CONSOLE_STUDIO_H
#define HALVO_CONSOLE_STUDIO_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api_values.h"
#include "line_owner.h"
#include "motion_adapter.h"

namespace console {

// When the last stop came: every move that came in before it is cancelled,
// whether it waits in the line's queue or for a call thread.
class StopMark {
public:
    void mark() { last_ns_ = now_ns(); }
    bool cancels(std::chrono::steady_clock::time_point arrived) const {
        return arrived.time_since_epoch().count() <= last_ns_.load();
    }

private:
    static std::int64_t now_ns() {
        return static_cast<std::int64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
    std::atomic<std::int64_t> last_ns_{INT64_MIN};
};

class Studio {
public:
    Studio(LineOwner& line, motion::Mover& mover, const StopMark& stops, const motion::Robot* robot)
        : line_(line), mover_(mover), stops_(stops), robot_(robot) {}

    // p: the path's parts after "/api/studio"; body: the parsed JSON (POST).
    ApiReply handle(const std::vector<std::string>& p, bool post, const ApiRequest& request);

    nlohmann::json state() const;
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

private:
    ApiReply capture(const nlohmann::json& body);
    ApiReply edit(std::size_t index, const nlohmann::json& body);
    ApiReply play(const nlohmann::json& body, const ApiRequest& request);
    ApiReply upload(const nlohmann::json& body);
    // Teaching by hand: the chosen servos freed (the others held) and
    // sampled on the line thread until stopped; the taught keyframes then
    // become the list.
    ApiReply teach(const std::vector<std::string>& p, bool post, const ApiRequest& request);
    ApiReply start_teaching(const nlohmann::json& body, const ApiRequest& request);
    nlohmann::json teach_on(LineOwner& line, std::chrono::steady_clock::time_point arrived,
                            const motion::TeachPlan& plan);
    nlohmann::json teach_state(bool with_samples) const;  // mutex_ held
    // The motion itself, on the line thread.
    nlohmann::json play_on(LineOwner& line, std::chrono::steady_clock::time_point arrived,
                           int passes);
    ApiReply go_to_keyframe(std::size_t index, const nlohmann::json& body,
                            const ApiRequest& request);
    std::size_t keyframe_index(const std::string& text) const;
    // Keeps the list in time order; refuses two keyframes at one time.
    void sort_checked(std::vector<motion::Keyframe>* keyframes) const;

    LineOwner& line_;
    motion::Mover& mover_;
    const StopMark& stops_;
    const motion::Robot* robot_;  // nullptr: servos by ID

    mutable std::mutex mutex_;  // guards everything below
    std::vector<motion::Keyframe> keyframes_;
    bool playing_ = false;
    int passes_ = 0;        // of the motion playing; 0: a loop, until stopped
    double played_ms_ = 0;  // how far it has played (its frames' time)
    std::string error_;     // why the last play ended early, "" when it did not
    std::thread player_;    // waits for the line to answer the motion playing

    // The teaching in progress or the last one.
    bool teaching_ = false;
    motion::TeachPlan plan_;
    std::size_t samples_seen_ = 0;  // as they come
    int captures_asked_ = 0;
    bool stop_teaching_ = false;  // asked for, maybe before teaching began on the line
    motion::Taught taught_;
    std::string teach_error_;            // why the last teaching failed, "" when it did not
    std::condition_variable taught_cv_;  // teaching_ went false
    std::thread teacher_;                // waits for the line to answer the teaching
};

}  // namespace console

#endif
