// The one thread that uses the line. The library's calls are made from one
// thread at a time by contract, so every request of the page is a job on
// this thread's queue, and between jobs it takes the live readings. It
// opens the line, notices when it fails (a robot that does not answer, an
// unplugged or hung-up port) and opens it again until the robot is back.
#ifndef HALVO_CONSOLE_LINE_OWNER_H
#define HALVO_CONSOLE_LINE_OWNER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvo4.hpp"
#include "motion_adapter.h"

namespace console {

enum class LinkState { opening, connected, no_answer, gone };
const char* link_state_name(LinkState state);

// How the console last commanded a servo; the live reading repeats it (an
// ICS servo reports its position only in answer to a position command, so
// the reading must be one that changes nothing).
enum class ServoMode { held, free, silent };

// How a servo's replies to the live readings went since the line opened.
struct ServoReplies {
    int whole = 0;
    int damaged = 0;  // came short or not the servo's own
    int missing = 0;  // none came in time
};

struct ServoView {
    int id = 0;
    int position = -1;
    int stretch = -1;
    int speed = -1;
    int current = -1;
    ServoMode mode = ServoMode::held;
    int target = -1;  // the position it is held at (held only)
    ServoReplies replies;
};

// The line's health, as the page's indicator shows it.
struct LineHealth {
    int damaged_replies = 0;       // since the line opened: readings, moves and motions
    int late_replies = 0;          // answers to an earlier request, read past
    std::vector<int> missing;      // servos that did not answer when last asked
    std::vector<int> never_whole;  // answered the scan, but never whole: not listed
};

struct LinkStatus {
    std::string port;
    LinkState state = LinkState::opening;
    std::string options;     // the options word as two hex bytes, "" before the first read
    std::string last_error;  // as the library worded it
    std::vector<ServoView> servos;
    bool playing = false;
    bool recording = false;
    bool recorded = false;  // a recording has been started since the console started
    LineHealth health;
    int readings_per_s = 0;  // live readings taken in the last second
};

// One live reading: the analog inputs asked for, the digital ports, every
// servo's reported position.
struct Reading {
    double t_ms = 0;     // since the console started
    double wall_ms = 0;  // the system clock (ms since 1970), for the page's latency
    std::vector<std::pair<int, int>> analog;  // port, value; empty when the read failed
    int pio = -1;                             // -1 when the read failed
    std::vector<std::pair<int, int>> servos;  // ID, reported position
};

// What a job gives back: an HTTP status and a JSON body.
struct CallResult {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

class LineOwner {
public:
    // A job runs on the line thread with the owner; it may throw
    // halvo::Error or std::exception, which become the reply's message.
    using Job = std::function<nlohmann::json(LineOwner&)>;

    // analog: the analog ports each reading takes.
    LineOwner(std::string port, int rate_hz, std::vector<int> analog,
              std::function<void(const Reading&)> on_reading);
    ~LineOwner();
    LineOwner(const LineOwner&) = delete;
    LineOwner& operator=(const LineOwner&) = delete;

    void start();
    void stop();

    // Queues job and waits for it (at most wait): 200 with its JSON, 502
    // with the library's message when a call failed, 503 when the line is
    // not open or the queue is full, 504 when it did not end in time.
    // first: ahead of everything queued (a stop, freeing every servo).
    CallResult run(Job job, std::chrono::milliseconds wait = std::chrono::seconds(20),
                   bool first = false);

    // Safe from any thread. A call that has waited for the robot longer
    // than half a second shows as no_answer before the library gives up.
    LinkStatus status() const;

    // ---- for jobs, on the line thread only
    halvo::Controller& controller();
    halvo::IcsLink& ics();
    void rescan();
    void note_position(int id, ServoMode mode, int target, int reported);
    void note_parameters(int id, int stretch, int speed, int current);
    void set_playing(bool playing);
    // What a move or motion heard (its replies are the engine's to check).
    void note_played(const motion::Played& played);
    // One servo's answer to a request of the console's own.
    void note_reply(int id, const motion::ServoAnswer& answer);
    // Live readings of servos alone: a move's positions, reported while no
    // reading could run (start_ms: the move's start, as now_ms()).
    void publish_positions(double start_ms, const std::vector<motion::TrackPoint>& track);
    double now_ms() const;
    // Closes the line and opens it again with the line spy writing to path
    // ("": the spy off); the spy starts and stops with the port.
    void reopen_with_trace(const std::string& path);

    // Before start(): a recording stops when its file passes this size
    // (0: never).
    void set_recording_limit(std::uintmax_t bytes);

    // Whether anyone takes the live readings (a page's event stream); any
    // thread. Watched (the default), the readings come at rate_hz; not
    // watched, none is taken, and a keep-alive of one controller exchange
    // a second keeps the link's state known. Watched again, the next
    // reading is taken at once.
    void set_watched(bool watched);
    static constexpr std::chrono::milliseconds kKeepAliveEvery{1000};

private:
    struct Pending {
        Job job;
        std::promise<CallResult> done;
    };

    void loop();
    void open_line();
    void close_line();
    void read_live();
    void keep_alive();
    CallResult run_now(const Job& job);
    void failed(const std::string& message);
    void succeeded();
    void set_servos(std::vector<ServoView> servos);
    void keep_recording_in_bounds();

    const std::string port_;
    const int rate_hz_;
    const std::vector<int> analog_;
    const std::function<void(const Reading&)> on_reading_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // Line thread only.
    std::optional<halvo::Controller> controller_;
    std::optional<halvo::IcsLink> ics_;
    std::optional<motion::ServoAsker> asker_;  // on ics_, the readings' requests
    std::string trace_path_;
    std::uintmax_t recording_limit_ = 0;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Pending>> queue_;
    bool stopping_ = false;
    bool watched_ = true;
    bool read_at_once_ = false;  // watched again: the next reading now
    LinkStatus status_;
    std::optional<std::chrono::steady_clock::time_point> call_started_;  // a line call in progress
    std::deque<std::chrono::steady_clock::time_point> readings_;         // those of the last second
    std::thread thread_;
};

}  // namespace console

#endif
