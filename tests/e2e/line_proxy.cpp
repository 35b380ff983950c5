/*
 * Relays bytes between loopback clients and one target port, with a set delay, holds and a count
 * of late pieces. A background thread polls, accepts connections, reads pieces into two queues per
 * connection and sends them on once due. The test's thread calls hold(), connections() and
 * late_requests() meanwhile, so connections, send records and the accept count are shared under
 * one mutex. The port is known before the thread starts, and the destructor stops and joins that
 * thread before it closes descriptors.
 */
#include "line_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace e2e {
namespace {

constexpr const char kBusyAnswer[] = "Port already in use\r\n";

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A send may take only part of the bytes, so it repeats from where the last one ended.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would end the
// test program.
bool send_all(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A piece that holds telnet subnegotiations alone (IAC SB ... IAC SE): the
// COM port option's messages, no request for the robot.
bool only_subnegotiations(const std::vector<unsigned char>& b) {
    // Looks only at the ends of the piece, so several subnegotiations read together, FF FA ... FF
    // F0 FF FA ... FF F0, pass as well.
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFA && b[b.size() - 1] == 0xF0;
}

}  // namespace

LineProxy::LineProxy(int target_port, ProxyOptions options)
    : target_port_(target_port), options_(options) {
    // On an early return port_ stays 0, which ready() reports as false, and no thread is started.
    if (pipe(stop_pipe_) != 0) return;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port is left at 0, so the system picks a free one; getsockname() then tells which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

LineProxy::~LineProxy() {
    // The byte wakes poll() at once. The join must come before the closes, as the thread still
    // uses these descriptors.
    if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (Pipe& p : pipes_)
        for (const int fd : {p.client, p.server})
            if (fd >= 0) close(fd);
    for (const int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) close(fd);
}

void LineProxy::hold(int ms) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier hold. Connections accepted later start without one.
    for (Pipe& p : pipes_) p.held_until = Clock::now() + std::chrono::milliseconds(ms);
}

int LineProxy::connections() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

int LineProxy::late_requests(int bound_ms) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // With a 55 ms delay and a bound of 100, a piece is late after more than 155 ms. One still
    // queued has went equal to came and does not count.
    const auto allowed = std::chrono::milliseconds(options_.delay_ms + bound_ms);
    return static_cast<int>(std::count_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
        return s.request && s.went - s.came > allowed;
    }));
}

void LineProxy::accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Busy connections count as accepted too: with busy_connections at 2, the counts 0 and 1 are
    // turned away and the third connection is relayed.
    if (accepted_++ < options_.busy_connections) {
        const std::vector<unsigned char> busy(kBusyAnswer, kBusyAnswer + std::strlen(kBusyAnswer));
        (void)send_all(client, busy);
        close(client);
        return;
    }
    const int server = connect_loopback(target_port_);
    if (server < 0) {
        close(client);
        return;
    }
    const int on = 1;
    (void)setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Pipe p;
    p.client = client;
    p.server = server;
    pipes_.push_back(std::move(p));
}

// Delivers what is due; false once either side has gone and nothing is left.
bool LineProxy::pump(Pipe& p, Clock::time_point now) {
    if (now < p.held_until) return true;
    for (auto* queue : {&p.to_server, &p.to_client}) {
        const int to = queue == &p.to_server ? p.server : p.client;
        // The delay is the same for each piece, so a queue is in order of due time and checking
        // its front is enough.
        while (!queue->empty() && queue->front().due <= now) {
            if (!send_all(to, queue->front().bytes)) return false;
            // When each of the client's pieces went on, for late_requests().
            if (queue->front().sent_index >= 0)
                sent_[static_cast<std::size_t>(queue->front().sent_index)].went = now;
            queue->pop_front();
        }
    }
    return true;
}

void LineProxy::run() {
    for (;;) {
        std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        int timeout = 50;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            for (Pipe& p : pipes_) {
                fds.push_back({p.client, static_cast<short>(p.client_gone ? 0 : POLLIN), 0});
                fds.push_back({p.server, POLLIN, 0});
                for (auto* queue : {&p.to_server, &p.to_client}) {
                    if (queue->empty()) continue;
                    const auto due = std::max(queue->front().due, p.held_until);
                    const auto ms =
                        std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
                    // Never negative, since poll() would then wait without limit. A piece due in
                    // 12 ms shortens the wait to 12; one held for a second leaves it at 50.
                    timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(ms, 0)));
                }
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents) return;
        // Called before the lock below is taken, because accept_one() locks the same mutex itself.
        if (fds[1].revents) accept_one();
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        const auto delay = std::chrono::milliseconds(options_.delay_ms);
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            Pipe& p = pipes_[i];
            bool alive = true;
            // A connection accepted in this pass has no entry in fds yet; the size check skips its
            // reads until the next poll.
            for (int side = 0; side < 2 && 2 + 2 * i + side < fds.size(); ++side) {
                const pollfd& f = fds[2 + 2 * i + side];
                if (f.fd != (side == 0 ? p.client : p.server) || !f.revents) continue;
                unsigned char in[4096];
                const ssize_t n = recv(f.fd, in, sizeof in, 0);
                if (n <= 0) {
                    // What a client that left had sent still goes on, as a
                    // relay's buffers would deliver it.
                    if (side == 0) p.client_gone = true;
                    else alive = false;
                    continue;
                }
                std::vector<unsigned char> bytes(in, in + n);
                long index = -1;
                if (side == 0) {
                    index = static_cast<long>(sent_.size());
                    // went starts equal to came, and pump() moves it on when the piece is sent.
                    sent_.push_back({now, now, !only_subnegotiations(bytes)});
                }
                (side == 0 ? p.to_server : p.to_client).push_back({now + delay, bytes, index});
            }
            if (!pump(p, now)) alive = false;
            // Closing waits until the client's last pieces are delivered, even through a hold;
            // replies still queued for it are dropped.
            if (p.client_gone && p.to_server.empty()) alive = false;
            if (!alive) {
                close(p.client);
                close(p.server);
                p.client = p.server = -1;
            }
        }
        // Erased only after the loop, so that index i keeps matching its two entries in fds.
        pipes_.erase(std::remove_if(pipes_.begin(), pipes_.end(),
                                    [](const Pipe& p) { return p.client < 0; }),
                     pipes_.end());
    }
}

}  // namespace e2e
