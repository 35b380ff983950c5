#include "trace/replay_engine.h"

#include <algorithm>
#include <iterator>

#include "trace/trace_format.h"

namespace ostrelio::replay {
namespace {

std::string hex_or_none(const Bytes& bytes) {
    if (bytes.empty()) return "(none)";
    std::string text;
    trace::append_hex(&text, bytes.data(), bytes.size());
    return text;
}

Engine::Step step_of(EventKind kind) {
    switch (kind) {
        case EventKind::open: return Engine::Step::open;
        case EventKind::config: return Engine::Step::config;
        case EventKind::flush_rx: return Engine::Step::flush_rx;
        case EventKind::flush_tx: return Engine::Step::flush_tx;
        default: return Engine::Step::close;
    }
}

}  // namespace

Engine::Engine(const Recording& recording, const EngineOptions& options, NowNs now, Report report)
    : name_(recording.name),
      last_line_(recording.last_line),
      options_(options),
      now_(std::move(now)),
      report_(std::move(report)) {
    build(recording);
    anchor_ns_ = now_();
}

void Engine::build(const Recording& recording) {
    // Sent bytes whose echo has not been read yet, as the spy counted them.
    std::deque<std::size_t> owed;
    for (const Event& e : recording.events) {
        const Action action{Step::open, e.ms, !e.failed, e.line, requests_.size(), 0, 0};
        switch (e.kind) {
            case EventKind::open:
            case EventKind::config:
            case EventKind::flush_rx:
            case EventKind::flush_tx:
            case EventKind::close: {
                Action a = action;
                a.step = step_of(e.kind);
                actions_.push_back(a);
                // A purge or a new opening forgets the echo still owed.
                if (e.kind == EventKind::open || e.kind == EventKind::flush_rx) owed.clear();
                break;
            }
            case EventKind::send:
                for (std::size_t i = 0; i < e.bytes.size(); ++i) {
                    Action a = action;
                    a.step = Step::send;
                    a.offset = i;
                    a.byte = e.bytes[i];
                    actions_.push_back(a);
                    if (!e.failed) owed.push_back(actions_.size() - 1);
                }
                requests_.push_back({e.line, e.bytes});
                break;
            case EventKind::echo:
                for (unsigned char b : e.bytes) {
                    std::size_t gate = actions_.size();
                    if (!owed.empty()) {
                        gate = owed.front() + 1;  // once the byte it echoes is sent
                        owed.pop_front();
                    }
                    deliveries_.push_back({gate, e.ms, false, b});
                }
                break;
            case EventKind::recv: {
                const std::size_t gate = actions_.size();  // once its request is complete
                std::transform(e.bytes.begin(), e.bytes.end(), std::back_inserter(deliveries_),
                               [&](unsigned char b) {
                                   return Delivery{gate, e.ms, false, b};
                               });
                break;
            }
            case EventKind::lost: deliveries_.push_back({actions_.size(), e.ms, true, 0}); break;
            case EventKind::timeout:
            case EventKind::quiet:
                // Nothing came there; the replay reproduces that by bringing
                // nothing.
                break;
        }
    }
}

bool Engine::program_step(Step step) const { return options_.sees_port || step == Step::send; }

// In-process a send cannot run past the end of the recorded session.
bool Engine::stops_a_send(Step step) const {
    return options_.sees_port && (step == Step::open || step == Step::close);
}

std::uint64_t Engine::due_ns(double ms) const {
    const double later_ms = std::max(0.0, ms - anchor_ms_);
    return anchor_ns_ + static_cast<std::uint64_t>(later_ms * 1e6);
}

bool Engine::due(double ms, std::uint64_t now) const {
    return !options_.timing || due_ns(ms) <= now;
}

void Engine::pass(std::size_t index, std::uint64_t at_ns) {
    next_ = index + 1;
    anchor_ns_ = at_ns;
    anchor_ms_ = actions_[index].ms;
    // The port refused a setting, a purge or a send: the line had gone away.
    // Over a pty the only way to make the program meet that is to hang up.
    if (!options_.sees_port && !actions_[index].ok) gone_ = true;
    // What the session before still had on its way went with its port.
    if (actions_[index].step == Step::open) {
        while (released_ < deliveries_.size() && deliveries_[released_].gate <= index) ++released_;
    }
}

bool Engine::delivery_before_step() const {
    return released_ < deliveries_.size() && deliveries_[released_].gate <= next_;
}

void Engine::advance(std::uint64_t now) {
    if (diverged_) return;
    for (;;) {
        if (delivery_before_step()) {
            const Delivery& d = deliveries_[released_];
            if (due(d.ms, now)) {
                came_ns_ = options_.timing ? due_ns(d.ms) : now;
                if (d.lost) gone_ = true;
                else queue_.push_back(d.byte);
                ++released_;
                continue;
            }
        }
        if (next_ < actions_.size() && !program_step(actions_[next_].step) &&
            !delivery_before_step() && due(actions_[next_].ms, now)) {
            // At its time, or right after the bytes it waited for.
            pass(next_, options_.timing ? std::max(due_ns(actions_[next_].ms), came_ns_) : now);
            continue;
        }
        return;
    }
}

bool Engine::take_step(Step step, std::uint64_t now) {
    advance(now);
    if (diverged_) return true;
    std::size_t at = next_;
    // The board layer leaves out a transmit purge when the echo shows
    // nothing is left to send; the recording has it all the same.
    if (step == Step::flush_rx) {
        while (at < actions_.size() && actions_[at].step == Step::flush_tx) ++at;
    }
    if (at >= actions_.size() || actions_[at].step != step) return true;
    pass(at, now);
    advance(now);
    return actions_[at].ok;
}

void Engine::open() {
    const std::uint64_t now = now_();
    if (!diverged_ && next_ < actions_.size() && actions_[next_].step == Step::open)
        pass(next_, now);
    queue_.clear();
    gone_ = false;
    advance(now);
}

bool Engine::configure() { return take_step(Step::config, now_()); }

bool Engine::purge_input() {
    const std::uint64_t now = now_();
    advance(now);
    queue_.clear();
    return take_step(Step::flush_rx, now);
}

bool Engine::purge_output() { return take_step(Step::flush_tx, now_()); }

bool Engine::send(const unsigned char* data, std::size_t n) {
    const std::uint64_t now = now_();
    advance(now);
    if (gone_) return false;
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (!diverged_) {
            // Steps the program did not make before this byte (a purge it
            // left out; over a pty, any step but a send) are passed.
            while (next_ < actions_.size() && actions_[next_].step != Step::send &&
                   !stops_a_send(actions_[next_].step))
                ++next_;
            const Bytes rest(data + i, data + n);
            if (next_ >= actions_.size() || actions_[next_].step != Step::send) {
                const bool at_end = next_ >= actions_.size();
                diverge(Why::no_more_requests, at_end ? requests_.size() : actions_[next_].request,
                        0, at_end ? last_line_ : actions_[next_].line, rest);
            } else if (actions_[next_].byte != data[i]) {
                const Action& a = actions_[next_];
                const Bytes& recorded = requests_[a.request].bytes;
                Bytes sent(recorded.begin(), recorded.begin() + static_cast<long>(a.offset));
                sent.insert(sent.end(), rest.begin(), rest.end());
                diverge(Why::other_bytes, a.request, a.offset, a.line, sent);
            }
        }
        if (diverged_) {
            // The line still echoes what is sent; nobody answers.
            queue_.insert(queue_.end(), data + i, data + n);
            break;
        }
        ok = ok && actions_[next_].ok;
        pass(next_, now);
        advance(now);
    }
    return ok;
}

std::optional<std::size_t> Engine::next_send(bool within_session) const {
    for (std::size_t i = next_; i < actions_.size(); ++i) {
        const Step step = actions_[i].step;
        if (step == Step::send) return i;
        if (within_session && (step == Step::close || (step == Step::open && i > next_)))
            return std::nullopt;
    }
    return std::nullopt;
}

void Engine::close() {
    if (finished_) return;
    advance(now_());
    const std::optional<std::size_t> left = diverged_ ? std::nullopt : next_send(true);
    if (left) {
        const Action& a = actions_[*left];
        const Bytes& recorded = requests_[a.request].bytes;
        diverge(Why::closed, a.request, a.offset, a.line,
                Bytes(recorded.begin(), recorded.begin() + static_cast<long>(a.offset)));
    }
    // The rest of the session is over: what it had still to bring is lost
    // with the closed port.
    while (next_ < actions_.size() && actions_[next_].step != Step::close &&
           actions_[next_].step != Step::open)
        ++next_;
    if (next_ < actions_.size() && actions_[next_].step == Step::close) ++next_;
    while (released_ < deliveries_.size() && deliveries_[released_].gate <= next_) ++released_;
    queue_.clear();
    gone_ = false;
}

void Engine::finish() {
    if (finished_) return;
    finished_ = true;
    if (diverged_) return;
    advance(now_());
    if (const std::optional<std::size_t> left = next_send(false)) {
        const Action& a = actions_[*left];
        const Bytes& recorded = requests_[a.request].bytes;
        diverge(Why::ended, a.request, a.offset, a.line,
                Bytes(recorded.begin(), recorded.begin() + static_cast<long>(a.offset)));
        return;
    }
    const std::size_t n = requests_.size();
    report_(name_ + ": matched to the end (" + std::to_string(n) +
            (n == 1 ? " request)" : " requests)"));
}

void Engine::diverge(Why why, std::size_t request, std::size_t offset, int line,
                     const Bytes& sent) {
    static const char* const kWhy[] = {"the program sent other bytes",
                                       "the recording has no more requests",
                                       "the program closed the port", "the program ended"};
    diverged_ = true;
    report_(name_ + ":" + std::to_string(line) + ": diverged at request " +
            std::to_string(request + 1) + ", byte " + std::to_string(offset + 1) + ": " +
            kWhy[static_cast<int>(why)]);
    const bool none = why == Why::no_more_requests;
    report_("  recorded: " + hex_or_none(none ? Bytes() : requests_[request].bytes));
    report_("  program:  " + hex_or_none(sent));
}

std::size_t Engine::take(unsigned char* out, std::size_t cap) {
    advance(now_());
    std::size_t n = 0;
    while (n < cap && !queue_.empty()) {
        out[n++] = queue_.front();
        queue_.pop_front();
    }
    return n;
}

std::optional<std::uint64_t> Engine::next_due() {
    const std::uint64_t now = now_();
    advance(now);
    if (!queue_.empty()) return now;
    if (!options_.timing || diverged_) return std::nullopt;
    // Bytes recorded before the next step come before it.
    if (delivery_before_step()) return due_ns(deliveries_[released_].ms);
    if (next_ < actions_.size() && !program_step(actions_[next_].step))
        return due_ns(actions_[next_].ms);
    return std::nullopt;
}

}  // namespace ostrelio::replay
