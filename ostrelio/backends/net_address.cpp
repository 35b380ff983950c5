/*
 * Splits a network port name into mode, host, port and label without resolving or connecting
 * anything. The string forms hand the name to parse_line_name, and the LineName form does the
 * splitting. It builds a local NetAddress and copies it out only once each check has passed, so a
 * refusal sets *problem and leaves *address untouched.
 */
#include "backends/net_address.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "port/line_name.h"

namespace ostrelio {
namespace {

bool valid_port(const std::string& port) {
    // The digit check keeps out the sign and leading blanks strtol would accept; five digits at
    // most cannot overflow a long, and 99999 is left to the range check.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

}  // namespace

bool is_network_port(const std::string& name) {
    const NameForm form = parse_line_name(name).form;
    return form == NameForm::tcp || form == NameForm::rfc2217;
}

bool parse_net_address(const std::string& name, NetAddress* address, std::string* problem) {
    return parse_net_address(parse_line_name(name), address, problem);
}

bool parse_net_address(const LineName& name, NetAddress* address, std::string* problem) {
    NetAddress a;
    if (name.form == NameForm::rfc2217) {
        a.mode = NetMode::Rfc2217;
    } else if (name.form != NameForm::tcp) {
        *problem = "not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)";
        return false;
    }
    const std::string& rest = name.rest;
    std::string::size_type colon;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close == 1) {
            *problem = "an IPv6 address goes in brackets, as [::1]:PORT";
            return false;
        }
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
        // For "[::1]:5000" close is 4 and colon 5. "[::1]" and "[::1]x:5000" have no colon right
        // after the bracket and end as "no port".
        if (colon >= rest.size() || rest[colon] != ':') colon = std::string::npos;
    } else {
        colon = rest.rfind(':');
        if (colon != std::string::npos) a.host = rest.substr(0, colon);
        // The last colon splits, so a bare "::1:5000" gives host "::1", whose remaining colons
        // show the missing brackets.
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
