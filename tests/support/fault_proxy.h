// A TCP proxy on loopback that makes a network line misbehave on cue: it
// holds bytes back (a slow hop), hands them on in pieces, stops for a
// while and then delivers all it held (an outage), loses bytes, adds bytes
// of its own, hangs up, and answers connections as a busy server does. It
// keeps when each piece the client sent came and went on, to count the
// requests that ran late. It listens on 127.0.0.1 (or ::1) only, forwards
// every connection to a port on the same loopback address, and never waits
// without a bound: its thread wakes at least every few milliseconds and the
// destructor ends it within one of those.
#ifndef TESTS_SUPPORT_FAULT_PROXY_H
#define TESTS_SUPPORT_FAULT_PROXY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fault_proxy {

using Bytes = std::vector<std::uint8_t>;

// Which way bytes go: from the client to the server or back.
enum class Way { to_server, to_client };

struct Faults {
    // Every byte is handed on this long after it came, each way (a round
    // trip costs twice this).
    std::chrono::milliseconds delay{0};
    // Bytes go on in pieces of at most this many (0: as they came), one
    // piece every split_gap.
    std::size_t split = 0;
    std::chrono::milliseconds split_gap{0};
};

class Proxy {
public:
    // Listens on a free loopback port and forwards to target_port on the
    // same address family's loopback. ready() tells whether it listens.
    explicit Proxy(int target_port, Faults faults = {}, bool ipv6 = false);
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    ~Proxy();

    bool ready() const;
    const std::string& problem() const;
    int port() const;
    // "SCHEME://127.0.0.1:PORT" ("SCHEME://[::1]:PORT"), for OSTRELIO_COM3.
    std::string url(const std::string& scheme = "tcp") const;

    // Faults for the bytes that come from now on.
    void set_faults(const Faults& faults);
    // Nothing goes either way on the connections open now for this long
    // (at most a minute: a stalled line); what comes meanwhile is held and
    // delivered at the end, in order. Connections made later go on.
    void stall(std::chrono::milliseconds how_long);
    // The next n bytes that come this way are lost.
    void drop(Way way, std::size_t n);
    // These bytes go this way now, ahead of anything that comes later.
    void inject(Way way, const Bytes& bytes);
    // Closes every connection at once, with a reset; the proxy keeps
    // listening for new ones.
    void hang_up();
    // The next n connections get text and are closed without reaching the
    // server, as ser2net answers while another client holds its port.
    void answer_busy(std::size_t n, const std::string& text = "Port already in use\r\n");

    // Connections accepted so far (the busy answers too), and bytes handed
    // on each way.
    std::size_t accepted() const;
    std::size_t forwarded(Way way) const;
    // The pieces the client sent (telnet subnegotiations alone left out:
    // the COM port option's messages, no request for the robot) that
    // reached the server more than bound later than the delay had them
    // due: the requests that ran late.
    std::size_t late_requests(std::chrono::milliseconds bound) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fault_proxy

#endif
