// The live data for the open pages: the line owner publishes each reading,
// every page's event stream (Server-Sent Events) takes the ones it has not
// sent yet. A page that falls behind skips to the newest readings instead
// of holding the line owner up.
#ifndef HALVO_CONSOLE_LIVE_STREAM_H
#define HALVO_CONSOLE_LIVE_STREAM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "line_owner.h"

namespace console {

class LiveStream {
public:
    // The reading as one SSE event ("event: reading", JSON data).
    void publish(const Reading& reading);

    // Waits at most wait for events after *seen; the text of those kept,
    // "" when none came. *seen moves to the newest one.
    std::string next(std::uint64_t* seen, std::chrono::milliseconds wait);

    // Wakes every waiting stream for good (the server is stopping).
    void close();
    bool closed() const;

    // Open event streams: a page takes one, and the server has only a few
    // threads to give.
    bool join();
    void leave();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> events_;  // the newest few, oldest first
    std::uint64_t last_ = 0;          // number of the newest event
    bool closed_ = false;
    int streams_ = 0;
};

// A reading as JSON: {"t": ms, "w": system clock ms, "ad": {"1": 513},
// "pio": n, "servos": {"6": 7500}}.
std::string reading_json(const Reading& reading);

}  // namespace console

#endif
