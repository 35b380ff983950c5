// The line spy (format in spy.h). It only watches the board calls, so it
// tells echo from reply by counting: the line gives back every byte sent,
// ahead of any reply.
#include "trace/spy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "note/notes.h"
#include "output_file.h"
#include "port/line_name.h"
#include "printable.h"
#include "trace/trace_format.h"

namespace ostrelio::spy {

bool g_active = false;

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { none, echo, recv };

const char* kind_name(Kind kind) { return kind == Kind::echo ? "echo" : "recv"; }

std::string with_result(std::string event, bool ok) {
    if (!ok) event += std::string("  ") + trace::kFailed;
    return event;
}

struct Trace {
    base::OutputFile out;
    std::string written;      // the file this process has started, "-" for stderr
    bool incomplete = false;  // a write failed: said once, and nothing more is written
    Clock::time_point opened;
    std::size_t echo_due = 0;   // bytes sent whose echo has not been read yet
    Kind pending = Kind::none;  // kind of the line being gathered
    double pending_ms = 0;
    std::string pending_hex;
    std::size_t pending_bytes = 0;
    bool quiet = false;  // polls have found nothing since the last byte or event
    double quiet_ms = 0;

    // A program that ends without closing the port still gets its last line.
    ~Trace() {
        if (g_active) end_pending();
    }

    double now_ms() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    }

    // Whole lines reach the file at once, so a crash loses no more than
    // the line being gathered.
    void line(double ms, const std::string& event) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%9.3f ms  ", ms);
        put(stamp + event + "\n");
    }

    void put(const std::string& text) {
        if (!incomplete && !out.write(text)) lost(out.error());
    }

    // Once: the program goes on, without the rest of its trace.
    void lost(const std::string& reason) {
        incomplete = true;
        note(Note::warning, "",
             "OSTRELIO_TRACE: cannot write " + base::printable(written) + ": " + reason +
                 "; the trace is incomplete");
    }

    void end_pending() {
        if (pending == Kind::none) return;
        line(pending_ms, std::string(kind_name(pending)) + "  " + pending_hex);
        pending = Kind::none;
        pending_hex.clear();
        pending_bytes = 0;
    }

    // A wait that ended with something other than a byte was given up.
    void end_quiet(double now) {
        if (!quiet) return;
        char text[48];
        std::snprintf(text, sizeof text, "quiet  for %.3f ms", now - quiet_ms);
        line(quiet_ms, text);
        quiet = false;
    }

    // Ends the gathered line and writes one event stamped now.
    void event(const std::string& text) {
        end_pending();
        const double now = now_ms();
        end_quiet(now);
        line(now, text);
    }
};

Trace& trace() {
    static Trace instance;
    return instance;
}

}  // namespace

void start(const char* device, std::optional<base::FileId> replayed) {
    const std::optional<std::string> target = chosen_trace();
    if (g_active || !target || target->empty()) return;
    const char* path = target->c_str();
    Trace& t = trace();
    // One recording a run: the first opening empties the file.
    const bool first = t.written != path;
    if (std::strcmp(path, "-") == 0) {
        t.out.use_stderr();
    } else {
        base::OutputOptions options;
        options.append = !first;
        // A replay that recorded over its own trace would lose it.
        options.not_this = replayed;
        options.not_this_reason = "it is the trace being replayed; record to another file";
        std::string reason;
        if (!t.out.open(path, options, &reason)) {
            note(Note::warning, "",
                 "OSTRELIO_TRACE: cannot open " + base::printable(path) + ": " + reason);
            return;
        }
    }
    if (first) t.incomplete = false;
    t.opened = Clock::now();
    t.echo_due = 0;
    t.pending = Kind::none;
    t.pending_hex.clear();
    t.pending_bytes = 0;
    t.quiet = false;
    g_active = true;
    t.written = path;
    if (first) t.put(trace::header() + "\n");
    t.line(0.0, std::string("open  ") + device);
}

void stop() {
    if (!g_active) return;
    Trace& t = trace();
    t.event("close");
    if (!t.out.close() && !t.incomplete) t.lost(t.out.error());
    g_active = false;
}

void configured_impl(const LineSettings& s, bool ok) {
    trace().event(with_result(
        "config  " + trace::line_settings(s.baud, s.data_bits, s.parity, s.stop_bits), ok));
}

void sent_impl(const unsigned char* data, std::size_t n, bool ok) {
    Trace& t = trace();
    for (std::size_t done = 0; done < n;) {  // nothing when nothing crossed the line
        const std::size_t part = std::min(n - done, trace::kMaxBytesALine);
        std::string hex;
        trace::append_hex(&hex, data + done, part);
        t.event(with_result("send  " + hex, ok));
        done += part;
    }
    if (ok) t.echo_due += n;
}

void read_impl(unsigned char byte) {
    Trace& t = trace();
    // The wait ended with a byte; one that had to be waited for starts a
    // new line, so the trace shows when each piece came.
    const bool waited = t.quiet;
    t.quiet = false;
    Kind kind = Kind::recv;
    if (t.echo_due > 0) {
        kind = Kind::echo;
        --t.echo_due;
    }
    if (kind != t.pending || waited || t.pending_bytes == trace::kMaxBytesALine) {
        t.end_pending();
        t.pending = kind;
        t.pending_ms = t.now_ms();
    }
    trace::append_hex(&t.pending_hex, &byte, 1);
    ++t.pending_bytes;
}

void flushed_impl(const char* fifo, bool ok) {
    Trace& t = trace();
    t.event(with_result(std::string("flush ") + fifo, ok));
    // Echo still owed was in the receive FIFO or is lost with it.
    if (std::strcmp(fifo, "rx") == 0) t.echo_due = 0;
}

void read_failed_impl(bool line_gone) { trace().event(line_gone ? "lost" : "timeout"); }

void empty_poll_impl() {
    Trace& t = trace();
    if (t.quiet) return;
    t.quiet = true;
    t.quiet_ms = t.now_ms();
}

}  // namespace ostrelio::spy
