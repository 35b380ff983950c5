// Reading a line trace back (the spy's recording, docs/trace-format.md) as
// the events the replay serves. The reader is strict: a file it does not
// understand in full is refused with the file and the line, so that a
// replay never serves half a recording.
#ifndef OSTRELIO_REPLAY_TRACE_H
#define OSTRELIO_REPLAY_TRACE_H

#include <istream>
#include <string>
#include <vector>

namespace ostrelio::replay {

using Bytes = std::vector<unsigned char>;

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
    int line;             // in the file, counted from 1
    Bytes bytes;          // send, echo, recv
    bool failed = false;  // config, flush, send: the port refused it
};

struct Recording {
    std::string name;  // the file as it was named, for messages
    std::vector<Event> events;
    int last_line = 1;
};

// The recording in the file at path. False with *error set to one line,
// "NAME: cannot open: REASON" or "NAME:LINE: WHAT", when it cannot be read.
bool read_recording(const std::string& path, Recording* out, std::string* error);

// The same from a stream already open; name is used in the messages.
bool parse_recording(std::istream& in, const std::string& name, Recording* out, std::string* error);

}  // namespace ostrelio::replay

#endif
