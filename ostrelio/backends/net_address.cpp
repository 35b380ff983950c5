#include "backends/net_address.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace ostrelio {
namespace {

constexpr const char kRawScheme[] = "tcp://";
constexpr const char kTelnetScheme[] = "rfc2217://";

// A URL's scheme is case-insensitive (RFC 3986): TCP:// is tcp://.
bool starts_with(const std::string& s, const char* prefix) {
    const std::size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && std::equal(prefix, prefix + n, s.begin(), [](char p, char c) {
               return p == std::tolower(static_cast<unsigned char>(c));
           });
}

bool valid_port(const std::string& port) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

}  // namespace

bool is_network_port(const std::string& name) {
    return starts_with(name, kRawScheme) || starts_with(name, kTelnetScheme);
}

bool parse_net_address(const std::string& name, NetAddress* address, std::string* problem) {
    NetAddress a;
    std::string rest;
    if (starts_with(name, kRawScheme)) {
        rest = name.substr(sizeof kRawScheme - 1);
    } else if (starts_with(name, kTelnetScheme)) {
        a.mode = NetMode::Rfc2217;
        rest = name.substr(sizeof kTelnetScheme - 1);
    } else {
        *problem = "not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)";
        return false;
    }
    std::string::size_type colon;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close == 1) {
            *problem = "an IPv6 address goes in brackets, as [::1]:PORT";
            return false;
        }
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
        if (colon >= rest.size() || rest[colon] != ':') colon = std::string::npos;
    } else {
        colon = rest.rfind(':');
        if (colon != std::string::npos) a.host = rest.substr(0, colon);
        if (a.host.find(':') != std::string::npos) {
            *problem = "an IPv6 address goes in brackets, as [::1]:PORT";
            return false;
        }
    }
    if (colon == std::string::npos) {
        *problem = "no port: write HOST:PORT";
        return false;
    }
    if (a.host.empty()) {
        *problem = "no host: write HOST:PORT";
        return false;
    }
    a.port = rest.substr(colon + 1);
    if (!valid_port(a.port)) {
        *problem = "the port must be a number from 1 to 65535";
        return false;
    }
    if (a.host.find_first_of("/?#@ ") != std::string::npos) {
        *problem = "a host is a name or an address, without a path or user";
        return false;
    }
    a.label = rest;
    *address = a;
    return true;
}

}  // namespace ostrelio
