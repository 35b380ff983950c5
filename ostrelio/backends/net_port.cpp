// OSTRELIO_COM3=tcp://HOST:PORT or rfc2217://HOST:PORT: the name parsed,
// the connection made within a bound, the backend for its mode.
#include <cstdio>

#include "backends/backend.h"
#include "backends/net_backends.h"
#include "note/notes.h"
#include "port/line_name.h"

namespace ostrelio {
namespace {

// A server that neither accepts nor refuses (a dropped SYN, a host that is
// down) is given this long, name lookup included.
constexpr int kConnectMs = 3000;

}  // namespace

void net_note(const NetAddress& address, const std::string& what, const std::string& reason,
              int error) {
    note(Note::failure, "", address.label + ": " + (reason.empty() ? what : what + ": " + reason),
         error);
}

std::unique_ptr<Backend> open_network(const LineName& name) {
    NetAddress address;
    std::string problem;
    if (!parse_net_address(name, &address, &problem)) {
        note(Note::failure, name.text, problem);
        return nullptr;
    }
    int error = 0;
    auto socket = NetSocket::connect(address, kConnectMs, &problem, &error);
    if (!socket) {
        net_note(address, "cannot connect", problem, error);
        return nullptr;
    }
    if (address.mode == NetMode::Raw) return raw_backend(std::move(socket), address);
    return rfc2217_backend(std::move(socket), address);
}

}  // namespace ostrelio
