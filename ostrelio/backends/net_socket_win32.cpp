// Winsock: a non-blocking socket, every wait a select() with a bound.
// Winsock is started once, on the first connection, and left to the
// process's end (WSACleanup at unload would race other users in the
// process).
#include <winsock2.h>  // before windows.h, which it includes
#include <ws2tcpip.h>
// After winsock2.h: the vendor controls (keepalive times, acknowledgements).
#include <mstcpip.h>

#include <chrono>
#include <mutex>

#include "backends/net_resolve.h"
#include "backends/net_socket.h"
#include "backends/system_message_win32.h"
#include "clock/deadline.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

std::string reason(int error) {
    switch (error) {
        case WSAECONNREFUSED: return "connection refused";
        case WSAECONNRESET:
        case WSAECONNABORTED: return "connection reset";
        case WSAETIMEDOUT: return "timed out";
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH: return "no route to the host";
        default: break;
    }
    return system_message(static_cast<DWORD>(error));
}

// WSAStartup() runs for the first caller alone. Its status is kept, so a failed start is reported
// again to each later caller and not retried. The code comes from the return value, as
// WSAGetLastError() cannot be relied on before Winsock has started.
bool start_winsock(std::string* problem) {
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] {
        WSADATA data;
        status = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (status != 0) *problem = "Winsock did not start: " + reason(status);
    return status == 0;
}

// Waits until s is readable (or writable), the deadline at most. >0 when
// ready (a failed connect shows in the except set), 0 on timeout.
int wait_for(SOCKET s, bool for_write, Clock::time_point deadline) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const int ms = remaining_ms(deadline);
    // 1500 ms becomes 1 s and 500000 us. Winsock ignores select()'s first argument, hence the 0
    // below.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed, &tv);
}

SOCKET connect_one(const addrinfo& ai, Clock::time_point deadline, std::string* problem,
                   int* error_out) {
    const SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) {
        *error_out = WSAGetLastError();
        *problem = reason(*error_out);
        return INVALID_SOCKET;
    }
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    int error = 0;
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            const int r = wait_for(s, true, deadline);
            int len = sizeof error;
            error = 0;
            if (r == 0) {
                error = WSAETIMEDOUT;
            } else if (r < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                           &len) != 0) {
                error = WSAGetLastError();
            }
        }
    }
    if (error != 0) {
        *error_out = error;
        *problem = reason(error);
        closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A far end gone without a word is found within seconds, as on POSIX:
    // probes after 5 s of silence, every 2 s.
    tcp_keepalive keepalive{1, 5000, 2000};
    DWORD returned = 0;
    (void)WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned,
                   nullptr, nullptr);
    // Windows delays its acknowledgements, and a server with Nagle on holds
    // its next small segment (the reply after the echo) until one comes:
    // every segment acknowledged at once, as TCP_QUICKACK does on Linux. A
    // system without the control keeps its default (ser2net's tcp(nodelay)
    // then keeps the exchange quick).
    DWORD every_segment = 1;
    (void)WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr, 0,
                   &returned, nullptr, nullptr);
    return s;
}

}  // namespace

std::unique_ptr<NetSocket> NetSocket::connect(const NetAddress& address, int timeout_ms,
                                              std::string* problem, int* error) {
    *error = 0;
    if (!start_winsock(problem)) return nullptr;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Resolved resolved;
    if (!resolve(address, timeout_ms, &resolved, problem)) return nullptr;
    for (const addrinfo* ai = resolved.list; ai; ai = ai->ai_next) {
        const SOCKET s = connect_one(*ai, deadline, problem, error);
        if (s != INVALID_SOCKET)
            return std::unique_ptr<NetSocket>(new NetSocket(static_cast<std::uintptr_t>(s)));
        if (Clock::now() >= deadline) break;
    }
    return nullptr;
}

NetSocket::~NetSocket() { closesocket(static_cast<SOCKET>(handle_)); }

// Sends first and waits only when the system's buffer is full. On failure the first done bytes
// have already been handed over, so sending the whole block again would repeat them.
bool NetSocket::send_all(const unsigned char* data, std::size_t n, int timeout_ms,
                         std::string* problem) {
    const auto s = static_cast<SOCKET>(handle_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < n) {
        const int w =
            ::send(s, reinterpret_cast<const char*>(data + done), static_cast<int>(n - done), 0);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            *problem = reason(error);
            return false;
        }
        // Ready means room for some bytes, perhaps not all, so the loop goes back to send() with
        // the rest under the same deadline.
        const int r = wait_for(s, true, deadline);
        if (r < 0) {
            *problem = reason(WSAGetLastError());
            return false;
        }
        if (r == 0) {
            *problem = "the connection took " + std::to_string(done) + " of " + std::to_string(n) +
                       " bytes in time";
            return false;
        }
    }
    return true;
}

long NetSocket::receive(unsigned char* out, std::size_t cap, int timeout_ms, std::string* problem) {
    const auto s = static_cast<SOCKET>(handle_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int n = recv(s, reinterpret_cast<char*>(out), static_cast<int>(cap), 0);
        if (n > 0) return n;
        if (n == 0) {
            *problem = "connection closed by the server";
            return -1;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            *problem = reason(error);
            return -1;
        }
        // A read that may not wait (emptying the input, before every
        // exchange) is done: a select of no time is one more call, and
        // under wine one more round trip to its server.
        if (timeout_ms == 0) return 0;
        const int r = wait_for(s, false, deadline);
        if (r < 0) {
            *problem = reason(WSAGetLastError());
            return -1;
        }
        if (r == 0) return 0;
    }
}

}  // namespace ostrelio
