#include "backends/net_resolve.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrelio {
namespace {

// What the lookup thread and the caller share; the last of them to let go
// frees it, and the thread frees a result the caller no longer waits for.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* list = nullptr;
};

std::string lookup_reason(int status) {
    switch (status) {
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_NONAME: return "unknown host";
        case EAI_AGAIN: return "the name service failed for now (try again)";
        default: return gai_strerror(status);
    }
}

}  // namespace

bool resolve(const NetAddress& address, int timeout_ms, Resolved* out, std::string* problem) {
    auto lookup = std::make_shared<Lookup>();
    const std::string host = address.host;
    const std::string port = address.port;
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags =
            AI_NUMERICSERV;  // not AI_ADDRCONFIG: it hides ::1 on hosts with IPv6 only on loopback
        addrinfo* list = nullptr;
        const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->abandoned) {
            if (list) freeaddrinfo(list);
            return;
        }
        lookup->status = status;
        lookup->list = list;
        lookup->done = true;
        lookup->done_cv.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return lookup->done; })) {
        lookup->abandoned = true;
        *problem = "no answer from the name service within " + std::to_string(timeout_ms) + " ms";
        return false;
    }
    if (lookup->status != 0) {
        *problem = lookup_reason(lookup->status);
        return false;
    }
    out->list = lookup->list;
    lookup->list = nullptr;
    return true;
}

}  // namespace ostrelio
