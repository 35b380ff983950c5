// Name resolution for the network ports, bounded: getaddrinfo() has no
// timeout of its own and a resolver that does not answer would hold the
// caller for as long as it likes, so the lookup runs on a thread of its
// own and the caller waits for it only until its deadline.
#ifndef OSTRELIO_NET_RESOLVE_H
#define OSTRELIO_NET_RESOLVE_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <string>

#include "backends/net_address.h"

namespace ostrelio {

// The addresses found, freed with the object.
struct Resolved {
    Resolved() = default;
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    ~Resolved() {
        if (list) freeaddrinfo(list);
    }
    addrinfo* list = nullptr;
};

// The TCP addresses of address.host and port; false with the reason
// ("unknown host", "no answer from the name service within N ms").
bool resolve(const NetAddress& address, int timeout_ms, Resolved* out, std::string* problem);

}  // namespace ostrelio

#endif
