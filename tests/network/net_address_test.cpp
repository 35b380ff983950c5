// The network port names: what parses, into what, and the reasons of
// those that do not.
#include "backends/net_address.h"

#include <gtest/gtest.h>

namespace ostrelio {
namespace {

struct Good {
    const char* name;
    NetMode mode;
    // Without the brackets of an IPv6 address but with its zone, as in fe80::1%eth0; letters keep
    // their case, unlike in the scheme.
    const char* host;
    const char* port;
    // Host and port joined again without the scheme, the brackets put back for IPv6, as
    // [::1]:65535.
    const char* label;
};

TEST(NetAddress, ParsesNamesAndAddresses) {
    const Good cases[] = {
        {"tcp://127.0.0.1:2000", NetMode::Raw, "127.0.0.1", "2000", "127.0.0.1:2000"},
        {"rfc2217://robot-pi.local:3001", NetMode::Rfc2217, "robot-pi.local", "3001",
         "robot-pi.local:3001"},
        {"tcp://[::1]:65535", NetMode::Raw, "::1", "65535", "[::1]:65535"},
        {"rfc2217://[fe80::1%eth0]:1", NetMode::Rfc2217, "fe80::1%eth0", "1", "[fe80::1%eth0]:1"},
        {"tcp://localhost:7", NetMode::Raw, "localhost", "7", "localhost:7"},
        // A scheme is case-insensitive: as a user may type it.
        {"TCP://h:1", NetMode::Raw, "h", "1", "h:1"},
        {"Rfc2217://Robot-Pi:3001", NetMode::Rfc2217, "Robot-Pi", "3001", "Robot-Pi:3001"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_network_port(c.name));
        NetAddress a;
        std::string problem;
        ASSERT_TRUE(parse_net_address(c.name, &a, &problem)) << problem;
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.label, c.label);
    }
}

TEST(NetAddress, RefusesWithTheReason) {
    // 65536 is one past the largest port, and +200 is refused although C's number parsers would
    // take the sign. In [::1]2000 the brackets are complete, so the reason is the missing port.
    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"tcp://127.0.0.1", "no port: write HOST:PORT"},
        {"tcp://:2000", "no host: write HOST:PORT"},
        {"tcp://127.0.0.1:", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:0", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:65536", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:20x0", "the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:+200", "the port must be a number from 1 to 65535"},
        {"tcp://::1:2000", "an IPv6 address goes in brackets, as [::1]:PORT"},
        {"tcp://[::1:2000", "an IPv6 address goes in brackets, as [::1]:PORT"},
        {"tcp://[]:2000", "an IPv6 address goes in brackets, as [::1]:PORT"},
        {"tcp://[::1]2000", "no port: write HOST:PORT"},
        {"rfc2217://user@host:2000", "a host is a name or an address, without a path or user"},
        {"tcp://host/x:2000", "a host is a name or an address, without a path or user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetAddress a;
        // A marker that shows whether a failed parse has written to the host.
        a.host = "kept";
        std::string problem;
        EXPECT_FALSE(parse_net_address(c.name, &a, &problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(a.host, "kept") << "left unchanged on failure";
    }
}

TEST(NetAddress, OtherNamesAreNoNetworkPorts) {
    for (const char* name : {"/dev/ttyS2", "COM3", "sim", "replay:tcp://x:1", "socket://h:1",
                             "tcp:/h:1", "tcp:h:1", "tcpx://h:1"})
        EXPECT_FALSE(is_network_port(name)) << name;
}

}  // namespace
}  // namespace ostrelio
