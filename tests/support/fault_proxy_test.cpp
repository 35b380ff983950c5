// The fault proxy against an echo server on loopback: what each fault does
// to the bytes, and the least time it must cost.
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fault_proxy::Bytes;
using fault_proxy::Faults;
using fault_proxy::Proxy;
using fault_proxy::Way;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Echoes whatever each connection sends until it closes, each connection
// on a thread of its own.
class EchoServer {
public:
    EchoServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (int served = 0; served < 4; ++served) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0) return;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                echoes_.emplace_back([c] {
                    char b[256];
                    for (ssize_t n; (n = read(c, b, sizeof b)) > 0;) send(c, b, n, MSG_NOSIGNAL);
                    close(c);
                });
            }
        });
    }
    ~EchoServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        for (std::thread& echo : echoes_) echo.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> echoes_;  // the accepting thread's, joined after it
};

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until want bytes came, the peer closed or 2 s passed.
Bytes read_some(int fd, std::size_t want, bool* closed) {
    Bytes got;
    const auto end = Clock::now() + milliseconds(2000);
    *closed = false;
    while (got.size() < want && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t b[256];
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.insert(got.end(), b, b + n);
    }
    return got;
}

struct Case {
    const char* name;
    Faults faults;
    std::function<void(Proxy&)> during;  // after connecting, before sending
    Bytes sent;
    Bytes expected;
    milliseconds at_least;
    bool closed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

class FaultProxyTest : public ::testing::TestWithParam<Case> {};

TEST_P(FaultProxyTest, DoesToTheBytesWhatItSays) {
    const Case& c = GetParam();
    EchoServer echo;
    Proxy proxy(echo.port(), c.faults);
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    const int fd = connect_to(proxy.port());
    ASSERT_GE(fd, 0);
    for (const auto end = Clock::now() + milliseconds(2000);
         proxy.accepted() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(proxy.accepted(), 1u);
    const auto start = Clock::now();
    if (c.during) c.during(proxy);
    if (!c.sent.empty()) {
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.sent.size()));
    }
    bool closed = false;
    const Bytes got = read_some(fd, c.expected.size() + (c.closed ? 1 : 0), &closed);
    const auto took = Clock::now() - start;
    close(fd);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(closed, c.closed);
    EXPECT_GE(took, c.at_least);
}

Faults delayed(int ms) {
    Faults f;
    f.delay = milliseconds(ms);
    return f;
}

Faults split(std::size_t n, int gap_ms) {
    Faults f;
    f.split = n;
    f.split_gap = milliseconds(gap_ms);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultProxyTest,
    ::testing::Values(
        Case{"Plain", {}, nullptr, text("abc"), text("abc"), milliseconds(0), false},
        // 30 ms each way: out and back.
        Case{"Delay", delayed(30), nullptr, text("abc"), text("abc"), milliseconds(60), false},
        // One byte every 20 ms, both ways: 3 gaps out, then 3 back at the earliest.
        Case{"Split", split(1, 20), nullptr, text("abcd"), text("abcd"), milliseconds(60), false},
        Case{"Stall",
             {},
             [](Proxy& p) { p.stall(milliseconds(150)); },
             text("abc"),
             text("abc"),
             milliseconds(150),
             false},
        Case{"DropToServer",
             {},
             [](Proxy& p) { p.drop(Way::to_server, 2); },
             text("abcd"),
             text("cd"),
             milliseconds(0),
             false},
        Case{"DropToClient",
             {},
             [](Proxy& p) { p.drop(Way::to_client, 3); },
             text("abcd"),
             text("d"),
             milliseconds(0),
             false},
        Case{"InjectToClient",
             {},
             [](Proxy& p) { p.inject(Way::to_client, text("xy")); },
             {},
             text("xy"),
             milliseconds(0),
             false},
        Case{"InjectToServer",
             {},
             [](Proxy& p) { p.inject(Way::to_server, text("xy")); },
             {},
             text("xy"),
             milliseconds(0),
             false},
        Case{"HangUp", {}, [](Proxy& p) { p.hang_up(); }, {}, {}, milliseconds(0), true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

Bytes round_trip(int fd, const Bytes& sent, bool* closed) {
    if (send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
        return {};
    return read_some(fd, sent.size(), closed);
}

TEST(FaultProxy, AnswersBusyThenForwards) {
    EchoServer echo;
    Proxy proxy(echo.port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    proxy.answer_busy(1);
    const int busy = connect_to(proxy.port());
    bool closed = false;
    EXPECT_EQ(read_some(busy, 100, &closed), text("Port already in use\r\n"));
    EXPECT_TRUE(closed);
    close(busy);
    const int served = connect_to(proxy.port());
    EXPECT_EQ(round_trip(served, text("abc"), &closed), text("abc"));
    close(served);
    EXPECT_EQ(proxy.accepted(), 2u);
}

// A stall holds the connections open when it came, not those made after
// (a stalled line is left for a new connection).
TEST(FaultProxy, AStallHoldsOnlyTheConnectionsOpenThen) {
    EchoServer echo;
    Proxy proxy(echo.port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    const int stalled = connect_to(proxy.port());
    bool closed = false;
    ASSERT_EQ(round_trip(stalled, text("a"), &closed), text("a"));
    proxy.stall(milliseconds(60000));
    std::this_thread::sleep_for(milliseconds(20));  // the proxy's thread takes it
    const int fresh = connect_to(proxy.port());
    ASSERT_EQ(round_trip(fresh, text("b"), &closed), text("b")) << "the new connection is held";
    ASSERT_EQ(send(stalled, "c", 1, MSG_NOSIGNAL), 1);
    pollfd p{stalled, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the stalled connection went on";
    close(stalled);
    close(fresh);
}

// The client's pieces that the stall held count as late; those that went
// on at once and the telnet subnegotiations held with them do not.
TEST(FaultProxy, CountsTheRequestsThatRanLate) {
    EchoServer echo;
    Proxy proxy(echo.port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    const int fd = connect_to(proxy.port());
    bool closed = false;
    ASSERT_EQ(round_trip(fd, text("a"), &closed), text("a"));
    EXPECT_EQ(proxy.late_requests(milliseconds(100)), 0u);
    proxy.stall(milliseconds(300));
    std::this_thread::sleep_for(milliseconds(20));
    // Two pieces the proxy reads apart, both held.
    Bytes held = {0xFF, 0xFA, 0x2C, 0x0C, 0x01, 0xFF, 0xF0};
    ASSERT_EQ(send(fd, held.data(), held.size(), MSG_NOSIGNAL), 7);
    std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(send(fd, "b", 1, MSG_NOSIGNAL), 1);
    held.push_back('b');
    ASSERT_EQ(read_some(fd, held.size(), &closed), held);
    EXPECT_EQ(proxy.late_requests(milliseconds(100)), 1u);
    EXPECT_EQ(proxy.late_requests(milliseconds(1000)), 0u);
    close(fd);
}

TEST(FaultProxy, NamesTheLoopbackAddressItListensOn) {
    EchoServer echo;
    const Proxy proxy(echo.port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    EXPECT_EQ(proxy.url(), "tcp://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(proxy.url("rfc2217"), "rfc2217://127.0.0.1:" + std::to_string(proxy.port()));
}

}  // namespace
