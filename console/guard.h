// What every request must pass before anything else looks at it: the Host
// it was sent to and the page it came from must be the console's own (a
// page of another site in the same browser, or a name that a DNS rebinding
// points at this machine, is refused), API calls must carry the token, and
// bodies are small.
#ifndef HALVO_CONSOLE_GUARD_H
#define HALVO_CONSOLE_GUARD_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace console {

constexpr std::size_t kBodyLimit = 4096;
// A pose file sent up to the studio is larger than a call's values.
constexpr std::size_t kPoseBodyLimit = 256 * 1024;

// The largest body a request to path may have.
std::size_t body_limit(const std::string& path);

struct RequestHead {
    std::string method;
    std::string path;
    std::string host;  // the Host header ("" when missing)
    bool has_origin = false;
    std::string origin;       // the Origin header
    std::string token;        // the X-Halvo-Token header
    std::string query_token;  // the token query parameter
    std::size_t body_size = 0;
    bool has_length = false;  // Content-Length or a chunked body
    bool chunked = false;
    std::string repeated_field;  // a field the guard reads that came twice, "" when none
};

struct Refusal {
    int status;
    std::string message;
};

class Guard {
public:
    // host and port: where the console listens; token: the one it printed.
    Guard(const std::string& host, int port, std::string token);

    // Nothing when the request may go on.
    std::optional<Refusal> check(const RequestHead& request) const;

    const std::string& token() const { return token_; }

private:
    bool own_host(const std::string& host) const;

    std::vector<std::string> hosts_;  // "127.0.0.1:8080", "localhost:8080", ...
    std::string port_suffix_;         // ":8080"
    bool any_address_ = false;        // listening on 0.0.0.0 or ::
    std::string token_;
};

}  // namespace console

#endif
