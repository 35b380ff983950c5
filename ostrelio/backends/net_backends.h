// The two network backends over a connected socket: raw TCP, where the
// far port's settings are the server's, and telnet with the COM port
// option (RFC 2217), where we set them. open_network() in net_port.cpp
// picks one by the port name.
#ifndef OSTRELIO_NET_BACKENDS_H
#define OSTRELIO_NET_BACKENDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backends/backend.h"
#include "backends/net_address.h"
#include "backends/net_socket.h"

namespace ostrelio {

// send() may wait this long beyond the bytes' own time on the line for the
// connection to take them.
constexpr int kNetSendSlackMs = 500;
// The server has this long to answer each step of the telnet negotiation
// and each setting or purge.
constexpr int kNetAnswerMs = 2000;

// How long send() gives the connection to take n bytes: their own time on
// the line at baud (at most 12 bits a byte), in milliseconds, plus the
// slack.
constexpr int net_send_timeout_ms(std::size_t n, std::uint32_t baud) {
    return kNetSendSlackMs + static_cast<int>(static_cast<long long>(n) * 12 * 1000 / baud);
}

// "ostrelio: HOST:PORT: what: reason" as a failure note (reason may be
// empty), with the system's error code when there is one.
void net_note(const NetAddress& address, const std::string& what, const std::string& reason = "",
              int error = 0);

std::unique_ptr<Backend> raw_backend(std::unique_ptr<NetSocket> socket, const NetAddress& address);
// Negotiates the telnet options first; nullptr with a note when the server
// does not take the COM port option or does not answer in time.
std::unique_ptr<Backend> rfc2217_backend(std::unique_ptr<NetSocket> socket,
                                         const NetAddress& address);

}  // namespace ostrelio

#endif
