// What a network port is before the library connects to it: whether the
// host is known, whether something listens there, and what the server
// says first (a telnet server negotiates at once, a raw port says nothing,
// a busy one answers with text). One connection, closed again; nothing is
// sent. One implementation per platform (net_check_posix.cpp,
// net_check_win32.cpp).
#ifndef HALVO_DIAG_NET_CHECK_H
#define HALVO_DIAG_NET_CHECK_H

#include <string>

namespace halvo::diag_core {

struct NetLook {
    enum class Outcome { kConnected, kUnknownHost, kRefused, kNoAnswer, kFailed, kNotChecked };
    enum class Greeting { kSilent, kTelnet, kText };
    Outcome outcome = Outcome::kNotChecked;
    std::string detail;  // the address reached, or what went wrong
    int connect_ms = -1;
    Greeting greeting = Greeting::kSilent;
    std::string text;  // what the server said first (kText)
};

// Connects to host:port within timeout_ms and listens greeting_ms for the
// server's first bytes.
NetLook look_at_network_port(const std::string& host, const std::string& port, int timeout_ms,
                             int greeting_ms);

}  // namespace halvo::diag_core

#endif
