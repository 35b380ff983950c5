// Raw TCP (ser2net's "tcp" accepter): the bytes as they are, both ways.
// The far port's speed and frame format are the server's configuration, so
// setting them here succeeds without a message on the wire; the purge
// empties what has reached us, since nothing asks the server to.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "backends/net_backends.h"
#include "clock/deadline.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

// What ser2net writes to a client, before it closes the connection, when
// another client holds the port or the device is held elsewhere.
constexpr const char* kBusyAnswers[] = {"Port already in use", "Port's device already in use"};
// A busy server is asked again this often, for this long in all, before
// the line counts as taken: a client that just left frees the port within
// a few milliseconds.
constexpr int kBusyRetryStepMs = 20;
constexpr int kBusyRetryMs = 1000;
// The bytes sent on a connection that has answered nothing yet, kept to be
// sent again on the next connection if this one turns out to be a busy
// answer. Requests are short; a longer start is not repeated.
constexpr std::size_t kResendCap = 1024;

// How far received (its first n bytes) agrees with a busy answer: 2 all of
// one (the rest of the line may follow), 1 a beginning of one, 0 neither.
int busy_match(const unsigned char* received, std::size_t n) {
    int best = 0;
    for (const char* answer : kBusyAnswers) {
        const std::size_t len = std::strlen(answer);
        const std::size_t k = std::min(n, len);
        if (std::memcmp(received, answer, k) != 0) continue;
        best = std::max(best, n >= len ? 2 : 1);
    }
    return best;
}

// Telnet's option requests (IAC, then WILL, WONT, DO or DONT): a telnet
// server's opening, not a robot's reply.
bool looks_like_telnet(const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xFB && data[i + 1] <= 0xFE) return true;
    return false;
}

class RawTcpBackend final : public Backend {
public:
    RawTcpBackend(std::unique_ptr<NetSocket> socket, NetAddress address)
        : socket_(std::move(socket)), address_(std::move(address)) {}

    bool configure(const LineSettings& settings) override {
        baud_ = settings.baud;
        return !lost_;
    }

    bool send(const unsigned char* data, std::size_t n) override {
        if (lost_) return false;
        if (!answered_ && unanswered_.size() + n <= kResendCap)
            unanswered_.insert(unanswered_.end(), data, data + n);
        std::string problem;
        if (socket_->send_all(data, n, net_send_timeout_ms(n, baud_), &problem)) return true;
        lose("send failed", problem);
        return false;
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        if (lost_) return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string problem;
        long n = socket_->receive(out, cap, timeout_ms, &problem);
        if (!answered_ && n != 0) n = first_answer(out, cap, n, deadline, &problem);
        if (n < 0) {
            lose("line gone", problem);
            return -1;
        }
        if (n > 0 && !telnet_noted_ && looks_like_telnet(out, static_cast<std::size_t>(n))) {
            telnet_noted_ = true;
            net_note(address_,
                     "telnet commands (IAC) arrive on this raw TCP line: the server speaks "
                     "telnet; a telnet port with the COM port option is rfc2217://" +
                         address_.label);
            // Telnet doubles every 0xFF and puts its own commands anywhere in
            // the stream: no byte of this line can be taken for the robot's,
            // whether the opening came before the first clear or later.
            lost_ = true;
            return -1;
        }
        return n;
    }

    bool clear_input() override { return drain() >= 0; }

    long drain() override {
        unsigned char scrap[512];
        long total = 0;
        long n = 0;
        while ((n = receive(scrap, sizeof scrap, 0)) > 0) total += n;
        return n < 0 ? -1 : total;
    }

    // What was sent is the system's already; TCP cannot take it back.
    bool clear_output() override { return !lost_; }

    // Nothing asks the server to drop what it holds: the line is known clean
    // once the echo still owed has come back, and after it nothing more for
    // quiet_ms. Until then nothing may be sent, so that at most the one
    // request whose echo is late reaches the robot late.
    Cleaning clean(std::size_t* owed, int wait_ms, int quiet_ms) override {
        if (lost_) return Cleaning::Lost;
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        unsigned char scrap[512];
        for (;;) {
            const int left = remaining_ms(deadline);
            const int wait = std::min(quiet_ms, left);
            const long n = receive(scrap, sizeof scrap, wait);
            if (n < 0) return Cleaning::Lost;
            if (n > 0) {
                *owed -= std::min(static_cast<std::size_t>(n), *owed);
                continue;
            }
            if (*owed == 0 && wait == quiet_ms) return Cleaning::Done;
            if (left <= 0) return Cleaning::NotYet;
        }
    }

    int kind() const override { return OLINE_KIND_TCP; }

private:
    // The first bytes of a connection: a busy answer is read to its end and
    // the server asked again (the bytes sent so far with it); anything
    // else is the line's and handed out.
    long first_answer(unsigned char* out, std::size_t cap, long n, Clock::time_point deadline,
                      std::string* problem) {
        const auto retry_until = Clock::now() + std::chrono::milliseconds(kBusyRetryMs);
        for (;;) {
            if (n < 0) return n;
            std::size_t got = static_cast<std::size_t>(n);
            int match = busy_match(out, got);
            // A beginning of a busy answer: read on until it is one or not.
            while (match == 1 && got < cap) {
                const long more =
                    socket_->receive(out + got, cap - got, remaining_ms(deadline), problem);
                if (more <= 0) break;
                got += static_cast<std::size_t>(more);
                match = busy_match(out, got);
            }
            if (match != 2) {
                answered_ = true;
                unanswered_.clear();
                return static_cast<long>(got);
            }
            if (!busy_noted_) {
                busy_noted_ = true;
                net_note(address_, "the server says the port is in use (\"" +
                                       std::string(reinterpret_cast<const char*>(out), got)
                                           .substr(0, got > 40 ? 40 : got) +
                                       "\"); asking again");
            }
            if (!reconnect(retry_until, problem)) return -1;
            n = socket_->receive(out, cap, remaining_ms(deadline), problem);
            if (n == 0) return 0;  // the new connection: nothing yet
        }
    }

    // A new connection after a busy answer, within the retry bound, and the
    // bytes the busy one swallowed sent on it.
    bool reconnect(Clock::time_point retry_until, std::string* problem) {
        for (;;) {
            if (Clock::now() >= retry_until) {
                *problem = "the port stayed in use by another client for " +
                           std::to_string(kBusyRetryMs) + " ms";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryStepMs));
            socket_.reset();
            int error = 0;
            socket_ = NetSocket::connect(address_, remaining_ms(retry_until), problem, &error);
            if (!socket_) continue;
            if (unanswered_.empty() ||
                socket_->send_all(unanswered_.data(), unanswered_.size(),
                                  net_send_timeout_ms(unanswered_.size(), baud_), problem))
                return true;
        }
    }

    void lose(const char* what, const std::string& problem) {
        lost_ = true;
        net_note(address_, what, problem);
    }

    std::unique_ptr<NetSocket> socket_;
    NetAddress address_;
    std::uint32_t baud_ = 115200;
    bool lost_ = false;
    bool answered_ = false;  // the server sent something that was no busy answer
    std::vector<unsigned char> unanswered_;
    bool telnet_noted_ = false;
    bool busy_noted_ = false;
};

}  // namespace

std::unique_ptr<Backend> raw_backend(std::unique_ptr<NetSocket> socket, const NetAddress& address) {
    return std::make_unique<RawTcpBackend>(std::move(socket), address);
}

}  // namespace ostrelio
