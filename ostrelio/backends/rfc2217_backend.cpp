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
        const auto line_ms = static_cast<long long>(n) * 12 * 1000 / baud_;
        return write(framed, "send failed", kNetSendSlackMs + static_cast<int>(line_ms));
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        if (lost_ || (!held_.empty() && !write({}, "send failed"))) return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        // Commands alone are no data, and data older than a purge in flight
        // is not handed out: keep waiting until the deadline.
        do {
            if (!purging() && !pending_.empty()) {
                const std::size_t n = std::min(cap, pending_.size());
                std::copy_n(pending_.begin(), n, out);
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
                return static_cast<long>(n);
            }
            if (!pump(deadline)) return -1;
        } while ((!purging() && !pending_.empty()) || Clock::now() < deadline);
        return 0;
    }

    // The server empties its buffer; every byte before its answer is older
    // than the purge and is dropped as it comes. The answer is not waited
    // for here: it comes before the echo of whatever is sent next, so the
    // reads wait for it, and the purge costs no round trip of its own. The
    // request itself goes out with the next bytes sent (or before the next
    // read), in the same segment.
    bool clear_input() override {
        if (lost_) return false;
        const telnet::Bytes request =
            rfc2217::encode({rfc2217::kPurgeData, rfc2217::kPurgeReceived});
        held_.insert(held_.end(), request.begin(), request.end());
        pending_.clear();
        if (purges_owed_++ == 0) purge_sent_ = Clock::now();
        return true;
    }
    // What the server holds for the serial port; its answer needs no wait.
    bool clear_output() override {
        if (lost_) return false;
        const telnet::Bytes request = rfc2217::encode({rfc2217::kPurgeData, rfc2217::kPurgeToSend});
        held_.insert(held_.end(), request.begin(), request.end());
        return true;
    }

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

    // A purge of the received bytes whose answer has not come. A server
    // that never answers one is given kNetAnswerMs, then its data counts
    // again.
    bool purging() {
        if (purges_owed_ == 0) return false;
        if (Clock::now() - purge_sent_ < std::chrono::milliseconds(kNetAnswerMs)) return true;
        net_note(address_, "no answer to the purge within " + std::to_string(kNetAnswerMs) + " ms");
        purges_owed_ = 0;
        return false;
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
        std::size_t dropped = 0;  // from the front of pending_, for the later positions
        for (const auto& sub : subs) {
            rfc2217::Request answer;
            if (!rfc2217::parse_answer(sub, &answer)) continue;
            if (answer.command != rfc2217::kPurgeData) {
                answers_.push_back(answer);
            } else if (answer.value == rfc2217::kPurgeReceived && purges_owed_ > 0) {
                // What came before the answer was in the server before the purge.
                pending_.erase(pending_.begin(),
                               pending_.begin() + static_cast<long>(sub.data_at - dropped));
                dropped = sub.data_at;
                --purges_owed_;
            }
        }
        if (purges_owed_ > 0) {
            pending_.clear();  // all of it older than a purge still owed
        }
        return replies.empty() || write(replies, "send failed");
    }

    // Sends bytes after the held purge requests.
    bool write(const telnet::Bytes& bytes, const char* what, int timeout_ms = kNetSendSlackMs) {
        const telnet::Bytes* out = &bytes;
        if (!held_.empty()) {
            held_.insert(held_.end(), bytes.begin(), bytes.end());
            out = &held_;
        }
        std::string problem;
        const bool sent = socket_->send_all(out->data(), out->size(), timeout_ms, &problem);
        held_.clear();
        if (sent) return true;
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
    telnet::Bytes held_;     // purge requests that go out with the next bytes
    std::vector<rfc2217::Request> answers_;
    unsigned purges_owed_ = 0;  // purges of received data not yet answered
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
