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
    if (!own_host(request.host))
        return Refusal{403, "Host '" + request.host + "' is not this console's address"};
    // A page of the console has the Origin "http://" + one of its hosts.
    const std::string scheme = "http://";
    if (request.has_origin &&
        (request.origin.rfind(scheme, 0) != 0 || !own_host(request.origin.substr(scheme.size()))))
        return Refusal{403, "requests from '" + request.origin + "' are refused"};
    const std::size_t limit = body_limit(request.path);
    if (request.body_size > limit)
        return Refusal{413, "the body is larger than " + std::to_string(limit) + " bytes"};
    if (request.method == "POST" && !request.has_length)
        return Refusal{411, "a POST needs a Content-Length (and a JSON body, {} for none)"};
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api && request.token.empty()) return Refusal{401, "the console's token is missing"};
    if (api && !same_token(token_, request.token))
        return Refusal{401, "the console's token is wrong"};
    return std::nullopt;
}

}  // namespace console
