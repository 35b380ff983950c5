#include "http_server.h"

#include <httplib.h>

#include <cstring>

#include "page_assets.h"

namespace console {
namespace {

const char* content_type(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

const PageFile* page_file(const std::string& path) {
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    for (const PageFile* file = kPageFiles; file->name; ++file)
        if (name == file->name) return file;
    return nullptr;
}

void json_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

RequestHead head_of(const httplib::Request& req) {
    RequestHead head;
    head.method = req.method;
    head.path = req.path;
    head.has_length =
        req.has_header("Content-Length") || req.get_header_value("Transfer-Encoding") == "chunked";
    head.host = req.get_header_value("Host");
    head.has_origin = req.has_header("Origin");
    head.origin = req.get_header_value("Origin");
    head.token = req.get_header_value("X-Halvo-Token");
    if (head.token.empty()) head.token = req.get_param_value("token");
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        head.body_size =
            length.find_first_not_of("0123456789") == std::string::npos && length.size() < 10
                ? std::stoul(length)
                : kBodyLimit + 1;
    }
    return head;
}

}  // namespace

struct HttpServer::Impl {
    Impl(Guard& g, Api& a, LiveStream& l, LineOwner& o) : guard(g), api(a), live(l), line(o) {}
    Guard& guard;
    Api& api;
    LiveStream& live;
    LineOwner& line;
    httplib::Server server;

    void routes();
    void live_stream(httplib::Response& res);
};

HttpServer::HttpServer(Guard& guard, Api& api, LiveStream& live, LineOwner& line)
    : impl_(std::make_unique<Impl>(guard, api, live, line)) {
    impl_->routes();
}

HttpServer::~HttpServer() = default;

void HttpServer::Impl::routes() {
    // The port is the console's alone: no SO_REUSEPORT (httplib's default),
    // which would let another program of the same user listen on it too
    // and take the page's requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    server.set_payload_max_length(kBodyLimit);
    // Every response: no caching, no framing by other sites, scripts and
    // connections to the console itself only.
    server.set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"X-Frame-Options", "DENY"},
         {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"}});
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (const auto refusal = guard.check(head_of(req))) {
            json_error(res, refusal->status, refusal->message);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            json_error(res, res.status,
                       res.status == 413
                           ? "the body is larger than " + std::to_string(kBodyLimit) + " bytes"
                           : "HTTP status " + std::to_string(res.status));
    });
    server.Get("/api/live",
               [this](const httplib::Request&, httplib::Response& res) { live_stream(res); });
    const auto api_call = [this](const httplib::Request& req, httplib::Response& res) {
        const ApiReply reply = api.handle({req.method, req.path, req.body});
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type.c_str());
        if (!reply.download_name.empty())
            res.set_header("Content-Disposition",
                           "attachment; filename=\"" + reply.download_name + "\"");
    };
    server.Get(R"(/api/.*)", api_call);
    server.Post(R"(/api/.*)", api_call);
    server.Put(R"(/api/.*)", api_call);
    server.Delete(R"(/api/.*)", api_call);
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        const PageFile* file = page_file(req.path);
        if (!file) return json_error(res, 404, "no page at " + req.path);
        res.set_content(reinterpret_cast<const char*>(file->bytes), file->size,
                        content_type(file->name));
    });
}

// Server-Sent Events: "reading" events as the line owner publishes them,
// a "status" event when the link's status changes and at least once a
// second (which also finds pages that have gone).
void HttpServer::Impl::live_stream(httplib::Response& res) {
    if (!live.join()) return json_error(res, 503, "too many live pages are open");
    struct Seen {
        std::uint64_t reading = 0;
        std::string status;
        std::chrono::steady_clock::time_point status_sent;
    };
    auto seen = std::make_shared<Seen>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
            if (live.closed()) {
                sink.done();
                return true;
            }
            std::string text = live.next(&seen->reading, std::chrono::milliseconds(100));
            const std::string status = status_json(line.status()).dump();
            const auto now = std::chrono::steady_clock::now();
            if (status != seen->status || now - seen->status_sent > std::chrono::seconds(1)) {
                text += "event: status\ndata: " + status + "\n\n";
                seen->status = status;
                seen->status_sent = now;
            }
            // A page that has gone ends its stream here.
            return text.empty() || sink.write(text.data(), text.size());
        },
        [this](bool) { live.leave(); });
}

int HttpServer::bind(const std::string& host, int port) {
    if (port == 0) return impl_->server.bind_to_any_port(host.c_str());
    return impl_->server.bind_to_port(host.c_str(), port) ? port : -1;
}

bool HttpServer::serve() { return impl_->server.listen_after_bind(); }

void HttpServer::stop() {
    impl_->live.close();
    impl_->server.stop();
}

}  // namespace console
