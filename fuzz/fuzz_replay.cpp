// Fuzzes the trace reader and the replay engine with arbitrary text.
//
// What must hold: a refused trace gets one line naming the file and the
// line; a trace that reads is served without fault, and the program the
// trace itself records (its sends, settings, purges and closes, taking
// exactly the bytes recorded as read) matches it to the end: every result
// as recorded, every read byte as recorded, in-process and over a pty, with
// and without timing (on a fake clock moved to each next due time).
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "trace/replay_engine.h"

namespace {

using ostrelio::replay::Bytes;
using ostrelio::replay::Engine;
using ostrelio::replay::EventKind;
using ostrelio::replay::Recording;

constexpr int kMaxWaits = 1000;

// The recorded program can be played back faithfully only where the
// recording is one a port could give: in-process nothing is sent on a line
// that is gone; over a pty a refused step is a hang-up, so nothing may be
// sent after one either.
bool replayable(const Recording& r, bool sees_port) {
    bool gone = false;
    for (const auto& e : r.events) {
        if (e.kind == EventKind::open && sees_port) gone = false;
        if (e.kind == EventKind::send && gone) return false;
        gone = gone || e.kind == EventKind::lost || (!sees_port && e.failed);
    }
    return true;
}

// Takes exactly n bytes, moving the fake clock on while the engine says
// more are on their way.
Bytes take(Engine& engine, std::size_t n, std::uint64_t* now) {
    Bytes got;
    unsigned char buffer[256];
    for (int waits = 0; got.size() < n && waits < kMaxWaits; ++waits) {
        const std::size_t want = std::min(n - got.size(), sizeof buffer);
        const std::size_t k = engine.take(buffer, want);
        FUZZ_EXPECT(k <= want);
        got.insert(got.end(), buffer, buffer + k);
        if (got.size() < n) {
            const std::optional<std::uint64_t> due = engine.next_due();
            if (!due) break;
            *now = std::max(*now, *due);
        }
    }
    return got;
}

void play_recorded_program(const Recording& r, bool sees_port, bool timing) {
    std::uint64_t now = 1000000000;
    std::vector<std::string> report;
    Engine engine(
        r, {timing, sees_port}, [&now] { return now; },
        [&report](const std::string& line) { report.push_back(line); });
    const bool faithful = replayable(r, sees_port);
    // Checked only where the recording is one the program could meet again.
    const auto expect = [faithful](bool held) { FUZZ_EXPECT(!faithful || held); };
    for (const auto& e : r.events) {
        const bool recorded = !e.failed;
        switch (e.kind) {
            case EventKind::open:
                if (sees_port) engine.open();
                break;
            case EventKind::config:
                if (sees_port) expect(engine.configure() == recorded);
                break;
            case EventKind::flush_rx:
                if (sees_port) expect(engine.purge_input() == recorded);
                break;
            case EventKind::flush_tx:
                if (sees_port) expect(engine.purge_output() == recorded);
                break;
            case EventKind::send: {
                expect(engine.send(e.bytes.data(), e.bytes.size()) == recorded);
                break;
            }
            case EventKind::echo:
            case EventKind::recv: {
                expect(take(engine, e.bytes.size(), &now) == e.bytes);
                break;
            }
            case EventKind::close:
                if (sees_port) engine.close();
                break;
            case EventKind::timeout:
            case EventKind::lost:
            case EventKind::quiet: break;
        }
    }
    engine.finish();
    engine.finish();  // once only
    if (!faithful) return;
    FUZZ_EXPECT(!engine.diverged());
    FUZZ_EXPECT(report.size() == 1);
    FUZZ_EXPECT(report[0].rfind("fuzz.trace: matched to the end (", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Recording recording;
    std::string error;
    if (!ostrelio::replay::parse_recording(in, "fuzz.trace", &recording, &error)) {
        FUZZ_EXPECT(error.rfind("fuzz.trace:", 0) == 0);
        FUZZ_EXPECT(error.find('\n') == std::string::npos);
        return 0;
    }
    for (const bool sees_port : {true, false}) {
        for (const bool timing : {false, true}) play_recorded_program(recording, sees_port, timing);
    }
    return 0;
}
