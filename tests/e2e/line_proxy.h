// A TCP relay of the test's own between the library and a network serial
// server, on loopback: it delays every byte by a set time each way, can
// hold a connection's bytes for a while (an outage: everything delivered
// at once when it ends), and can answer the first connections as a busy
// ser2net does. It keeps what the client sent, with when it came and when
// it went on, to count the requests that ran late.
#ifndef HALVO_TESTS_E2E_LINE_PROXY_H
#define HALVO_TESTS_E2E_LINE_PROXY_H

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct ProxyOptions {
    int delay_ms = 0;  // each way
    // The first this many connections get ser2net's busy answer and are
    // closed without reaching the server.
    int busy_connections = 0;
};

class LineProxy {
public:
    using Clock = std::chrono::steady_clock;
    LineProxy(int target_port, ProxyOptions options);
    LineProxy(const LineProxy&) = delete;
    LineProxy& operator=(const LineProxy&) = delete;
    ~LineProxy();

    bool ready() const { return port_ != 0; }
    int port() const { return port_; }
    // From now on, for ms (or until release()), nothing goes on either way
    // on the connections open now; then all of it goes at once.
    void hold(int ms);
    // Holds the connections open now for good: a stalled line.
    void stall() { hold(24 * 3600 * 1000); }
    int connections();
    // The client's pieces of data (telnet subnegotiations alone excluded)
    // that reached the server later than the delay and a bound allow: the
    // requests that ran late.
    int late_requests(int bound_ms);

private:
    struct Piece {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
        long sent_index;  // into sent_, for the client's pieces
    };
    struct Pipe {
        int client = -1;
        int server = -1;
        std::deque<Piece> to_server;
        std::deque<Piece> to_client;
        Clock::time_point held_until{};
        bool client_gone = false;
    };
    struct Sent {
        Clock::time_point came;
        Clock::time_point went;
        bool request;
    };
    void run();
    void accept_one();
    bool pump(Pipe& p, Clock::time_point now);

    int target_port_;
    ProxyOptions options_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Pipe> pipes_;
    std::vector<Sent> sent_;
    int accepted_ = 0;
    std::thread thread_;
};

}  // namespace e2e

#endif
