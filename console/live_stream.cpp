/*
 * Turns readings into event text and hands it out to streams that each remember the number of the
 * last event they took. One mutex guards the kept events, their numbering, the stream count and
 * both callbacks. A callback is copied under the lock and called after it is released, so it may
 * call back into this object without deadlock.
 */
#include "live_stream.h"

#include <nlohmann/json.hpp>

namespace console {
namespace {

constexpr std::size_t kKept = 40;  // two seconds at the highest rate
constexpr int kMostStreams = 4;

}  // namespace

std::string reading_json(const Reading& reading) {
    // Starting from an empty object makes a reading without ports print {} rather than null.
    nlohmann::json analog = nlohmann::json::object();
    for (const auto& [port, value] : reading.analog) analog[std::to_string(port)] = value;
    nlohmann::json servos = nlohmann::json::object();
    for (const auto& [id, position] : reading.servos) servos[std::to_string(id)] = position;
    const nlohmann::json out = {{"t", reading.t_ms},
                                {"w", reading.wall_ms},
                                {"ad", analog},
                                {"pio", reading.pio},
                                {"servos", servos}};
    // dump() without an indent writes no line breaks, so the JSON fits the event's single data
    // line.
    return out.dump();
}

void LiveStream::publish(const Reading& reading) {
    std::string event = "event: reading\ndata: " + reading_json(reading) + "\n\n";
    std::function<void()> notify;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        if (events_.size() > kKept) events_.pop_front();
        ++last_;
        notify = notify_;
    }
    if (notify) notify();
}

std::string LiveStream::take(std::uint64_t* seen) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (last_ <= *seen) return "";
    // With last_ 100 and *seen 97, the last 3 events are sent. With *seen 10, 90 are missing but
    // only 40 are kept, so 50 are skipped.
    const std::uint64_t missing = last_ - *seen;
    const std::size_t count =
        missing < events_.size() ? static_cast<std::size_t>(missing) : events_.size();
    std::string text;
    for (std::size_t i = events_.size() - count; i < events_.size(); ++i) text += events_[i];
    *seen = last_;
    return text;
}

void LiveStream::on_publish(std::function<void()> notify) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notify_ = std::move(notify);
}

bool LiveStream::join() {
    std::function<void(int)> changed;
    int open = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (streams_ >= kMostStreams) return false;
        open = ++streams_;
        changed = streams_changed_;
    }
    if (changed) changed(open);
    return true;
}

// Call once for each join() that returned true; a refused join took no place.
void LiveStream::leave() {
    std::function<void(int)> changed;
    int open = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        open = --streams_;
        changed = streams_changed_;
    }
    if (changed) changed(open);
}

void LiveStream::on_streams(std::function<void(int)> changed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    streams_changed_ = std::move(changed);
}

}  // namespace console
