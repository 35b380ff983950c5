// Where a broker is: mqtt://[USER[:PASSWORD]@]HOST[:PORT] (1883 by default)
// or mqtts://... (TLS, 8883 by default). HOST may be a name, an IPv4
// address or an IPv6 address in brackets.
#ifndef HALVO_FLEET_BROKER_URL_H
#define HALVO_FLEET_BROKER_URL_H

#include <string>

namespace fleet {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string user;      // "" when the URL names none
    std::string password;  // "" when the URL carries none
};

// false with *error saying what is wrong with text.
bool parse_broker_url(const std::string& text, BrokerUrl* out, std::string* error);

// Whether host is this machine alone: localhost, 127.0.0.0/8 or ::1. A name
// other than localhost is not taken as loopback, whatever it resolves to.
bool is_loopback_host(const std::string& host);

// The URL again without its password, for messages.
std::string printable_url(const BrokerUrl& url);

}  // namespace fleet

#endif
