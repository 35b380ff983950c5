/*
 * Listens on a loopback port and relays TCP bytes between each client and a server on another
 * loopback port, spoiling the line on request with delays, splits, stalls, dropped or added bytes,
 * a busy answer or a reset. One background thread does the socket work: each round it polls, takes
 * the caller's orders, reads into per-direction queues and sends what is due. The public methods
 * leave orders or read counters under a mutex, so an order takes effect in a later round, not
 * before the call returns.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace fault_proxy {
namespace {

using Clock = std::chrono::steady_clock;
// Nothing wakes the thread when a piece falls due or an order is left, so this bounds how long
// either goes unnoticed in poll.
constexpr int kTickMs = 1;  // the longest the thread sleeps in poll
constexpr auto kMaxStall = std::chrono::minutes(1);

struct Piece {
    Clock::time_point due;
    Bytes bytes;
    // Stays -1 for the server's bytes and for injected ones, which are not logged.
    long sent = -1;  // the client's piece it is part of, in the log
};

// When one of the client's pieces came, when the delay had it due and
// when it went on; whether it is a request (not subnegotiations alone).
struct Sent {
    Clock::time_point came;
    Clock::time_point due;
    Clock::time_point went;
    bool request;
};

// IAC SB ... IAC SE alone: the COM port option's messages.
bool only_subnegotiations(const Bytes& b) {
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFA && b[b.size() - 1] == 0xF0;
}

// One direction of a connection. Pieces go out strictly from the front, so one that is already due
// still waits for those ahead of it.
struct Way_ {
    std::deque<Piece> pending;
    std::size_t to_drop = 0;
    bool eof = false;  // the sending side closed: close once pending went out
};

// way[i] is filled from fd[i] and empties into fd[1 - i].
struct Connection {
    int fd[2];    // [0] client, [1] server
    Way_ way[2];  // [0] to the server, [1] to the client
    Clock::time_point stalled_until{};
};

// Non-blocking, because one thread serves all connections and a full receiver must not hold up the
// others. TCP_NODELAY keeps the kernel from holding back small pieces to merge them, which would
// undo a split.
void set_nonblocking_nodelay(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

socklen_t loopback(bool ipv6, int port, sockaddr_storage* ss) {
    std::memset(ss, 0, sizeof *ss);
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *a;
}

// Lingering for zero seconds makes close drop unsent data and send a reset, so the peer sees a
// broken connection instead of an orderly end.
void reset_close(int fd) {
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

}  // namespace

// The fields above the mutex, apart from the atomic flag, are set before the thread starts and
// need no lock.
struct Proxy::State {
    bool ipv6 = false;
    int target_port = 0;
    int listen_fd = -1;
    int port = 0;
    std::string problem;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards what follows
    Faults faults;
    Clock::duration stall_for{0};  // for the connections open when it is taken
    bool stall_asked = false;
    std::size_t busy_left = 0;
    std::string busy_text;
    std::vector<Sent> sent;
    std::size_t drop_next[2] = {0, 0};
    std::vector<Bytes> injected[2];
    bool hang_up = false;
    std::size_t accepted = 0;
    std::size_t forwarded[2] = {0, 0};

    std::vector<Connection> connections;  // the thread's own

    void run();
    void accept_one();
    void read_side(Connection& c, int side, Clock::time_point now);
    bool write_side(Connection& c, int w, Clock::time_point now);
    void queue(Way_& way, Bytes bytes, Clock::time_point now, bool from_client);
    void close_all();
};

// Cuts the bytes into pieces with rising due times. With a delay of 10 ms, a split of 4 and a gap
// of 5 ms, 10 bytes read at 100 become pieces of 4, 4 and 2 due at 110, 115 and 120. A split of 0
// keeps them whole.
void Proxy::State::queue(Way_& way, Bytes bytes, Clock::time_point now, bool from_client) {
    Faults f;
    long logged = -1;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A copy taken per read: changed faults apply to bytes read from then on, while queued
        // pieces keep their due times.
        f = faults;
        if (from_client) {
            logged = static_cast<long>(sent.size());
            sent.push_back({now, now + f.delay, now, !only_subnegotiations(bytes)});
        }
    }
    Clock::time_point due = now + f.delay;
    // Bytes read at 101 in that example would be due at 111, but are put off to 120, behind the
    // last piece waiting.
    if (!way.pending.empty()) due = std::max(due, way.pending.back().due);
    const std::size_t piece = f.split == 0 ? bytes.size() : f.split;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto end = bytes.begin() + static_cast<long>(std::min(bytes.size(), at + piece));
        way.pending.push_back({due, Bytes(bytes.begin() + static_cast<long>(at), end), logged});
        due += f.split_gap;
    }
}

void Proxy::State::accept_one() {
    const int client = accept(listen_fd, nullptr, nullptr);
    if (client < 0) return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A busy answer uses up one count, sends the text and closes without contacting the
        // server. It still counts as accepted.
        if (busy_left > 0) {
            --busy_left;
            ++accepted;
            (void)!send(client, busy_text.data(), busy_text.size(), MSG_NOSIGNAL);
            close(client);
            return;
        }
    }
    sockaddr_storage ss{};
    const socklen_t len = loopback(ipv6, target_port, &ss);
    const int server = socket(ss.ss_family, SOCK_STREAM, 0);
    // The mutex is not held here, since connect may block and callers would wait with it.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (server >= 0) close(server);
        reset_close(client);
        return;
    }
    set_nonblocking_nodelay(client);
    set_nonblocking_nodelay(server);
    connections.push_back({{client, server}, {}});
    const std::lock_guard<std::mutex> lock(mutex);
    // Counted once the server side is connected; a client whose connect failed is reset and not
    // counted.
    ++accepted;
}

void Proxy::State::read_side(Connection& c, int side, Clock::time_point now) {
    std::uint8_t buffer[4096];
    const ssize_t n = read(c.fd[side], buffer, sizeof buffer);
    Way_& way = c.way[side];  // bytes read from the client go to the server
    // An error is treated like end of file: what was read earlier still goes out before the
    // connection closes.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        way.eof = true;
        return;
    }
    if (n < 0) return;
    Bytes bytes(buffer, buffer + n);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // With 5 bytes to drop and 2 read, both are lost and 3 remain to be dropped from later
        // reads. Dropped bytes reach neither the queue nor the log.
        const std::size_t lost = std::min(drop_next[side], bytes.size());
        drop_next[side] -= lost;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(lost));
    }
    if (!bytes.empty()) queue(way, std::move(bytes), now, side == 0);
}

// False once this way is done (its sender closed and all went out) or the
// receiver is gone.
bool Proxy::State::write_side(Connection& c, int w, Clock::time_point now) {
    Way_& way = c.way[w];
    const int to = c.fd[1 - w];
    while (!way.pending.empty() && way.pending.front().due <= now) {
        Bytes& bytes = way.pending.front().bytes;
        const ssize_t n = send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A full socket buffer leaves the piece for the next round; another error ends the
        // connection. MSG_NOSIGNAL turns a vanished receiver into such an error instead of
        // SIGPIPE.
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            forwarded[w] += static_cast<std::size_t>(n);
            const long logged = way.pending.front().sent;
            // Overwritten by each part sent, so it ends as the time the last part of the client's
            // piece went on.
            if (logged >= 0) sent[static_cast<std::size_t>(logged)].went = now;
        }
        bytes.erase(bytes.begin(), bytes.begin() + n);
        // The kernel took a part; the rest stays at the front and is tried again next round.
        if (!bytes.empty()) return true;
        way.pending.pop_front();
    }
    return !(way.eof && way.pending.empty());
}

void Proxy::State::close_all() {
    for (Connection& c : connections) {
        reset_close(c.fd[0]);
        reset_close(c.fd[1]);
    }
    connections.clear();
}

void Proxy::State::run() {
    while (!stopping.load()) {
        std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
        for (const Connection& c : connections) {
            fds.push_back({c.fd[0], POLLIN, 0});
            fds.push_back({c.fd[1], POLLIN, 0});
        }
        poll(fds.data(), fds.size(), kTickMs);
        const Clock::time_point now = Clock::now();
        bool hang = false;
        bool stall_now = false;
        Clock::duration stall_length{0};
        std::vector<Bytes> injected_now[2];
        {
            // Orders are taken and cleared under one lock, so each acts in one round. Injected
            // bytes are taken even when no connection is open to receive them, and are then gone.
            const std::lock_guard<std::mutex> lock(mutex);
            hang = hang_up;
            hang_up = false;
            stall_now = stall_asked;
            stall_asked = false;
            stall_length = stall_for;
            for (int w = 0; w < 2; ++w) injected_now[w].swap(injected[w]);
        }
        // Hanging up and stalling come before accept, so a client accepted in this round is
        // touched by neither.
        if (hang) close_all();
        if (stall_now)
            for (Connection& c : connections) c.stalled_until = now + stall_length;
        if (fds[0].revents & POLLIN) accept_one();
        // Only the connections polled: one accepted just now has no entry.
        const std::size_t polled = (fds.size() - 1) / 2;
        // After a hang-up the poll results belong to closed connections, and a client just
        // accepted would sit at index 0 and be matched with them; hence no reads in that round.
        for (std::size_t i = 0; i < polled && i < connections.size() && !hang; ++i) {
            Connection& c = connections[i];
            for (int side = 0; side < 2; ++side) {
                if (fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))
                    read_side(c, side, now);
            }
        }
        for (int w = 0; w < 2; ++w) {
            // Injected bytes go to every open connection, skip the delay and split, and line up
            // behind what is already pending.
            for (Connection& c : connections)
                for (const Bytes& b : injected_now[w]) c.way[w].pending.push_back({now, b});
        }
        for (auto it = connections.begin(); it != connections.end();) {
            // A stall holds back sending and closing, not reading: bytes pile up in pending and
            // those due go out when it ends.
            if (now < it->stalled_until) {
                ++it;
                continue;
            }
            // Both directions get their turn, even when the first has closed.
            const bool upstream = write_side(*it, 0, now);
            const bool downstream = write_side(*it, 1, now);
            // Either direction finishing closes both sockets.
            const bool keep = upstream && downstream;
            if (keep) {
                ++it;
                continue;
            }
            close(it->fd[0]);
            close(it->fd[1]);
            it = connections.erase(it);
        }
    }
    close_all();
}

Proxy::Proxy(int target_port, Faults faults, bool ipv6) : state_(new State) {
    State& s = *state_;
    s.ipv6 = ipv6;
    s.target_port = target_port;
    s.faults = faults;
    sockaddr_storage ss{};
    // Port 0 lets the system choose a free port; getsockname below reads it back.
    socklen_t len = loopback(ipv6, 0, &ss);
    s.listen_fd = socket(ss.ss_family, SOCK_STREAM, 0);
    if (s.listen_fd < 0 || bind(s.listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(s.listen_fd, 8) != 0 ||
        getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        s.problem = std::string("cannot listen on loopback: ") + std::strerror(errno);
        if (s.listen_fd >= 0) close(s.listen_fd);
        s.listen_fd = -1;
        return;
    }
    s.port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    fcntl(s.listen_fd, F_SETFL, fcntl(s.listen_fd, F_GETFL) | O_NONBLOCK);
    // Started last, because the thread reads the fields set above without a lock. After a failed
    // setup there is no thread and ready() is false.
    s.thread = std::thread([&s] { s.run(); });
}

Proxy::~Proxy() {
    state_->stopping.store(true);
    // The thread polls the listening socket, so it must have ended before that is closed. It
    // resets the open connections on its way out.
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->listen_fd >= 0) close(state_->listen_fd);
}

bool Proxy::ready() const { return state_->listen_fd >= 0; }
const std::string& Proxy::problem() const { return state_->problem; }
int Proxy::port() const { return state_->port; }

std::string Proxy::url(const std::string& scheme) const {
    const std::string host = state_->ipv6 ? "[::1]" : "127.0.0.1";
    return scheme + "://" + host + ":" + std::to_string(state_->port);
}

void Proxy::set_faults(const Faults& faults) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults = faults;
}

void Proxy::stall(std::chrono::milliseconds how_long) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    // A stall of 90 s is cut to 60 s. A new one replaces the one running, so a length of zero ends
    // it.
    state_->stall_for = std::min<Clock::duration>(how_long, kMaxStall);
    state_->stall_asked = true;
}

void Proxy::answer_busy(std::size_t n, const std::string& text) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->busy_left = n;
    state_->busy_text = text;
}

// Counts requests that went on more than the bound after their due time: due at 110 and gone at
// 113 is late for a bound of 2 ms, not for 3 ms. One still queued has its arrival time as went and
// is not counted.
std::size_t Proxy::late_requests(std::chrono::milliseconds bound) const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->sent.begin(), state_->sent.end(),
                      [bound](const Sent& s) { return s.request && s.went - s.due > bound; }));
}

void Proxy::drop(Way way, std::size_t n) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    // Adds to what is still to be dropped, unlike answer_busy, which replaces its count.
    state_->drop_next[static_cast<int>(way)] += n;
}

void Proxy::inject(Way way, const Bytes& bytes) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->injected[static_cast<int>(way)].push_back(bytes);
}

void Proxy::hang_up() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hang_up = true;
}

std::size_t Proxy::accepted() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accepted;
}

// Bytes the kernel accepted for sending, injected ones included, summed over all connections.
std::size_t Proxy::forwarded(Way way) const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->forwarded[static_cast<int>(way)];
}

}  // namespace fault_proxy
