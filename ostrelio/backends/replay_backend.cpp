// COM3 served from a recorded trace (OSTRELIO_COM3=replay:FILE): the
// replay engine behind the board calls. Without ":timing" nothing waits
// for real time: recorded bytes come at once, and a wait that nothing can
// end passes on the board clock alone.
#include <chrono>
#include <cstdio>

#include "backends/backend.h"
#include "clock/board_clock.h"
#include "clock/fine_sleep.h"
#include "clock/fine_timer.h"
#include "note/notes.h"
#include "trace/replay_engine.h"

namespace ostrelio {
namespace {

constexpr const char kTimingOption[] = ":timing";

std::uint64_t steady_ns() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void report(const std::string& line) { note(Note::failure, "", "replay: " + line); }

// One replay a process: the trace is read at the first opening, and each
// later opening of the port serves the recording's next session. Whether
// the program matched the recording is told at exit.
struct CurrentReplay {
    std::string source;
    replay::TraceFile file;
    std::shared_ptr<replay::Engine> engine;

    CurrentReplay() = default;
    CurrentReplay(const CurrentReplay&) = delete;
    CurrentReplay& operator=(const CurrentReplay&) = delete;
    ~CurrentReplay() {
        if (engine) engine->finish();
    }
};

CurrentReplay& current() {
    static CurrentReplay instance;
    return instance;
}

class ReplayBackend final : public Backend {
public:
    ReplayBackend(std::shared_ptr<replay::Engine> engine, bool timing)
        : engine_(std::move(engine)), timing_(timing) {
        engine_->open();
    }
    ReplayBackend(const ReplayBackend&) = delete;
    ReplayBackend& operator=(const ReplayBackend&) = delete;
    ~ReplayBackend() override { engine_->close(); }

    bool configure(const LineSettings&) override { return engine_->configure(); }
    bool send(const unsigned char* data, std::size_t n) override { return engine_->send(data, n); }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        const std::uint64_t deadline =
            steady_ns() + static_cast<std::uint64_t>(timeout_ms) * 1000000;
        for (;;) {
            const std::size_t n = engine_->take(out, cap);
            if (n > 0) return static_cast<long>(n);
            if (engine_->gone()) return -1;
            const std::optional<std::uint64_t> due = engine_->next_due();
            if (!timing_) {
                // Only the program's next step can bring more.
                skip_board_clock(static_cast<std::uint32_t>(timeout_ms));
                return 0;
            }
            const std::uint64_t now = steady_ns();
            if (now >= deadline) return 0;
            const std::uint64_t wake = due && *due < deadline ? *due : deadline;
            sleep_at_least(std::chrono::nanoseconds(wake > now ? wake - now : 0));
        }
    }

    bool clear_input() override { return engine_->purge_input(); }
    bool clear_output() override { return engine_->purge_output(); }
    int kind() const override { return OLINE_KIND_REPLAY; }
    bool checks_echo() const override { return false; }

private:
    std::shared_ptr<replay::Engine> engine_;
    bool timing_;
    FineTimer fine_timer_;  // recorded delays are waited out in short sleeps
};

}  // namespace

std::optional<base::FileId> replayed_trace() {
    const CurrentReplay& replay = current();
    return replay.engine ? replay.file.id() : std::nullopt;
}

std::unique_ptr<Backend> open_replay(const std::string& source) {
    std::string path = source;
    const std::size_t option_at = path.size() - (sizeof kTimingOption - 1);
    const bool timing = path.size() >= sizeof kTimingOption - 1 &&
                        path.compare(option_at, std::string::npos, kTimingOption) == 0;
    if (timing) path.erase(option_at);
    if (path.empty()) {
        report("no trace named (OSTRELIO_COM3=replay:FILE or replay:FILE:timing)");
        return nullptr;
    }
    CurrentReplay& replay = current();
    if (!replay.engine || replay.source != source) {
        if (replay.engine) replay.engine->finish();
        replay.engine.reset();
        std::string error;
        if (!replay.file.open(path, &error)) {
            report(error);
            return nullptr;
        }
        replay.engine = std::make_shared<replay::Engine>(
            replay.file.events(), replay.file.name(), replay.file.last_line(),
            replay::EngineOptions{timing, true}, steady_ns, report);
        replay.source = source;
    }
    return std::make_unique<ReplayBackend>(replay.engine, timing);
}

}  // namespace ostrelio
