/*
 * Splits a broker URL into its parts and writes a parsed one back for messages. Parsing peels the
 * text from the outside in: scheme, closing slash, login, then host and port, each step working on
 * what the one before left. The result is built in a local and copied out only when every part has
 * passed. The loopback test looks at the host's text alone and does no name lookup.
 */
#include "broker_url.h"

#include <cctype>

namespace fleet {
namespace {

// Empty text is false, so a caller may pass true text to std::stoi, given a length check against
// overflow.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The prefix alone is not enough: a name such as 127.example.com starts the same way, so four
// numeric parts of 0-255 are required. 127.1 has two parts and is refused.
bool is_ipv4_loopback(const std::string& host) {
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    std::size_t start = 0;
    // Equality is included so that a trailing dot yields one more, empty part, which fails the
    // digit test.
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::string part = host.substr(start, dot == std::string::npos ? dot : dot - start);
        if (!all_digits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool parse_broker_url(const std::string& text, BrokerUrl* out, std::string* error) {
    BrokerUrl url;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        url.tls = true;
        rest = text.substr(8);
    } else {
        *error = "broker '" + text + "' is not an mqtt:// or mqtts:// URL";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos) {
        *error =
            "broker URL '" + text + "' has a path; it takes only [USER[:PASSWORD]@]HOST[:PORT]";
        return false;
    }
    // The last '@' ends the login, so a password may hold one: u:p@x@host gives user u and
    // password p@x. The first ':' splits the login, so a user cannot hold a colon.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const std::size_t colon = credentials.find(':');
        url.user = credentials.substr(0, colon);
        if (colon != std::string::npos) url.password = credentials.substr(colon + 1);
        if (url.user.empty()) {
            *error = "broker URL names a password but no user";
            return false;
        }
    }
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "broker URL '" + printable_url(url) + "': an IPv6 address without its ']'";
            return false;
        }
        url.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                *error = "broker URL: '" + after + "' after the address";
                return false;
            }
            port = after.substr(1);
            // An empty port means none was given and takes the default, so a colon with nothing
            // after it is marked "-", which fails the digit test below.
            if (port.empty()) port = "-";
        }
    } else {
        // An IPv6 address without brackets is cut at its first colon: ::1 leaves an empty host and
        // is refused below.
        const std::size_t colon = rest.find(':');
        url.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) port = "-";
        }
    }
    if (url.host.empty()) {
        *error = "broker URL '" + text.substr(0, text.find("://") + 3) + "...' names no host";
        return false;
    }
    url.port = url.tls ? 8883 : 1883;
    if (!port.empty()) {
        // The length is tested before std::stoi, which at five digits cannot overflow.
        if (!all_digits(port) || port.size() > 5 || std::stoi(port) < 1 ||
            std::stoi(port) > 65535) {
            *error = "broker port '" + port + "' is not a port 1-65535";
            return false;
        }
        url.port = std::stoi(port);
    }
    *out = url;
    return true;
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "::1" || is_ipv4_loopback(host);
}

// A port of 0 is left out, which lets parse_broker_url print a URL it has only half read. A host
// with a colon gets its brackets back.
std::string printable_url(const BrokerUrl& url) {
    std::string text = url.tls ? "mqtts://" : "mqtt://";
    if (!url.user.empty()) text += url.user + (url.password.empty() ? "@" : ":***@");
    text += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port) text += ":" + std::to_string(url.port);
    return text;
}

}  // namespace fleet
