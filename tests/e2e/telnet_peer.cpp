/*
 * Plays a telnet server on a loopback port that passes bytes between a client and a pty,
 * misbehaving in the way the given manner asks. The constructor opens the listener and starts a
 * thread, which serves clients one after another; each connection runs a loop that strips telnet
 * commands from the client's bytes, answers COM port requests and wraps what the pty sends in
 * noise. Refusals, data and purge counts gather under a mutex across all connections, so a test
 * can read them while the thread runs. The destructor stops the thread through a pipe.
 */
#include "telnet_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>

namespace e2e {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                        NOP = 241;

// Options the client has no use for: echo, status, terminal type, window
// size, linemode, new environment, and two nobody defined.
constexpr unsigned char kUnwanted[] = {1, 5, 24, 31, 34, 39, 99, 200};

void put(Bytes* out, std::initializer_list<unsigned char> bytes) { out->insert(out->end(), bytes); }

// What a well-meaning but noisy server sends first: every request three
// times over, the ones the client wants among them, a subnegotiation of an
// option nobody agreed, a modem-state notification, a NOP.
Bytes opening_storm() {
    Bytes out;
    for (int round = 0; round < 3; ++round) {
        for (const unsigned char option : kUnwanted)
            put(&out, {IAC, DO, option, IAC, WILL, option});
        put(&out, {IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, 44});
    }
    put(&out, {IAC, SB, 24, 1, IAC, SE, IAC, SB, 44, 107, 0x30, IAC, SE, IAC, NOP});
    return out;
}

// Between every two data bytes: a stray subnegotiation (a line-state
// notification, one holding a doubled IAC), a command, an option request.
void junk(Bytes* out) {
    put(out, {IAC, SB,  44, 106, 0x60, IAC, SE, IAC, NOP, IAC,  SB, 99,
              IAC, IAC, 0,  IAC, SE,   IAC, DO, 24,  IAC, WILL, 1});
}

bool send_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a client that has gone into a plain failure; SIGPIPE would
        // end the whole test process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int open_pty(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Raw mode keeps the line discipline from echoing, translating or holding back bytes, so
        // that binary data passes unchanged.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname then reads back. port_ is set
// before the thread starts, and any failure returns early with no thread running, which is why the
// destructor checks each piece.
TelnetPeer::TelnetPeer(const std::string& pty_path, PeerManner manner)
    : pty_path_(pty_path), manner_(manner) {
    if (pipe(stop_pipe_) != 0) return;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (manner_ == PeerManner::SlowReader && listener_ >= 0) {
        const int small = 4096;  // taken over by the connections it accepts
        (void)setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TelnetPeer::~TelnetPeer() {
    // The byte is never read, so the pipe stays readable and stops both the connection's loop and
    // then the accepting one. The join comes before the closes because the thread still uses these
    // descriptors.
    if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (const int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) close(fd);
}

std::vector<std::string> TelnetPeer::refusals() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

std::vector<unsigned char> TelnetPeer::data_from_client() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

int TelnetPeer::purges() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return purges_;
}

void TelnetPeer::serve() {
    for (;;) {
        // A second client waits in the listen backlog until the first connection ends.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) return;
        if (fds[1].revents) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve_client(client);
        close(client);
    }
}

void TelnetPeer::serve_client(int client) {
    if (manner_ == PeerManner::EndlessData) {
        // 0x55 is not IAC, so each block is pure data. The zero timeout only looks at the stop
        // pipe between blocks, and nothing the client sends is read.
        const Bytes block(4096, 0x55);
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        while (poll(&stop, 1, 0) == 0 && send_all(client, block)) {
        }
        return;
    }
    const bool serves_pty = manner_ != PeerManner::Silent && manner_ != PeerManner::SlowReader;
    const int pty = serves_pty ? open_pty(pty_path_) : -1;
    using Clock = std::chrono::steady_clock;
    bool paused = false;  // SlowReader: the pause was made
    Bytes late_answer;    // a purge answer not yet due
    Clock::time_point late_due{};
    if (manner_ != PeerManner::Silent &&
        ((serves_pty && pty < 0) || !send_all(client, opening_storm()))) {
        if (pty >= 0) close(pty);
        return;
    }
    // The parser's state lives outside the loop because a command may be split between two recv
    // calls: an IAC that ends one block still applies to the first byte of the next.
    enum { Data, Iac, Verb, Sub, SubIac } state = Data;
    unsigned char verb = 0;
    Bytes sub;
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}, {pty, POLLIN, 0}};
        int timeout = -1;
        // Clamped at 0, since a negative timeout would make poll wait for ever. The cast rounds
        // down: with 4.7 ms left poll waits 4 ms, then the loop polls with 0 until the answer is
        // due.
        if (!late_answer.empty())
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(late_due - Clock::now())
                       .count()));
        if (poll(fds, pty >= 0 ? 3 : 2, timeout) < 0 || fds[1].revents) break;
        if (!late_answer.empty() && Clock::now() >= late_due) {
            if (!send_all(client, late_answer)) break;
            late_answer.clear();
        }
        unsigned char in[512];
        if (fds[0].revents) {
            const ssize_t n = recv(client, in, sizeof in, 0);
            if (n <= 0) break;
            // The input is read and dropped, so that the client's close is still noticed.
            if (manner_ == PeerManner::Silent) continue;
            Bytes to_pty;
            Bytes answers;
            for (ssize_t i = 0; i < n; ++i) {
                const unsigned char b = in[i];
                switch (state) {
                    case Data:
                        if (b == IAC) state = Iac;
                        else to_pty.push_back(b);
                        break;
                    case Iac:
                        if (b == IAC) {
                            to_pty.push_back(IAC);
                            state = Data;
                        } else if (b == SB) {
                            sub.clear();
                            state = Sub;
                        } else if (b >= WILL) {
                            // IAC and SB were taken above, so b is 251 to 254 here, a verb whose
                            // option is the next byte. A lower one, such as NOP (241), is already
                            // complete.
                            verb = b;
                            state = Verb;
                        } else {
                            state = Data;
                        }
                        break;
                    case Verb:
                        if (verb == WONT || verb == DONT) {
                            const std::lock_guard<std::mutex> lock(mutex_);
                            refusals_.push_back(std::string(verb == WONT ? "WONT " : "DONT ") +
                                                std::to_string(b));
                        }
                        state = Data;
                        break;
                    case Sub:
                        if (b == IAC) state = SubIac;
                        else sub.push_back(b);
                        break;
                    case SubIac:
                        if (b == IAC) {
                            sub.push_back(IAC);
                            state = Sub;
                            break;
                        }
                        state = Data;
                        // An answer needs at least the option and a command byte; other options
                        // are ignored.
                        if (sub.size() < 2 || sub[0] != 44) break;
                        // The COM port answer: the command plus 100, the value
                        // as asked (a wrong speed when told to).
                        Bytes body(sub.begin() + 1, sub.end());
                        // For example 44, 1, 0, 0, 0x25, 0x80 is answered with 101, 0, 0, 0x25,
                        // 0x80. That is 9600 (0x2580), the speed WrongBaud reports whatever was
                        // asked.
                        body[0] = static_cast<unsigned char>(body[0] + 100);
                        if (manner_ == PeerManner::WrongBaud && sub[1] == 1)
                            body = {101, 0, 0, 0x25, 0x80};
                        const bool purge = sub.size() >= 3 && sub[1] == 12 && sub[2] == 1;
                        if (purge) {
                            // Counted before the manners below act, so a purge left unanswered or
                            // answered late counts too.
                            const std::lock_guard<std::mutex> lock(mutex_);
                            ++purges_;
                        }
                        if (manner_ == PeerManner::CloseOnSetting && sub[1] == 1) {
                            // This return skips the close at the end of the function, so the pty
                            // is closed here; serve() closes the client. Answers gathered from
                            // this block are dropped.
                            if (pty >= 0) close(pty);
                            return;
                        }
                        if (manner_ == PeerManner::StaleBeforePurge && purge)
                            put(&answers, {0x55, 0x55});
                        if (manner_ == PeerManner::NoPurgeAnswer && purge) break;
                        Bytes* to = &answers;
                        if (manner_ == PeerManner::SlowPurgeAnswer && purge) {
                            // Kept apart so that the loop goes on passing pty data during the
                            // delay. Another purge within the 5 ms is appended and moves the due
                            // time for both.
                            to = &late_answer;
                            late_due = Clock::now() + std::chrono::milliseconds(5);
                        }
                        put(to, {IAC, SB, 44});
                        for (const unsigned char v : body) {
                            to->push_back(v);
                            if (v == IAC) to->push_back(IAC);
                        }
                        put(to, {IAC, SE});
                        break;
                }
            }
            if (manner_ == PeerManner::SlowReader) {
                if (!to_pty.empty() && !paused) {
                    paused = true;
                    // While this sleeps nothing is read, so the small receive buffer fills and the
                    // client's sends back up. It happens once per connection, at the first data.
                    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
                }
                // There is no pty in this manner; emptying the block also skips the write below.
                to_pty.clear();
            }
            if (manner_ != PeerManner::SlowReader) {
                // Recorded before the write, so by the time the pty's other end can reply, the
                // data is already visible to the test.
                const std::lock_guard<std::mutex> lock(mutex_);
                data_.insert(data_.end(), to_pty.begin(), to_pty.end());
            }
            if (!to_pty.empty() && write(pty, to_pty.data(), to_pty.size()) < 0) break;
            if (!answers.empty() && !send_all(client, answers)) break;
        }
        if (pty >= 0 && fds[2].revents) {
            const ssize_t n = read(pty, in, sizeof in);
            if (n <= 0) break;
            Bytes out;
            for (ssize_t i = 0; i < n; ++i) {
                // Junk is 23 bytes, so one byte from the pty becomes 24 on the wire, or 25 for
                // 0xFF, which must be doubled to count as data.
                junk(&out);
                out.push_back(in[i]);
                if (in[i] == IAC) out.push_back(IAC);
            }
            if (!send_all(client, out)) break;
        }
    }
    if (pty >= 0) close(pty);
}

}  // namespace e2e
