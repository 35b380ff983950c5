// Reading a line trace back (the spy's recording, docs/trace-format.md) as
// the events the replay serves. The reader is strict: a file it does not
// understand in full is refused with the file and the line, so that a
// replay never serves half a recording.
//
// A trace can be far larger than memory, so it is read as a stream: a file
// is checked whole in a first pass that keeps nothing, then its events are
// read again one at a time as the replay needs them. Every line has a
// length limit, so that no input makes the reader grow without bound.
#ifndef OSTRELIO_REPLAY_TRACE_H
#define OSTRELIO_REPLAY_TRACE_H

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace ostrelio::replay {

using Bytes = std::vector<unsigned char>;
using LineNumber = std::uint64_t;

// The longest line read; the spy writes far shorter ones.
inline constexpr std::size_t kMaxLineLength = 1u << 20;
// At most this many sent bytes are owed their echo; older ones are
// forgotten. A line echoes within milliseconds, so only a line that never
// echoes (nothing connected) gets this far, and its replay must not keep
// every byte it sent.
inline constexpr std::size_t kMaxEchoOwed = 1u << 17;

enum class EventKind {
    open,
    config,
    flush_rx,
    flush_tx,
    send,
    echo,
    recv,
    timeout,
    lost,
    quiet,
    close
};

struct Event {
    EventKind kind;
    double ms;            // since the port was opened
    LineNumber line;      // in the file, counted from 1
    Bytes bytes;          // send, echo, recv
    bool failed = false;  // config, flush, send: the port refused it
};

// Where events come from, one at a time.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event; false at the end. A fault found now (a file that
    // changed since it was checked) ends the events, with *error set.
    virtual bool next(Event* event, std::string* error) = 0;
};

// The checks that span lines: the header, sessions, time, echo. Fed one
// line at a time.
class TraceChecker {
public:
    // The event on the line, or nullopt for a blank or comment line (and the
    // header). False with *what set when the line is refused.
    bool line(std::string_view text, LineNumber number, std::optional<Event>* event,
              std::string* what);

private:
    bool in_session_ = false;
    bool closed_ = false;
    double last_ms_ = 0;
    std::deque<unsigned char> echo_owed_;  // sent bytes whose echo has not been read
};

// A whole trace in memory: small recordings (tests, fuzzing).
struct Recording {
    std::string name;  // the file as it was named, for messages
    std::vector<Event> events;
    LineNumber last_line = 1;
};

// The recording in the file at path. False with *error set to one line,
// "NAME: cannot open: REASON" or "NAME:LINE: WHAT", when it cannot be read.
bool read_recording(const std::string& path, Recording* out, std::string* error);

// The same from a stream already open; name is used in the messages.
bool parse_recording(std::istream& in, const std::string& name, Recording* out, std::string* error);

// The events of a recording in memory.
class RecordingSource final : public EventSource {
public:
    explicit RecordingSource(std::vector<Event> events) : events_(std::move(events)) {}
    bool next(Event* event, std::string* error) override;

private:
    std::vector<Event> events_;
    std::size_t next_ = 0;
};

// A trace file, checked whole at open and then read again as a stream. Only
// a regular file can be read twice; anything else (a FIFO, a device) is
// refused at once.
class TraceFile {
public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();

    // False with *error set as read_recording's.
    bool open(const std::string& path, std::string* error);
    const std::string& name() const { return name_; }
    LineNumber last_line() const { return last_line_; }
    // The file read, however it was named.
    std::optional<base::FileId> id() const;
    // Its events from the first, read as they are asked for. The source
    // holds the file open; one source at a time.
    std::unique_ptr<EventSource> events();

private:
    int fd_ = -1;
    std::string name_;
    LineNumber last_line_ = 1;
};

}  // namespace ostrelio::replay

#endif
