// Telnet with the COM port option (RFC 2217; ser2net's "telnet(rfc2217)"
// accepter): the far port set to our speed and frame format, checked by
// the server's answers, and purged through the protocol. Modem lines are
// left alone: a server that cannot set them (ser2net in front of a
// pseudo-terminal cannot set DTR) has nothing to refuse, and the open never
// waits on them.
#include <algorithm>
#include <chrono>

#include "backends/net_backends.h"
#include "backends/rfc2217_messages.h"
#include "backends/telnet_codec.h"
#include "clock/deadline.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

// Data received and not yet read is kept up to this much; a server that
// sends more (endless data while the options are settled, a flood) loses
// the oldest, and the line is suspect anyway.
constexpr std::size_t kMaxPending = std::size_t{64} * 1024;
// COM port answers nobody asked for are kept up to this many.
constexpr std::size_t kMaxAnswers = 16;

class Rfc2217Backend final : public Backend {
public:
    Rfc2217Backend(std::unique_ptr<NetSocket> socket, NetAddress address)
        : socket_(std::move(socket)), address_(std::move(address)) {}

    // The telnet options, before anything else goes.
    bool negotiate() {
        if (!write(session_.opening(), "send failed")) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kNetAnswerMs);
        while (!session_.ready() && !session_.refused()) {
            if (Clock::now() >= deadline) {
                net_note(address_, "no telnet answer within " + std::to_string(kNetAnswerMs) +
                                       " ms (a raw TCP port is tcp://" + address_.label + ")");
                return false;
            }
            if (!pump(deadline)) return false;
        }
        if (session_.refused()) {
            net_note(address_,
                     "the server refuses binary telnet or the COM port option "
                     "(RFC 2217); a raw TCP port is tcp://" +
                         address_.label);
            return false;
        }
        return true;
    }

    bool configure(const LineSettings& settings) override {
        std::vector<rfc2217::Request> requests;
        return rfc2217::speed_requests(settings, &requests) &&
               rfc2217::format_requests(settings, &requests) && settle(requests, &settings);
    }
    bool set_speed(const LineSettings& settings) override {
        std::vector<rfc2217::Request> requests;
        return rfc2217::speed_requests(settings, &requests) && settle(requests, &settings);
    }
    bool set_format(const LineSettings& settings) override {
        std::vector<rfc2217::Request> requests;
        if (!rfc2217::format_requests(settings, &requests)) {
            net_note(address_, "the COM port option cannot say this frame format");
            return false;
        }
        return settle(requests, &settings);
    }

    bool send(const unsigned char* data, std::size_t n) override {
        if (lost_) return false;
        telnet::Bytes framed;
        telnet::escape(data, n, &framed);
        return write(framed, "send failed", net_send_timeout_ms(n, baud_));
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        if (lost_) return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        // Commands alone are no data: keep waiting until the deadline.
        do {
            if (!pending_.empty()) {
                const std::size_t n = std::min(cap, pending_.size());
                std::copy_n(pending_.begin(), n, out);
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
                return static_cast<long>(n);
            }
            if (!pump(deadline)) return -1;
        } while (!pending_.empty() || Clock::now() < deadline);
        return 0;
    }

    // A clean line is emptied where it is, with no message to the server:
    // what has reached us goes.
    bool clear_input() override { return drain() >= 0; }
    long drain() override {
        if (lost_) return -1;
        if (!pump(Clock::now())) return -1;
        const auto n = static_cast<long>(pending_.size());
        pending_.clear();
        return n;
    }
    // What the server holds for the serial port goes with the purge of a
    // suspect line; a clean one holds nothing.
    bool clear_output() override { return !lost_; }

    // A suspect line is purged through the protocol: the server empties
    // what it holds both ways and answers, and every byte before its answer
    // is older than the purge. Nothing else is sent meanwhile, so the
    // answer comes before anything of the next exchange; a late echo that
    // comes after it is still caught by the echo's comparison. The answer
    // is given kNetAnswerMs from the request, whatever the caller's wait.
    Cleaning clean(std::size_t* owed, int /*wait_ms*/, int /*quiet_ms*/) override {
        if (lost_) return Cleaning::Lost;
        if (!purge_owed_) {
            telnet::Bytes request = rfc2217::encode({rfc2217::kPurgeData, rfc2217::kPurgeToSend});
            const telnet::Bytes rx =
                rfc2217::encode({rfc2217::kPurgeData, rfc2217::kPurgeReceived});
            request.insert(request.end(), rx.begin(), rx.end());
            if (!write(request, "send failed")) return Cleaning::Lost;
            purge_owed_ = true;
            purge_sent_ = Clock::now();
        }
        const auto deadline = purge_sent_ + std::chrono::milliseconds(kNetAnswerMs);
        while (purge_owed_) {
            if (Clock::now() >= deadline) {
                net_note(address_,
                         "no answer to the purge within " + std::to_string(kNetAnswerMs) + " ms");
                lost_ = true;
                return Cleaning::Lost;
            }
            if (!pump(deadline)) return Cleaning::Lost;
        }
        pending_.clear();  // nothing was sent since: all of it is late
        *owed = 0;
        return Cleaning::Done;
    }

    int kind() const override { return OLINE_KIND_RFC2217; }
    bool suspect_at_open() const override { return true; }

private:
    // Sends the requests and waits for the server's answer to each; the
    // value answered must be the one asked.
    bool settle(const std::vector<rfc2217::Request>& requests, const LineSettings* settings) {
        if (lost_) return false;
        answers_.clear();
        telnet::Bytes out;
        for (const auto& r : requests) {
            const telnet::Bytes one = rfc2217::encode(r);
            out.insert(out.end(), one.begin(), one.end());
        }
        if (!write(out, "send failed")) return false;
        for (const auto& r : requests) {
            rfc2217::Request answer;
            if (!await_answer(r.command, &answer)) {
                if (lost_)
                    net_note(address_,
                             "the server closed the connection before it answered "
                             "the setting of " +
                                 rfc2217::describe(r));
                else
                    net_note(address_, "no answer to the setting of " + rfc2217::describe(r) +
                                           " within " + std::to_string(kNetAnswerMs) + " ms");
                return false;
            }
            if (!(answer == r)) {
                net_note(address_, "the far port took " + rfc2217::describe(answer) + ", not " +
                                       rfc2217::describe(r));
                return false;
            }
        }
        baud_ = settings->baud;
        return true;
    }

    // Waits (bounded) for the server's answer to command, data meanwhile
    // kept for the reader.
    bool await_answer(unsigned char command, rfc2217::Request* answer) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kNetAnswerMs);
        for (;;) {
            const auto found =
                std::find_if(answers_.begin(), answers_.end(),
                             [command](const auto& a) { return a.command == command; });
            if (found != answers_.end()) {
                *answer = *found;
                answers_.erase(found);
                return true;
            }
            if (Clock::now() >= deadline || !pump(deadline)) return false;
        }
    }

    // One wait on the socket, until the deadline at most: data to pending_,
    // the server's option requests answered, COM port answers to answers_.
    bool pump(Clock::time_point deadline) {
        unsigned char in[1024];
        std::string problem;
        const long n = socket_->receive(in, sizeof in, remaining_ms(deadline), &problem);
        if (n < 0) {
            lose("line gone", problem);
            return false;
        }
        telnet::Bytes replies;
        std::vector<telnet::Subnegotiation> subs;
        session_.feed(in, static_cast<std::size_t>(n), &pending_, &replies, &subs);
        for (const auto& sub : subs) {
            rfc2217::Request answer;
            if (!rfc2217::parse_answer(sub, &answer)) continue;
            if (answer.command != rfc2217::kPurgeData) {
                if (answers_.size() < kMaxAnswers) answers_.push_back(answer);
            } else if (answer.value == rfc2217::kPurgeReceived && purge_owed_) {
                // What came before the answer was in the server before the purge.
                pending_.clear();
                purge_owed_ = false;
            }
        }
        if (purge_owed_) pending_.clear();  // all of it older than the purge owed
        if (pending_.size() > kMaxPending)
            pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(kMaxPending));
        return replies.empty() || write(replies, "send failed");
    }

    bool write(const telnet::Bytes& bytes, const char* what, int timeout_ms = kNetSendSlackMs) {
        std::string problem;
        if (socket_->send_all(bytes.data(), bytes.size(), timeout_ms, &problem)) return true;
        lose(what, problem);
        return false;
    }

    void lose(const char* what, const std::string& problem) {
        if (!lost_) net_note(address_, what, problem);
        lost_ = true;
    }

    std::unique_ptr<NetSocket> socket_;
    NetAddress address_;
    telnet::Session session_;
    telnet::Bytes pending_;  // data received, not yet handed out
    std::vector<rfc2217::Request> answers_;
    bool purge_owed_ = false;  // a purge of received data not yet answered
    Clock::time_point purge_sent_;
    std::uint32_t baud_ = 115200;
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<Backend> rfc2217_backend(std::unique_ptr<NetSocket> socket,
                                         const NetAddress& address) {
    auto backend = std::make_unique<Rfc2217Backend>(std::move(socket), address);
    if (!backend->negotiate()) return nullptr;
    return backend;
}

}  // namespace ostrelio
