/*
 * Keeps the whole board in one static State, which the functions in namespace fake script and
 * inspect and the extern "C" board calls act on. A board call records itself before anything else,
 * so a call that is told to fail still shows up in the list. com3_Send drives the data path: it
 * stores the bytes, puts their echo into the receive queue and then the front scripted reply
 * behind it, where com3_Read and com3_Receive pick them up. The state outlives a single test, so
 * reset() has to run between tests.
 */
#include "fake_board.h"

#include <deque>
#include <set>

#include "ostrelio.h"

namespace fake {
namespace {

// ready_at is a clock reading, not a duration, and may have wrapped past zero.
struct TimedByte {
    unsigned char value;
    std::uint32_t ready_at;
};

// With none set the entry still uses up one send, so queue_no_reply() followed by queue_reply()
// answers the second send.
struct PendingReply {
    bool none;
    Bytes bytes;
    std::uint32_t delay;
};

struct State {
    std::vector<Call> calls;
    std::vector<Bytes> sends;
    std::deque<TimedByte> rx;
    std::deque<PendingReply> replies;
    std::set<std::string> failing;
    bool echo = true;
    std::uint32_t clock = 0;
    std::uint32_t tick = 1;
    int read_failure_in = 0;  // 0: none scheduled
    int true_value = 1;
};

State& state() {
    static State s;
    return s;
}

// 64-bit arguments hold negative int32_t counts and full uint32_t delays alike, without narrowing.
void record(const char* name, std::vector<std::int64_t> args = {}) {
    state().calls.push_back(Call{name, std::move(args)});
}

bool failing(const char* name) { return state().failing.count(name) != 0; }

int truth(const char* name) { return failing(name) ? 0 : state().true_value; }

// Counts as "ready" with modular time, so a queued delay works across the
// clock's wrap-around.
bool ready(const TimedByte& b) {
    // With clock 0x10 and ready_at 0xFFFFFFF0 the difference is 0x20, so the byte is ready; the
    // other way round it is -0x20 and the byte waits. This holds while the two are less than 2^31
    // ms apart.
    return static_cast<std::int32_t>(state().clock - b.ready_at) >= 0;
}

}  // namespace

void reset() { state() = State{}; }
const std::vector<Call>& calls() { return state().calls; }

std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (const Call& c : state().calls) names.push_back(c.name);
    return names;
}

int count(const std::string& name) {
    int n = 0;
    for (const Call& c : state().calls) n += c.name == name;
    return n;
}

Bytes sent() {
    Bytes all;
    for (const Bytes& s : state().sends) all.insert(all.end(), s.begin(), s.end());
    return all;
}

const std::vector<Bytes>& sends() { return state().sends; }

void queue_reply(const Bytes& reply, std::uint32_t delay_ms) {
    state().replies.push_back(PendingReply{false, reply, delay_ms});
}

void queue_no_reply() { state().replies.push_back(PendingReply{true, {}, 0}); }

void push_rx(const Bytes& bytes) {
    for (unsigned char b : bytes) state().rx.push_back(TimedByte{b, state().clock});
}

std::size_t rx_pending() { return state().rx.size(); }
void set_echo(bool on) { state().echo = on; }

void set_clock(std::uint32_t now, std::uint32_t tick) {
    state().clock = now;
    state().tick = tick;
}

std::uint32_t now() { return state().clock; }
void fail(const std::string& name, bool on) {
    if (on) state().failing.insert(name);
    else state().failing.erase(name);
}
void fail_read_at(int nth) { state().read_failure_in = nth; }
void set_true_value(int value) { state().true_value = value; }

}  // namespace fake

using fake::state;

extern "C" {

int com3_Init(int32_t mode) {
    fake::record("com3_Init", {mode});
    return fake::truth("com3_Init");
}

int com3_SetBaud(int32_t code) {
    fake::record("com3_SetBaud", {code});
    return fake::truth("com3_SetBaud");
}

int com3_SetFormat(int32_t data_bits, int32_t stop_code, int32_t parity_code) {
    fake::record("com3_SetFormat", {data_bits, stop_code, parity_code});
    return fake::truth("com3_SetFormat");
}

int com3_Send(const unsigned char* buffer, int32_t count) {
    fake::record("com3_Send", {count});
    // A failed send adds nothing to sends and keeps the scripted reply for the next send.
    if (fake::failing("com3_Send")) return 0;
    fake::State& s = state();
    // A count of zero or less gives an empty send, which is still stored and still uses up a
    // reply.
    fake::Bytes bytes(buffer, buffer + (count > 0 ? count : 0));
    s.sends.push_back(bytes);
    if (s.echo) fake::push_rx(bytes);
    if (!s.replies.empty()) {
        const fake::PendingReply reply = s.replies.front();
        s.replies.pop_front();
        if (!reply.none) {
            // The whole reply shares one ready time: sent at 5000 with a delay of 500, each byte
            // is readable from 5500.
            for (unsigned char b : reply.bytes)
                s.rx.push_back(fake::TimedByte{b, s.clock + reply.delay});
        }
    }
    return s.true_value;
}

uint32_t com3_Read(void) {
    fake::record("com3_Read");
    fake::State& s = state();
    // After fail_read_at(2) the first read goes from 2 to 1 and carries on, the second reaches 0
    // and fails. The byte stays queued, and the countdown is then off.
    if (s.read_failure_in > 0 && --s.read_failure_in == 0) return 0xFFFF;
    if (fake::failing("com3_Read")) return 0xFFFF;
    // The real call waits a bounded time for a byte; here time stands still.
    if (s.rx.empty() || !fake::ready(s.rx.front())) return 0xFFFF;
    const unsigned char b = s.rx.front().value;
    s.rx.pop_front();
    return b;
}

int com3_Receive(unsigned char* buffer, int32_t count) {
    fake::record("com3_Receive", {count});
    if (fake::failing("com3_Receive")) return 0;
    fake::State& s = state();
    // All or nothing: a shortfall removes no byte. Only the queue length counts here, not
    // ready_at.
    if (count < 0 || s.rx.size() < static_cast<std::size_t>(count)) return 0;
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = s.rx.front().value;
        s.rx.pop_front();
    }
    return s.true_value;
}

int32_t com3_QueryRFIFO(void) {
    fake::record("com3_QueryRFIFO");
    int32_t n = 0;
    for (const fake::TimedByte& b : state().rx) {
        // Bytes leave in order, so one that is not ready also holds back those behind it.
        if (!fake::ready(b)) break;
        ++n;
    }
    return n;
}

int com3_ClearRFIFO(void) {
    fake::record("com3_ClearRFIFO");
    if (fake::failing("com3_ClearRFIFO")) return 0;
    // Scripted replies live in their own queue, so a purge ahead of a send does not lose them.
    state().rx.clear();
    return state().true_value;
}

int com3_ClearWFIFO(void) {
    fake::record("com3_ClearWFIFO");
    return fake::truth("com3_ClearWFIFO");
}

int com3_Close(void) {
    fake::record("com3_Close");
    return 0;  // the library must not care
}

uint32_t timer_nowtime(void) {
    fake::record("timer_nowtime");
    fake::State& s = state();
    const uint32_t t = s.clock;
    s.clock += s.tick;
    return t;
}

void delay_ms(uint32_t milliseconds) {
    fake::record("delay_ms", {milliseconds});
    state().clock += milliseconds;
}

int ostrelio_SetOstrelVer(int32_t board_model) {
    fake::record("ostrelio_SetOstrelVer", {board_model});
    return 1;
}

}  // extern "C"
