#include "guard.h"

#include <algorithm>
#include <utility>

#include "token.h"

namespace console {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An address written as digits ("192.168.1.5", "[fe80::1]"): no name that
// a DNS rebinding could point elsewhere.
bool ip_literal(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::size_t body_limit(const std::string& path) {
    return path == "/api/studio/pose" ? kPoseBodyLimit : kBodyLimit;
}

Guard::Guard(const std::string& host, int port, std::string token)
    : port_suffix_(":" + std::to_string(port)),
      any_address_(host == "0.0.0.0" || host == "::"),
      token_(std::move(token)) {
    // This machine's own names, and the address it listens on as a browser
    // writes it in Host.
    for (const std::string& name :
         {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"),
          host.find(':') != std::string::npos ? "[" + host + "]" : host}) {
        if (!contains(hosts_, name + port_suffix_)) hosts_.push_back(name + port_suffix_);
    }
}

// Listening on every address, the console cannot know each name of the
// machine; an address in digits is its own (a request reached it there).
bool Guard::own_host(const std::string& host) const {
    if (contains(hosts_, host)) return true;
    if (!any_address_ || host.size() <= port_suffix_.size()) return false;
    const std::size_t name_size = host.size() - port_suffix_.size();
    return host.compare(name_size, std::string::npos, port_suffix_) == 0 &&
           ip_literal(host.substr(0, name_size));
}

std::optional<Refusal> Guard::check(const RequestHead& request) const {
    // Two Hosts, say, could be read one way here and another way by a
    // proxy in front.
    if (!request.repeated_field.empty())
        return Refusal{400, "the request has more than one " + request.repeated_field + " header"};
    if (!own_host(request.host))
        return Refusal{403, "Host '" + request.host + "' is not this console's address"};
    // A page of the console has the Origin "http://" + one of its hosts;
    // an empty Origin is no page's, not the absence of one.
    const std::string scheme = "http://";
    if (request.has_origin &&
        (request.origin.rfind(scheme, 0) != 0 || !own_host(request.origin.substr(scheme.size()))))
        return Refusal{403, "requests from '" + request.origin + "' are refused"};
    const std::size_t limit = body_limit(request.path);
    if (request.body_size > limit)
        return Refusal{413, "the body is larger than " + std::to_string(limit) + " bytes"};
    // Outside the API there is nothing to send: a client without the token
    // never gets a body read, so it cannot hold a connection with one.
    if (request.path.rfind("/api/", 0) != 0) {
        if (request.method != "GET")
            return Refusal{405, "only GET is served outside /api/, not " + request.method};
        if (request.chunked || request.body_size > 0)
            return Refusal{400, "a page is asked for without a body"};
        return std::nullopt;
    }
    if (request.method == "POST" && !request.has_length)
        return Refusal{411, "a POST needs a Content-Length (and a JSON body, {} for none)"};
    // A form or a link can put the token in a URL but not in a header:
    // what changes anything takes it from the header alone. The event
    // stream and downloads, which a browser asks for by URL, may give it
    // in the query.
    const bool reads = request.method == "GET";
    const std::string& given = request.token.empty() && reads ? request.query_token : request.token;
    if (given.empty() && !request.query_token.empty())
        return Refusal{401, "a " + request.method +
                                " takes the console's token in the X-Halvo-Token header, not the "
                                "URL"};
    if (given.empty()) return Refusal{401, "the console's token is missing"};
    if (!same_token(token_, given)) return Refusal{401, "the console's token is wrong"};
    return std::nullopt;
}

}  // namespace console
