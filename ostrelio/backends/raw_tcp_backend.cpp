// Raw TCP (ser2net's "tcp" accepter): the bytes as they are, both ways.
// The far port's speed and frame format are the server's configuration, so
// setting them here succeeds without a message on the wire; the purge
// empties what has reached us, since nothing asks the server to.
#include "backends/net_backends.h"

namespace ostrelio {
namespace {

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
        const auto line_ms = static_cast<long long>(n) * 12 * 1000 / baud_;
        std::string problem;
        if (socket_->send_all(data, n, kNetSendSlackMs + static_cast<int>(line_ms), &problem))
            return true;
        lose("send failed", problem);
        return false;
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        if (lost_) return -1;
        std::string problem;
        const long n = socket_->receive(out, cap, timeout_ms, &problem);
        if (n < 0) lose("line gone", problem);
        return n;
    }

    bool clear_input() override {
        unsigned char scrap[512];
        long n = 0;
        while ((n = receive(scrap, sizeof scrap, 0)) > 0) {
        }
        return n == 0;
    }

    // What was sent is the system's already; TCP cannot take it back.
    bool clear_output() override { return !lost_; }

private:
    void lose(const char* what, const std::string& problem) {
        lost_ = true;
        net_note(address_, what, problem);
    }

    std::unique_ptr<NetSocket> socket_;
    NetAddress address_;
    std::uint32_t baud_ = 115200;
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<Backend> raw_backend(std::unique_ptr<NetSocket> socket, const NetAddress& address) {
    return std::make_unique<RawTcpBackend>(std::move(socket), address);
}

}  // namespace ostrelio
