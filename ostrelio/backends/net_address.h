// The network port names: tcp://HOST:PORT (raw bytes, the far port set up
// by the server) and rfc2217://HOST:PORT (telnet with the COM port option,
// the far port set up by us). HOST is a name, an IPv4 address or an IPv6
// address in brackets ([::1]).
#ifndef OSTRELIO_NET_ADDRESS_H
#define OSTRELIO_NET_ADDRESS_H

#include <string>

namespace ostrelio {

struct LineName;

enum class NetMode { Raw, Rfc2217 };

struct NetAddress {
    NetMode mode = NetMode::Raw;
    std::string host;   // without the brackets of an IPv6 address
    std::string port;   // decimal, 1-65535
    std::string label;  // HOST:PORT as the user wrote it, for messages
};

// True when name is meant as a network port: the name table
// (port/line_name.h) reads one of the schemes, in any case.
bool is_network_port(const std::string& name);

// Splits a network port name; false with the reason in *problem when it
// does not parse. The scheme is the name table's to read: a name already
// read goes straight to the second form.
bool parse_net_address(const std::string& name, NetAddress* address, std::string* problem);
bool parse_net_address(const LineName& name, NetAddress* address, std::string* problem);

}  // namespace ostrelio

#endif
