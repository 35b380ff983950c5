// OSTRELIO_COM3=tcp://HOST:PORT or rfc2217://HOST:PORT: the name parsed,
// the connection made within a bound, the backend for its mode.
#include <cstdio>

#include "backends/backend.h"
#include "backends/net_backends.h"
#include "port/line_name.h"

namespace ostrelio {
namespace {

// A server that neither accepts nor refuses (a dropped SYN, a host that is
// down) is given this long, name lookup included.
constexpr int kConnectMs = 3000;

}  // namespace

void net_note(const NetAddress& address, const std::string& what, const std::string& reason) {
    if (reason.empty())
        std::fprintf(stderr, "ostrelio: %s: %s\n", address.label.c_str(), what.c_str());
    else
        std::fprintf(stderr, "ostrelio: %s: %s: %s\n", address.label.c_str(), what.c_str(),
                     reason.c_str());
}

std::unique_ptr<Backend> open_network(const LineName& name) {
    NetAddress address;
    std::string problem;
    if (!parse_net_address(name, &address, &problem)) {
        std::fprintf(stderr, "ostrelio: %s: %s\n", name.text.c_str(), problem.c_str());
        return nullptr;
    }
    auto socket = NetSocket::connect(address, kConnectMs, &problem);
    if (!socket) {
        net_note(address, "cannot connect", problem);
        return nullptr;
    }
    if (address.mode == NetMode::Raw) return raw_backend(std::move(socket), address);
    return rfc2217_backend(std::move(socket), address);
}

}  // namespace ostrelio
