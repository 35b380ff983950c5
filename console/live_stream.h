// The live data for the open pages: the line owner publishes each reading,
// every page's event stream (Server-Sent Events) takes the ones it has not
// sent yet. A page that falls behind skips to the newest readings instead
// of holding the line owner up. Nothing here waits: the server is told of
// each new reading and wakes its streams.
#ifndef HALVO_CONSOLE_LIVE_STREAM_H
#define HALVO_CONSOLE_LIVE_STREAM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "line_owner.h"

namespace console {

class LiveStream {
public:
    // The reading as one SSE event ("event: reading", JSON data).
    void publish(const Reading& reading);

    // The text of the events kept after *seen, "" when there are none;
    // *seen moves to the newest one.
    std::string take(std::uint64_t* seen) const;

    // Called after each publish, on the publishing thread: it must not
    // block (the server posts a wake-up to its own thread).
    void on_publish(std::function<void()> notify);

    // Open event streams, a few at most: a page holds one, and pages opened
    // again and again must not pile them up.
    bool join();
    void leave();
    // Called with the number of open streams whenever it changes, on the
    // joining or leaving thread (the line owner reads only while one is
    // open).
    void on_streams(std::function<void(int)> changed);

private:
    mutable std::mutex mutex_;
    std::deque<std::string> events_;  // the newest few, oldest first
    std::uint64_t last_ = 0;          // number of the newest event
    std::function<void()> notify_;
    std::function<void(int)> streams_changed_;
    int streams_ = 0;
};

// A reading as JSON: {"t": ms, "w": system clock ms, "ad": {"1": 513},
// "pio": n, "servos": {"6": 7500}}.
std::string reading_json(const Reading& reading);

}  // namespace console

#endif
