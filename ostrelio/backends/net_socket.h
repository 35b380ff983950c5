// A TCP connection to a network serial port, one implementation per
// platform (net_socket_posix.cpp, net_socket_win32.cpp). Every wait is
// bounded; every failure comes with the system's reason in words
// ("connection refused", "unknown host", "timed out", "connection reset").
#ifndef OSTRELIO_NET_SOCKET_H
#define OSTRELIO_NET_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backends/net_address.h"

namespace ostrelio {

class NetSocket {
public:
    // Connects to address within timeout_ms, trying each address the host
    // has; Nagle off, so that a request goes out as it is sent. nullptr
    // with the reason in *problem and the system's code in *error (errno,
    // or the Winsock code; 0 where there is none, as for an unknown host).
    static std::unique_ptr<NetSocket> connect(const NetAddress& address, int timeout_ms,
                                              std::string* problem, int* error);
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    ~NetSocket();

    // Hands all n bytes to the system within timeout_ms; false with the
    // reason when the connection failed or would not take them in time.
    bool send_all(const unsigned char* data, std::size_t n, int timeout_ms, std::string* problem);
    // Waits at most timeout_ms; the count read (0 when nothing came in
    // time), or -1 with the reason when the connection is closed or broken.
    long receive(unsigned char* out, std::size_t cap, int timeout_ms, std::string* problem);

private:
    explicit NetSocket(std::uintptr_t handle) : handle_(handle) {}
    std::uintptr_t handle_;  // a descriptor, or a Winsock SOCKET
};

}  // namespace ostrelio

#endif
