#include "trace/replay_engine.h"

#include <algorithm>
#include <iterator>

#include "printable.h"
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
    : Engine(std::make_unique<RecordingSource>(recording.events), recording.name,
             recording.last_line, options, std::move(now), std::move(report)) {}

Engine::Engine(std::unique_ptr<EventSource> source, const std::string& name, LineNumber last_line,
               const EngineOptions& options, NowNs now, Report report)
    : source_(std::move(source)),
      name_(base::printable(name)),  // outside text, for the messages
      last_line_(last_line),
      options_(options),
      now_(std::move(now)),
      report_(std::move(report)) {
    anchor_ns_ = now_();
}

void Engine::trim() {
    while (!actions_.empty() && actions_base_ < next_) {
        actions_.pop_front();
        ++actions_base_;
    }
    while (!deliveries_.empty() && deliveries_base_ < released_) {
        deliveries_.pop_front();
        ++deliveries_base_;
    }
    const std::size_t first_needed = actions_.empty() ? request_count_ : actions_.front().request;
    while (!requests_.empty() && requests_base_ < first_needed) {
        requests_.pop_front();
        ++requests_base_;
    }
}

bool Engine::load() {
    if (source_done_) return false;
    trim();
    std::string error;
    if (!source_->next(&scratch_, &error)) {
        source_done_ = true;
        // The file was checked whole at its opening; it changed since.
        if (!error.empty()) report_(error);
        return false;
    }
    add(scratch_);
    return true;
}

bool Engine::has_action(std::size_t i) {
    while (i >= actions_end())
        if (!load()) return false;
    return true;
}

void Engine::add(const Event& e) {
    const Action base_action{Step::open, e.ms, !e.failed, e.line, request_count_, 0, 0};
    switch (e.kind) {
        case EventKind::open:
        case EventKind::config:
        case EventKind::flush_rx:
        case EventKind::flush_tx:
        case EventKind::close: {
            Action a = base_action;
            a.step = step_of(e.kind);
            actions_.push_back(a);
            // A purge or a new opening forgets the echo still owed.
            if (e.kind == EventKind::open || e.kind == EventKind::flush_rx) owed_.clear();
            break;
        }
        case EventKind::send:
            for (std::size_t i = 0; i < e.bytes.size(); ++i) {
                Action a = base_action;
                a.step = Step::send;
                a.offset = i;
                a.byte = e.bytes[i];
                actions_.push_back(a);
                if (!e.failed) owed_.push_back(actions_end() - 1);
            }
            while (owed_.size() > kMaxEchoOwed) owed_.pop_front();
            requests_.push_back({e.line, e.bytes});
            ++request_count_;
            break;
        case EventKind::echo:
            for (unsigned char b : e.bytes) {
                std::size_t gate = actions_end();
                if (!owed_.empty()) {
                    gate = owed_.front() + 1;  // once the byte it echoes is sent
                    owed_.pop_front();
                }
                deliveries_.push_back({gate, e.ms, false, b});
            }
            break;
        case EventKind::recv: {
            const std::size_t gate = actions_end();  // once its request is complete
            std::transform(e.bytes.begin(), e.bytes.end(), std::back_inserter(deliveries_),
                           [&](unsigned char b) {
                               return Delivery{gate, e.ms, false, b};
                           });
            break;
        }
        case EventKind::lost: deliveries_.push_back({actions_end(), e.ms, true, 0}); break;
        case EventKind::timeout:
        case EventKind::quiet:
            // Nothing came there; the replay reproduces that by bringing
            // nothing.
            break;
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
    const Action& a = action(index);
    anchor_ms_ = a.ms;
    // The port refused a setting, a purge or a send: the line had gone away.
    // Over a pty the only way to make the program meet that is to hang up.
    if (!options_.sees_port && !a.ok) gone_ = true;
    // What the session before still had on its way went with its port.
    if (a.step == Step::open) {
        while (released_ < deliveries_end() &&
               deliveries_[released_ - deliveries_base_].gate <= index)
            ++released_;
    }
}

bool Engine::delivery_before_step() {
    for (;;) {
        if (released_ < deliveries_end())
            return deliveries_[released_ - deliveries_base_].gate <= next_;
        // A delivery not read yet comes after every step read so far, or
        // after the first byte whose echo is still owed.
        std::size_t earliest = actions_end();
        if (!owed_.empty()) earliest = std::min(earliest, owed_.front() + 1);
        if (earliest > next_ || !load()) return false;
    }
}

void Engine::advance(std::uint64_t now) {
    if (diverged_) return;
    for (;;) {
        if (delivery_before_step()) {
            const Delivery& d = deliveries_[released_ - deliveries_base_];
            if (due(d.ms, now)) {
                came_ns_ = options_.timing ? due_ns(d.ms) : now;
                if (d.lost) gone_ = true;
                else queue_.push_back(d.byte);
                ++released_;
                continue;
            }
        }
        if (has_action(next_) && !program_step(action(next_).step) && !delivery_before_step() &&
            due(action(next_).ms, now)) {
            // At its time, or right after the bytes it waited for.
            pass(next_, options_.timing ? std::max(due_ns(action(next_).ms), came_ns_) : now);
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
        while (has_action(at) && action(at).step == Step::flush_tx) ++at;
    }
    if (!has_action(at) || action(at).step != step) return true;
    pass(at, now);
    const bool ok = action(at).ok;
    advance(now);
    return ok;
}

void Engine::open() {
    const std::uint64_t now = now_();
    if (!diverged_ && has_action(next_) && action(next_).step == Step::open) pass(next_, now);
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
            while (has_action(next_) && action(next_).step != Step::send &&
                   !stops_a_send(action(next_).step))
                ++next_;
            if (!has_action(next_) || action(next_).step != Step::send) {
                const bool at_end = !has_action(next_);
                diverge(Why::no_more_requests, at_end ? request_count_ : action(next_).request, 0,
                        at_end ? last_line_ : action(next_).line, Bytes(data + i, data + n));
            } else if (action(next_).byte != data[i]) {
                const Action& a = action(next_);
                const Bytes& recorded = request(a.request).bytes;
                Bytes sent(recorded.begin(), recorded.begin() + static_cast<long>(a.offset));
                sent.insert(sent.end(), data + i, data + n);
                diverge(Why::other_bytes, a.request, a.offset, a.line, sent);
            }
        }
        if (diverged_) {
            // The line still echoes what is sent; nobody answers.
            queue_.insert(queue_.end(), data + i, data + n);
            break;
        }
        ok = ok && action(next_).ok;
        pass(next_, now);
        advance(now);
    }
    return ok;
}

std::optional<std::size_t> Engine::next_send() {
    for (std::size_t i = next_; has_action(i); ++i) {
        const Step step = action(i).step;
        if (step == Step::send) return i;
        if (step == Step::close || (step == Step::open && i > next_)) return std::nullopt;
    }
    return std::nullopt;
}

void Engine::close() {
    if (finished_) return;
    advance(now_());
    const std::optional<std::size_t> left = diverged_ ? std::nullopt : next_send();
    if (left) {
        const Action& a = action(*left);
        const Bytes& recorded = request(a.request).bytes;
        diverge(Why::closed, a.request, a.offset, a.line,
                Bytes(recorded.begin(), recorded.begin() + static_cast<long>(a.offset)));
    }
    // The rest of the session is over: what it had still to bring is lost
    // with the closed port.
    while (has_action(next_) && action(next_).step != Step::close &&
           action(next_).step != Step::open)
        ++next_;
    if (has_action(next_) && action(next_).step == Step::close) ++next_;
    while (released_ < deliveries_end() && deliveries_[released_ - deliveries_base_].gate <= next_)
        ++released_;
    queue_.clear();
    gone_ = false;
}

void Engine::finish() {
    if (finished_) return;
    finished_ = true;
    if (diverged_) return;
    advance(now_());
    // Nothing follows: the steps before the next request can be passed.
    while (has_action(next_) && action(next_).step != Step::send) ++next_;
    if (has_action(next_)) {
        const Action& a = action(next_);
        const Bytes& recorded = request(a.request).bytes;
        diverge(Why::ended, a.request, a.offset, a.line,
                Bytes(recorded.begin(), recorded.begin() + static_cast<long>(a.offset)));
        return;
    }
    const std::size_t n = request_count_;
    report_(name_ + ": matched to the end (" + std::to_string(n) +
            (n == 1 ? " request)" : " requests)"));
}

void Engine::diverge(Why why, std::size_t request_index, std::size_t offset, LineNumber line,
                     const Bytes& sent) {
    static const char* const kWhy[] = {"the program sent other bytes",
                                       "the recording has no more requests",
                                       "the program closed the port", "the program ended"};
    diverged_ = true;
    report_(name_ + ":" + std::to_string(line) + ": diverged at request " +
            std::to_string(request_index + 1) + ", byte " + std::to_string(offset + 1) + ": " +
            kWhy[static_cast<int>(why)]);
    const bool none = why == Why::no_more_requests;
    report_("  recorded: " + hex_or_none(none ? Bytes() : request(request_index).bytes));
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
    if (delivery_before_step()) return due_ns(deliveries_[released_ - deliveries_base_].ms);
    if (has_action(next_) && !program_step(action(next_).step)) return due_ns(action(next_).ms);
    return std::nullopt;
}

}  // namespace ostrelio::replay
