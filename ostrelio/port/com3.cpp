// The exported COM3 calls. They keep a user-space receive buffer, so that a
// byte costs no system call of its own, and turn every failure of the
// backend into the false or 0xFFFF results the library expects.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/backend.h"
#include "ostrelio.h"
#include "trace/spy.h"

namespace ostrelio {
namespace {

constexpr std::uint32_t kReadFailed = 0xFFFF;
// com3_Read waits this long for a byte before it reports 0xFFFF. Echo
// bytes come back within a byte-time on a UART; USB adapters hold them for
// up to 16 ms; 100 ms leaves room for a loaded host.
constexpr int kReadWaitMs = 100;
// com3_QueryRFIFO blocks this long when nothing is waiting, so that a
// caller polling for a missing reply sleeps instead of spinning.
constexpr int kQueryWaitMs = 1;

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

    std::size_t buffered() const { return tail - head; }

    // A port just opened or closed: nothing buffered, nothing owed.
    void forget_line() {
        head = tail = 0;
        dead = false;
        gone_noted = false;
        unechoed = 0;
    }

    // Waits up to timeout_ms for more bytes when none are buffered.
    void refill(int timeout_ms) {
        if (buffered() > 0 || !backend || dead) return;
        receive_more(timeout_ms);
    }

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

std::string device_name() {
    const char* env = std::getenv("OSTRELIO_COM3");
    return env && *env ? env : default_device();
}

bool is_sim(const std::string& device, std::string* options) {
    if (device == "sim") {
        options->clear();
        return true;
    }
    if (device.rfind("sim:", 0) == 0) {
        *options = device.substr(4);
        return true;
    }
    return false;
}

void note(const char* what) { std::fprintf(stderr, "ostrelio: %s\n", what); }

// Every call that fails because the line is silent or gone says so on
// stderr, naming the port: the library's own message names neither.
void note_line(const Port& p, const char* what) {
    std::fprintf(stderr, "ostrelio: %s: %s\n", p.device.c_str(), what);
}

// A call failing on a line that is gone. The backend noted it, with the
// system's reason, when it found the line gone; the calls after that one
// say it again.
void note_gone(Port& p) {
    if (!p.gone_noted) note_line(p, "line gone");
    p.gone_noted = false;
}

// com3_Read found nothing within its wait: an echo still owed means the
// line carried the bytes sent nowhere.
void note_nothing_read(const Port& p) {
    char what[64];
    std::snprintf(what, sizeof what, "%s within %d ms",
                  p.unechoed > 0 ? "no echo" : "nothing received", kReadWaitMs);
    note_line(p, what);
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
    if (p.backend && !p.gone()) return 1;  // open and alive: keep the line as it is
    // A dead line (the peer hung up, the adapter was pulled out) is dropped
    // and the device opened afresh, so that an application's "init until it
    // works" loop reconnects once the device is back.
    ostrelio::close_port(p);
    p.settings = {};  // a format set on an earlier opening does not carry over
    const std::string device = ostrelio::device_name();
    p.device = device;
    std::string options;
    if (ostrelio::is_sim(device, &options)) p.backend = ostrelio::open_sim(options);
    else if (device.rfind("replay:", 0) == 0) p.backend = ostrelio::open_replay(device.substr(7));
    else if (ostrelio::is_network_port(device)) p.backend = ostrelio::open_network(device);
    else p.backend = ostrelio::open_serial(device);
    p.forget_line();
    if (!p.backend) return 0;
    ostrelio::spy::start(device.c_str(), ostrelio::replayed_trace());
    return 1;
}

int com3_SetBaud(int32_t baud_code) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (baud_code != 1) {
        ostrelio::note("only speed code 1 (115200 baud) is supported");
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
        ostrelio::note("frame format: data bits 5-8, stop code 1-2, parity code 0-2");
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
    // Counted even when the send fails part way: some bytes may be queued.
    p.unechoed += static_cast<std::size_t>(count);
    const bool ok = p.backend->send(buffer, static_cast<std::size_t>(count));
    ostrelio::spy::sent(buffer, static_cast<std::size_t>(count), ok);
    return ok ? 1 : 0;
}

uint32_t com3_Read(void) {
    ostrelio::Port& p = port();
    p.refill(ostrelio::kReadWaitMs);
    if (p.buffered() == 0) {
        ostrelio::spy::read_failed(p.dead);
        if (p.dead) ostrelio::note_gone(p);
        else if (p.backend) ostrelio::note_nothing_read(p);
        return ostrelio::kReadFailed;
    }
    const unsigned char byte = p.rx[p.head++];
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
    p.refill(ostrelio::kQueryWaitMs);
    // A line that is gone reports one byte waiting, so that the caller's
    // next com3_Read fails at once instead of the caller waiting out its
    // timeout for bytes that can never come.
    if (p.dead) return 1;
    if (p.buffered() == 0) ostrelio::spy::empty_poll();
    return static_cast<int32_t>(p.buffered());
}

int com3_ClearRFIFO(void) {
    ostrelio::Port& p = port();
    if (!p.backend) return 0;
    if (p.dead) {
        ostrelio::note_gone(p);
        return 0;
    }
    p.head = p.tail = 0;
    const bool ok = p.backend->clear_input();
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
    return 1;
}

int com3_Close(void) {
    ostrelio::close_port(port());
    return 1;
}

}  // extern "C"
