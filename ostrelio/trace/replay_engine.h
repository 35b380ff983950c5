// The replay: a line that serves a recorded trace to a program. It follows
// the recording step by step, driven by what the program does:
//
// - The program's sent bytes are compared, as one stream, with the
//   recorded sends, so a request split over several sends or sent in one
//   matches as long as the same bytes go out in the same order.
// - Every recorded received byte comes once the program has done what
//   came before it in the recording: an echo byte once the byte it echoes
//   was sent, a reply byte once its request was complete and, when the
//   program's purges are seen, once the purge recorded before it was made.
//   So a short reply comes short, a late one late (after the purge of the
//   next exchange), and a missing one not at all.
// - With timing, each byte also waits for its recorded time, counted from
//   the program's action it follows.
// - The recorded hang-up ("lost") ends the line once the bytes before it
//   were taken.
//
// The first difference in the sent bytes (other bytes, a request where the
// recording has none, requests left when the program closes or ends) is
// reported with its place in the trace and both byte strings; from then on
// the line only echoes, as one with a silent robot would.
#ifndef OSTRELIO_REPLAY_ENGINE_H
#define OSTRELIO_REPLAY_ENGINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trace/replay_trace.h"

namespace ostrelio::replay {

struct EngineOptions {
    bool timing = false;  // wait for the recorded delays
    // In-process the replay sees the program open, configure, purge and
    // close the port. Over a pseudo-terminal it sees only the bytes, and
    // passes those recorded steps by itself.
    bool sees_port = true;
};

// Nanoseconds on a monotonic clock.
using NowNs = std::function<std::uint64_t()>;
// One line of a report, without a newline.
using Report = std::function<void(const std::string&)>;

// The engine reads the recording as it goes, keeping only the steps and
// bytes between where the program is and the next thing it waits for, so a
// trace of any length replays in little memory.
class Engine {
public:
    Engine(const Recording& recording, const EngineOptions& options, NowNs now, Report report);
    // name and last_line for the messages.
    Engine(std::unique_ptr<EventSource> source, const std::string& name, LineNumber last_line,
           const EngineOptions& options, NowNs now, Report report);

    // What the program does. The results are those recorded.
    void open();
    bool configure();
    bool purge_input();
    bool purge_output();
    bool send(const unsigned char* data, std::size_t n);
    // The program closed the port: its recorded session must be done.
    void close();
    // The program ended (or the line is taken away): reports whether the
    // replay matched to the end. Later calls do nothing.
    void finish();

    // Up to cap of the bytes that have come; their count.
    std::size_t take(unsigned char* out, std::size_t cap);
    // When more bytes can come without the program doing anything (only
    // with timing); nullopt when only the program's next step can bring
    // more. The current time when bytes are waiting.
    std::optional<std::uint64_t> next_due();
    // The recorded line went away and every byte before it was taken.
    bool gone() const { return gone_ && queue_.empty(); }
    bool diverged() const { return diverged_; }

    // The program's steps, as recorded.
    enum class Step { open, config, flush_rx, flush_tx, send, close };

private:
    struct Action {
        Step step;
        double ms;
        bool ok;
        LineNumber line;
        std::size_t request;  // send: which recorded request, and which of its bytes
        std::size_t offset;
        unsigned char byte;
    };
    struct Delivery {
        std::size_t gate;  // comes once this many actions are done
        double ms;
        bool lost;
        unsigned char byte;
    };
    struct Request {
        LineNumber line;
        Bytes bytes;
    };
    enum class Why { other_bytes, no_more_requests, closed, ended };

    // Reads the next event into the windows below; false at the end.
    bool load();
    void add(const Event& e);
    // Action i (counted from the recording's first) is read; false when the
    // recording has no such action.
    bool has_action(std::size_t i);
    Action& action(std::size_t i) { return actions_[i - actions_base_]; }
    const Request& request(std::size_t i) const { return requests_[i - requests_base_]; }
    std::size_t deliveries_end() const { return deliveries_base_ + deliveries_.size(); }
    std::size_t actions_end() const { return actions_base_ + actions_.size(); }
    // Forgets what the program has passed.
    void trim();
    bool program_step(Step step) const;
    bool stops_a_send(Step step) const;
    std::uint64_t due_ns(double ms) const;
    bool due(double ms, std::uint64_t now) const;
    void pass(std::size_t index, std::uint64_t at_ns);
    // A delivery recorded before the next action is still to come.
    bool delivery_before_step();
    void advance(std::uint64_t now);
    // The next request of this session.
    std::optional<std::size_t> next_send();
    void diverge(Why why, std::size_t request_index, std::size_t offset, LineNumber line,
                 const Bytes& sent);
    bool take_step(Step step, std::uint64_t now);

    std::unique_ptr<EventSource> source_;
    bool source_done_ = false;
    Event scratch_{EventKind::close, 0, 0, {}, false};
    std::string name_;
    LineNumber last_line_;
    EngineOptions options_;
    NowNs now_;
    Report report_;
    // Windows on the recording's actions, deliveries and requests: the
    // first held and the recording's index of it.
    std::deque<Action> actions_;
    std::size_t actions_base_ = 0;
    std::deque<Delivery> deliveries_;
    std::size_t deliveries_base_ = 0;
    std::deque<Request> requests_;
    std::size_t requests_base_ = 0;
    std::size_t request_count_ = 0;
    // Sent bytes whose echo has not been read yet, as the spy counted them.
    std::deque<std::size_t> owed_;
    std::size_t next_ = 0;             // the next action the program is to make
    std::size_t released_ = 0;         // the next delivery to come
    std::deque<unsigned char> queue_;  // come and not yet taken
    std::uint64_t anchor_ns_ = 0;      // when the last action was made,
    double anchor_ms_ = 0;             // and when it was recorded
    std::uint64_t came_ns_ = 0;        // when the last delivery came
    bool gone_ = false;
    bool diverged_ = false;
    bool finished_ = false;
};

}  // namespace ostrelio::replay

#endif
