#include "guard.h"

#include <algorithm>
#include <utility>

#include "options.h"
#include "token.h"

namespace console {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Guard::Guard(const std::string& host, int port, std::string token) : token_(std::move(token)) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names;
    if (is_loopback(host)) names = {"127.0.0.1", "localhost", "[::1]"};
    // The address it listens on, as a browser writes it in Host.
    names.push_back(host.find(':') != std::string::npos ? "[" + host + "]" : host);
    for (const std::string& name : names) {
        if (contains(hosts_, name + suffix)) continue;
        hosts_.push_back(name + suffix);
        origins_.push_back("http://" + name + suffix);
    }
}

std::optional<Refusal> Guard::check(const RequestHead& request) const {
    if (!contains(hosts_, request.host))
        return Refusal{403, "Host '" + request.host + "' is not this console's address"};
    if (request.has_origin && !contains(origins_, request.origin))
        return Refusal{403, "requests from '" + request.origin + "' are refused"};
    if (request.body_size > kBodyLimit)
        return Refusal{413, "the body is larger than " + std::to_string(kBodyLimit) + " bytes"};
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api && request.token.empty()) return Refusal{401, "the console's token is missing"};
    if (api && !same_token(token_, request.token))
        return Refusal{401, "the console's token is wrong"};
    return std::nullopt;
}

}  // namespace console
