// The exported COM3 calls. They keep a user-space receive buffer, so that a
// byte costs no system call of its own, and turn every failure of the
// backend into the false or 0xFFFF results the library expects.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/backend.h"
#include "note/notes.h"
#include "ostrelio.h"
#include "port/line_name.h"
#include "port/line_state.h"
#include "port/line_watch.h"
#include "trace/spy.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReadFailed = 0xFFFF;
// com3_Read waits this long for a byte before it reports 0xFFFF. Echo
// bytes come back within a byte-time on a UART; USB adapters hold them for
// up to 16 ms; 100 ms leaves room for a loaded host. The echo's own wait
// follows the line's round trip (LineWatch), this one at least.
constexpr int kReadWaitMs = LineWatch::kLocalFirstWaitMs;
// com3_QueryRFIFO blocks this long when nothing is waiting, so that a
// caller polling for a missing reply sleeps instead of spinning.
constexpr int kQueryWaitMs = 1;
// A line whose echo has not come back for this long, and cannot be made
// clean, has stalled (a server stopped, a tunnel whose network went): it is
// reported gone, so that the next com3_Init connects afresh.
constexpr int kStallMs = 2000;

// Why the line is suspect: bytes of an earlier exchange may still arrive.
enum class Suspect : std::uint8_t {
    No,
    Unclean,      // a surplus, short or damaged reply, or a server just connected
    EchoMissing,  // a request's echo did not come back (in full)
};

struct Port {
    std::unique_ptr<Backend> backend;
    std::string device;  // as OSTRELIO_COM3 named it, for the notes
    LineSettings settings;
    unsigned char rx[4096];
    std::size_t head = 0;  // next byte to hand out
    std::size_t tail = 0;  // one past the last byte received
    bool dead = false;     // the backend reported the line gone
    // The backend's own note of the line gone, not yet followed by the
    // failure of a call: the one call that fails on it needs no other.
    bool gone_noted = false;
    // Bytes sent whose echo has not come back yet. The line returns every
    // byte it carried, so when this is 0 nothing is waiting to go out and
    // clearing the transmit FIFO needs no system call.
    std::size_t unechoed = 0;
    // The echo owed, compared byte by byte as com3_Read hands it over, and
    // the round trips it took.
    LineWatch watch;
    Suspect suspect = Suspect::No;
    Clock::time_point suspect_since;
    bool clean_noted = false;  // the wait for a clean line said so once
    // The exchange went wrong (its echo missing or not ours): its further
    // reads fail instead of handing out bytes of another exchange.
    bool exchange_failed = false;
    // The last call on the line was a poll that found nothing, after a
    // request: the reply came short (or not at all).
    bool waited_in_vain = false;
    bool requested = false;  // something was sent since the last purge

    std::size_t buffered() const { return tail - head; }

    // A port just opened or closed: nothing buffered, nothing owed.
    void forget_line() {
        head = tail = 0;
        dead = false;
        gone_noted = false;
        unechoed = 0;
        const bool network =
            backend && (backend->kind() == OLINE_KIND_TCP || backend->kind() == OLINE_KIND_RFC2217);
        watch = LineWatch(network ? LineWatch::kNetworkFirstWaitMs : LineWatch::kLocalFirstWaitMs);
        suspect = backend && backend->suspect_at_open() ? Suspect::Unclean : Suspect::No;
        suspect_since = Clock::now();
        clean_noted = false;
        exchange_failed = false;
        waited_in_vain = false;
        requested = false;
    }

    void make_suspect(Suspect why) {
        if (!backend || !backend->checks_echo()) return;
        if (suspect == Suspect::No) {
            suspect_since = Clock::now();
            clean_noted = false;
        }
        if (why > suspect) suspect = why;
    }

    // Bytes of this exchange will not be handed out: what is buffered goes.
    void fail_exchange(Suspect why) {
        exchange_failed = true;
        head = tail = 0;
        make_suspect(why);
    }

    // The silence that shows nothing more is in flight: twice the slowest
    // round trip, within bounds that suit a local line and a far one.
    int quiet_ms() const {
        const std::int64_t worst = watch.worst_round_trip_us();
        if (worst < 0) return 20;
        const auto twice = static_cast<int>((2 * worst + 999) / 1000);
        return twice < 2 ? 2 : twice > 200 ? 200 : twice;
    }

    // Waits up to timeout_ms for more bytes when none are buffered: the
    // rest of the echo owed, the rest of a reply whose length is known, or
    // whatever comes.
    void refill(int timeout_ms) {
        if (buffered() > 0 || !backend || dead) return;
        backend->expect(watch.owed() > 0 ? watch.owed() : reply_left());
        receive_more(timeout_ms);
    }

    // A controller packet carries its length in its first byte, the reply
    // to one too: once that byte has been read, the rest is known.
    std::size_t reply_left() const {
        if (!length_prefixed || reply_read == 0) return 1;
        return reply_length > reply_read ? reply_length - reply_read : 1;
    }
    bool length_prefixed = false;  // the last request was a controller packet
    std::size_t reply_length = 0;  // its reply's first byte
    std::size_t reply_read = 0;    // reply bytes handed out since the echo

    // True when the backend has reported the line gone; asks it afresh,
    // without waiting, unless it already has. Bytes still on their way are
    // kept for the reader.
    bool gone() {
        if (backend && !dead) receive_more(0);
        return dead;
    }

private:
    // Adds what the backend has within timeout_ms to the free end of rx.
    void receive_more(int timeout_ms) {
        if (buffered() == 0) head = tail = 0;
        const long n = backend->receive(rx + tail, sizeof rx - tail, timeout_ms);
        if (n < 0) {
            dead = true;
            gone_noted = true;
            return;
        }
        const auto got = static_cast<std::size_t>(n);
        tail += got;
        unechoed -= got < unechoed ? got : unechoed;
    }
};

Port& port() {
    // cppcheck-suppress unassignedVariable ; filled through the reference by every board call
    static Port instance;
    return instance;
}

void note_refused(const char* what) { note(Note::failure, "", what); }

// Every call that fails because the line is silent or gone says so in a
// note, naming the port: the library's own message names neither.
void note_line(const Port& p, const char* what) { note(Note::failure, p.device, what); }

// A call failing on a line that is gone. The backend noted it, with the
// system's reason, when it found the line gone; the calls after that one
// say it again.
void note_gone(Port& p) {
    if (!p.gone_noted) note_line(p, "line gone");
    p.gone_noted = false;
}

// com3_Read found nothing within its wait: an echo still owed means the
// line carried the bytes sent nowhere.
void note_nothing_read(const Port& p, bool echo, int waited_ms) {
    char what[64];
    std::snprintf(what, sizeof what, "%s within %d ms", echo ? "no echo" : "nothing received",
                  waited_ms);
    note_line(p, what);
}

void note_wrong_echo(const Port& p, unsigned char came, unsigned char sent) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "the echo is not what was sent (0x%02x came for 0x%02x): bytes of an earlier "
                  "exchange, of another program or noise; nothing of this exchange is taken",
                  came, sent);
    note_line(p, what);
}

// The echo stopped coming. When none of it came, the request may still be
// on its way (a stopped server, a held relay): it is owed. When part of it
// came, the line carries bytes in order and has been quiet since, so the
// rest is lost, not late.
void fail_echo(Port& p) {
    if (!p.watch.echo_begun()) {
        p.fail_exchange(Suspect::EchoMissing);
        return;
    }
    p.fail_exchange(Suspect::Unclean);
    p.unechoed = 0;
}

// Nothing is sent on a suspect line until it is known clean: a request
// sent behind bytes that are still on their way would run late, and its
// reply would be taken for another's. NotYet keeps it suspect; a line
// whose echo stays away beyond kStallMs has stalled and is reported gone.
bool ensure_clean(Port& p) {
    if (p.suspect == Suspect::No) return true;
    const Backend::Cleaning c = p.backend->clean(&p.unechoed, p.watch.echo_wait_ms(), p.quiet_ms());
    if (c == Backend::Cleaning::Done) {
        p.suspect = Suspect::No;
        p.unechoed = 0;
        p.watch.forgive();
        p.exchange_failed = false;
        return true;
    }
    if (c == Backend::Cleaning::Lost) {
        p.dead = true;
        p.gone_noted = true;
        return false;
    }
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.suspect_since);
    if (age.count() >= kStallMs) {
        char what[200];
        std::snprintf(what, sizeof what,
                      "the line has stalled: nothing came back for %d ms after the last "
                      "request; the next init connects afresh",
                      kStallMs);
        note_line(p, what);
        p.dead = true;
        p.gone_noted = true;
        return false;
    }
    if (!p.clean_noted) {
        note_line(p, p.suspect == Suspect::EchoMissing
                         ? "the last request's echo has not come back: nothing more is sent "
                           "until it has"
                         : "the line is not known clean yet: nothing is sent until it is");
        p.clean_noted = true;
    }
    return false;
}

// com3_SetBaud or com3_SetFormat: the backend changes its part of the line.
bool configure(Port& p, bool (Backend::*part)(const LineSettings&)) {
    const bool ok = (p.backend.get()->*part)(p.settings);
    spy::configured(p.settings, ok);
    return ok;
}

void close_port(Port& p) {
    if (p.backend) spy::stop();
    p.backend.reset();
    p.forget_line();
}

}  // namespace
}  // namespace ostrelio

using ostrelio::port;

extern "C" {

int com3_Init(int32_t) {
    ostrelio::Port& p = port();
    // A suspect line that cannot be made clean in time has stalled, and is
    // connected afresh like one that is gone.
    if (p.backend && !p.dead && p.suspect != ostrelio::Suspect::No) (void)ostrelio::ensure_clean(p);
    if (p.backend && !p.gone()) return 1;  // open and alive: keep the line as it is
    // A dead line (the peer hung up, the adapter was pulled out) is dropped
    // and the device opened afresh, so that an application's "init until it
    // works" loop reconnects once the device is back.
    ostrelio::close_port(p);
    p.settings = {};  // a format set on an earlier opening does not carry over
    const ostrelio::LineName name = ostrelio::parse_line_name(ostrelio::chosen_line());
    const std::string& device = name.text;
    p.device = device;
    p.backend = ostrelio::open_named(name);
    p.forget_line();
    if (!p.backend) return 0;
    ostrelio::spy::start(device.c_str(), ostrelio::replayed_trace());
    return 1;
}

int com3_SetBaud(int32_t baud_code) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (baud_code != 1) {
        ostrelio::note_refused("only speed code 1 (115200 baud) is supported");
        return 0;
    }
    p.settings.baud = 115200;
    return ostrelio::configure(p, &ostrelio::Backend::set_speed) ? 1 : 0;
}

int com3_SetFormat(int32_t data_bits, int32_t stop_code, int32_t parity_code) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (data_bits < 5 || data_bits > 8 || stop_code < 1 || stop_code > 2 || parity_code < 0 ||
        parity_code > 2) {
        ostrelio::note_refused("frame format: data bits 5-8, stop code 1-2, parity code 0-2");
        return 0;
    }
    p.settings.data_bits = data_bits;
    p.settings.stop_bits = stop_code;
    p.settings.parity = "NOE"[parity_code];
    return ostrelio::configure(p, &ostrelio::Backend::set_format) ? 1 : 0;
}

int com3_Send(const unsigned char* buffer, int32_t count) {
    ostrelio::Port& p = port();
    if (!p.backend || count < 0) return 0;
    if (p.dead) {
        ostrelio::note_gone(p);
        return 0;
    }
    if (count == 0) return 1;
    const auto n = static_cast<std::size_t>(count);
    if (!ostrelio::ensure_clean(p)) {
        ostrelio::spy::sent(buffer, n, false);
        return 0;
    }
    p.exchange_failed = false;
    p.waited_in_vain = false;
    p.requested = true;
    // Counted even when the send fails part way: some bytes may be queued.
    p.unechoed += n;
    if (p.backend->checks_echo()) p.watch.sent(buffer, n, ostrelio::Clock::now());
    p.length_prefixed = buffer[0] == n;
    p.reply_read = 0;
    const bool ok = p.backend->send(buffer, n);
    ostrelio::spy::sent(buffer, static_cast<std::size_t>(count), ok);
    return ok ? 1 : 0;
}

uint32_t com3_Read(void) {
    ostrelio::Port& p = port();
    if (p.exchange_failed) {
        ostrelio::spy::read_failed(p.dead);
        return ostrelio::kReadFailed;
    }
    const bool echo = p.watch.owed() > 0;
    const int wait_ms = echo ? p.watch.echo_wait_ms() : ostrelio::kReadWaitMs;
    p.refill(wait_ms);
    if (p.buffered() == 0) {
        ostrelio::spy::read_failed(p.dead);
        if (p.dead) {
            ostrelio::note_gone(p);
        } else if (p.backend) {
            ostrelio::note_nothing_read(p, echo, wait_ms);
            if (echo) ostrelio::fail_echo(p);
        }
        return ostrelio::kReadFailed;
    }
    const unsigned char byte = p.rx[p.head++];
    if (echo && !p.watch.echoed(byte, ostrelio::Clock::now())) {
        ostrelio::note_wrong_echo(p, byte, p.watch.next_owed());
        // Our own echo may still be on its way behind what came: the line
        // is clean once it has been quiet.
        p.fail_exchange(ostrelio::Suspect::Unclean);
        p.unechoed = 0;
        ostrelio::spy::read_failed(false);
        return ostrelio::kReadFailed;
    }
    p.waited_in_vain = false;
    if (!echo) {
        if (p.reply_read++ == 0) p.reply_length = byte;
    }
    ostrelio::spy::read(byte);
    return byte;
}

int com3_Receive(unsigned char* buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t r = com3_Read();
        if (r == ostrelio::kReadFailed) return 0;
        buffer[i] = static_cast<unsigned char>(r);
    }
    return count >= 0 ? 1 : 0;
}

int32_t com3_QueryRFIFO(void) {
    ostrelio::Port& p = port();
    // A line that is gone, or an exchange that went wrong, reports one byte
    // waiting, so that the caller's next com3_Read fails at once instead of
    // the caller waiting out its timeout for bytes that can never come.
    if (p.exchange_failed) return 1;
    p.refill(ostrelio::kQueryWaitMs);
    if (p.dead) return 1;
    if (p.buffered() == 0) {
        ostrelio::spy::empty_poll();
        if (p.requested && p.watch.owed() == 0) p.waited_in_vain = true;
    }
    return static_cast<int32_t>(p.buffered());
}

int com3_ClearRFIFO(void) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (p.dead) {
        ostrelio::note_gone(p);
        return 0;
    }
    // Bytes nobody read (a surplus reply, a late one), a reply that came
    // short and an echo still owed each leave the line suspect.
    if (p.buffered() > 0 || p.waited_in_vain) p.make_suspect(ostrelio::Suspect::Unclean);
    if (p.watch.owed() > 0) p.make_suspect(ostrelio::Suspect::EchoMissing);
    p.head = p.tail = 0;
    p.waited_in_vain = false;
    p.requested = false;
    bool ok = true;
    if (p.suspect == ostrelio::Suspect::No) {
        // A clean line is emptied where it is: no round trip.
        const long dropped = p.backend->drain();
        ok = dropped >= 0;
        if (dropped > 0) p.make_suspect(ostrelio::Suspect::Unclean);
    }
    if (ok) ok = ostrelio::ensure_clean(p);
    if (ok) p.exchange_failed = false;
    ostrelio::spy::flushed("rx", ok);
    return ok ? 1 : 0;
}

int com3_ClearWFIFO(void) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (p.dead) {
        ostrelio::note_gone(p);
        return 0;
    }
    // The echo shows every byte went out when none is owed.
    const bool ok = p.unechoed == 0 || p.backend->clear_output();
    ostrelio::spy::flushed("tx", ok);
    if (!ok) return 0;
    p.unechoed = 0;
    // What was queued is dropped: no echo is owed and the exchange is over,
    // though a suspect line stays suspect until it is made clean.
    p.watch.forgive();
    p.exchange_failed = false;
    return 1;
}

int com3_Close(void) {
    ostrelio::close_port(port());
    return 1;
}

}  // extern "C"

namespace ostrelio {

bool line_state(LineState* state) {
    const Port& p = port();
    if (!p.backend) return false;
    state->kind = p.backend->kind();
    state->latency_timer_ms = p.backend->latency_timer_ms();
    state->round_trip_us = p.watch.round_trip_us();
    state->worst_round_trip_us = p.watch.worst_round_trip_us();
    state->echo_wait_ms = p.watch.echo_wait_ms();
    state->suspect = p.suspect != Suspect::No;
    return true;
}

}  // namespace ostrelio
