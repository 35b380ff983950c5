#include "http_connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "page_assets.h"

namespace console {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

// A connection that has shown the token may wait this long for its next
// request (a browser's idle keep-alive connection ends after it too); one
// that has not, a third of it. A head has that long to come whole, a body
// as long again, and an answer to be taken.
constexpr auto kTrustedIdleTime = std::chrono::seconds(30);
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr auto kBodyTime = std::chrono::seconds(10);
constexpr auto kAnswerTime = std::chrono::seconds(10);
// A live stream looks at the link's status this often, and sends it when
// it changed and at least every second, which also finds pages that went.
constexpr auto kStatusLook = std::chrono::milliseconds(100);
constexpr auto kStatusEvery = std::chrono::seconds(1);
constexpr std::uint32_t kHeadLimit = 8192;
// Before a connection the console ends is closed, what the client still
// sends is read and dropped, up to so much for so long.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 1 << 20;

// Every answer: no caching, no framing by other sites, scripts and
// connections to the console itself only.
template <class Message>
void add_safety_headers(Message& message) {
    message.set(http::field::cache_control, "no-store");
    message.set("X-Content-Type-Options", "nosniff");
    message.set("X-Frame-Options", "DENY");
    message.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    // The page's URL carries the token: no link may pass it on.
    message.set("Referrer-Policy", "no-referrer");
}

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

// The value of name in a query ("a=1&token=ab"), "" when it is not there.
std::string query_value(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        if (query.compare(start, name.size() + 1, name + "=") == 0)
            return query.substr(start + name.size() + 1, end - start - name.size() - 1);
        start = end + 1;
    }
    return "";
}

std::string header(const Request& request, http::field field) {
    const auto found = request.find(field);
    return found == request.end() ? std::string() : std::string(found->value());
}

// The first of the fields the guard reads that the head has more than once.
std::string repeated_field(const Request& request) {
    for (const char* name : {"Host", "Origin", "X-Halvo-Token"})
        if (request.count(name) > 1) return name;
    return "";
}

class HttpConnection final : public Connection,
                             public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(net::ip::tcp::socket socket, ServerParts& parts)
        : stream_(std::move(socket)), parts_(parts), live_timer_(stream_.get_executor()) {}
    ~HttpConnection() override {
        if (live_) parts_.live.leave();
    }

    void read_head();
    void wake() override;
    void close() override;
    Standing standing() const override;

private:
    void on_head(const error_code& error);
    void read_body();
    void on_body(const error_code& error);
    void call_api(const Request& request, const std::string& path);
    void answer_call(ApiReply reply, unsigned version, bool keep_alive);
    template <class Message>
    void send(std::optional<Message>& slot, Message message, bool keep_alive);
    void send(Response response, bool keep_alive);
    void send_error(int status, const std::string& message, bool keep_alive);
    void finish();
    void drain();
    void start_live(unsigned version);
    void pump_live();

    boost::beast::tcp_stream stream_;
    ServerParts& parts_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<Response> response_;           // the one being written
    std::optional<FileResponse> file_response_;  // or this one, a download
    bool closed_ = false;
    bool idle_ = false;     // waiting for a request's head
    bool trusted_ = false;  // a request with the token came on it
    bool ending_ = false;   // no more requests: the rest is dropped
    std::array<char, 4096> dropped_{};
    std::size_t dropped_size_ = 0;
    // The live stream's part.
    bool live_ = false;
    bool waiting_ = false;  // for a reading, or the next look at the status
    net::steady_timer live_timer_;
    std::uint64_t seen_ = 0;
    std::string status_sent_;
    std::chrono::steady_clock::time_point status_time_;
    std::string chunk_;
};

void HttpConnection::read_head() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The body's size is the guard's to judge, from the head; the limit
    // here is for chunked bodies, set once the head has passed.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(trusted_ ? kTrustedIdleTime : kHeadTime);
    idle_ = true;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                                self->on_head(error);
                            });
}

void HttpConnection::on_head(const error_code& error) {
    idle_ = false;
    if (closed_) return;
    if (error == http::error::header_limit)
        return send_error(
            431, "the request's head is larger than " + std::to_string(kHeadLimit) + " bytes",
            false);
    if (error == http::error::end_of_stream || error == boost::beast::error::timeout ||
        error == net::error::operation_aborted)
        return close();
    if (error) return send_error(400, "not an HTTP request: " + error.message(), false);

    const Request& request = parser_->get();
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    RequestHead head;
    head.method = std::string(request.method_string());
    head.path = target.substr(0, question);
    head.host = header(request, http::field::host);
    head.has_origin = request.find(http::field::origin) != request.end();
    head.origin = header(request, http::field::origin);
    head.token = std::string(request["X-Halvo-Token"]);
    if (question != std::string::npos)
        head.query_token = query_value(target.substr(question + 1), "token");
    head.has_length = parser_->content_length().has_value() || parser_->chunked();
    head.chunked = parser_->chunked();
    head.repeated_field = repeated_field(request);
    if (parser_->content_length())
        head.body_size = *parser_->content_length() > body_limit(head.path)
                             ? body_limit(head.path) + 1
                             : static_cast<std::size_t>(*parser_->content_length());
    // A refused request's body is never read, so its connection ends.
    if (const auto refusal = parts_.guard.check(head))
        return send_error(refusal->status, refusal->message, false);
    // Through the guard, an API call has shown the token.
    if (head.path.rfind("/api/", 0) == 0) trusted_ = true;
    read_body();
}

Standing HttpConnection::standing() const {
    if (ending_) return Standing::ending;
    if (trusted_) return Standing::trusted;
    return idle_ ? Standing::waiting : Standing::answering;
}

void HttpConnection::read_body() {
    const std::string target(parser_->get().target());
    parser_->body_limit(body_limit(target.substr(0, target.find('?'))));
    if (parser_->is_done()) return on_body({});
    stream_.expires_after(kBodyTime);
    // A client that waits to hear it may send its body (curl, for one).
    if (header(parser_->get(), http::field::expect) == "100-continue") {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                             if (error) return self->close();
                             http::async_read(self->stream_, self->buffer_, *self->parser_,
                                              [self](const error_code& read_error, std::size_t) {
                                                  self->on_body(read_error);
                                              });
                         });
        return;
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                         self->on_body(error);
                     });
}

void HttpConnection::on_body(const error_code& error) {
    if (closed_) return;
    const Request& request = parser_->get();
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    if (error == http::error::body_limit)
        return send_error(
            413, "the body is larger than " + std::to_string(body_limit(path)) + " bytes", false);
    if (error) return close();
    if (request.method() == http::verb::get && path == "/api/live")
        return start_live(request.version());
    if (path.rfind("/api/", 0) == 0) return call_api(request, path);
    const PageFile* file = page_file(path);
    if (!file) return send_error(404, "no page at " + path, request.keep_alive());
    Response response(http::status::ok, request.version());
    response.set(http::field::content_type, content_type(file->name));
    response.body().assign(reinterpret_cast<const char*>(file->bytes), file->size);
    send(std::move(response), request.keep_alive());
}

// A call may wait for the line owner, so it runs on a call thread, and
// its answer is written back on the I/O thread. Reads (GET) have threads
// of their own: they never wait behind moves. At most so many calls wait
// at once; more are told so at once rather than queued out of sight.
void HttpConnection::call_api(const Request& request, const std::string& path) {
    ApiRequest call{std::string(request.method_string()), path, request.body()};
    // A stop acts now, not after the calls that wait for a thread.
    if (Api::urgent(call.method, path)) parts_.api.interrupt(path);
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    const bool reads = request.method() == http::verb::get;
    if (!reads && ++parts_.waiting_calls > kMostWaitingCalls) {
        --parts_.waiting_calls;
        return send_error(503, "the line is busy: too many requests waiting", keep_alive);
    }
    net::post(reads ? parts_.reads : parts_.calls,
              [self = shared_from_this(), call = std::move(call), version, keep_alive, reads] {
                  ApiReply reply;
                  try {
                      reply = self->parts_.api.handle(call);
                  } catch (const std::exception& error) {
                      reply.status = 500;
                      reply.body = nlohmann::json{{"error", error.what()}}.dump();
                  }
                  if (!reads) --self->parts_.waiting_calls;
                  net::post(self->stream_.get_executor(),
                            [self, reply = std::move(reply), version, keep_alive]() mutable {
                                self->answer_call(std::move(reply), version, keep_alive);
                            });
              });
}

void HttpConnection::answer_call(ApiReply reply, unsigned version, bool keep_alive) {
    if (closed_) return;
    const auto add_fields = [&reply](auto& response) {
        response.set(http::field::content_type, reply.content_type);
        if (!reply.download_name.empty())
            response.set(http::field::content_disposition,
                         "attachment; filename=\"" + reply.download_name + "\"");
    };
    if (!reply.file.empty()) {
        // A recording can be large: it is sent from its file a piece at a
        // time, never read whole.
        FileResponse response(static_cast<http::status>(reply.status), version);
        error_code error;
        response.body().open(reply.file.c_str(), boost::beast::file_mode::scan, error);
        if (error)
            return send_error(404, "the recording cannot be read: " + error.message(), keep_alive);
        add_fields(response);
        return send(file_response_, std::move(response), keep_alive);
    }
    Response response(static_cast<http::status>(reply.status), version);
    add_fields(response);
    response.body() = std::move(reply.body);
    send(std::move(response), keep_alive);
}

void HttpConnection::send_error(int status, const std::string& message, bool keep_alive) {
    Response response(static_cast<http::status>(status), 11);
    response.set(http::field::content_type, "application/json");
    response.body() = nlohmann::json{{"error", message}}.dump();
    send(std::move(response), keep_alive);
}

void HttpConnection::send(Response response, bool keep_alive) {
    send(response_, std::move(response), keep_alive);
}

template <class Message>
void HttpConnection::send(std::optional<Message>& slot, Message message, bool keep_alive) {
    add_safety_headers(message);
    message.keep_alive(keep_alive);
    message.prepare_payload();
    slot.emplace(std::move(message));
    idle_ = false;
    if (!keep_alive) ending_ = true;
    stream_.expires_after(kAnswerTime);
    http::async_write(
        stream_, *slot,
        [self = shared_from_this(), &slot, keep_alive](const error_code& error, std::size_t) {
            slot.reset();
            if (error || self->closed_) return self->close();
            if (!keep_alive) return self->finish();
            self->read_head();
        });
}

// Closing a socket with unread bytes resets the connection, and the client
// may lose the answer with it: so the end is sent first, and what the
// client still sends (a refused body, say) is dropped until it ends too.
void HttpConnection::finish() {
    error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain();
}

void HttpConnection::drain() {
    stream_.async_read_some(net::buffer(dropped_),
                            [self = shared_from_this()](const error_code& error, std::size_t n) {
                                self->dropped_size_ += n;
                                if (error || self->closed_ || self->dropped_size_ > kDrainLimit)
                                    return self->close();
                                self->drain();
                            });
}

// Server-Sent Events: "reading" events as the line owner publishes them,
// and "status" events.
void HttpConnection::start_live(unsigned version) {
    if (!parts_.live.join()) return send_error(503, "too many live pages are open", false);
    live_ = true;
    auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
    add_safety_headers(*head);
    head->set(http::field::content_type, "text/event-stream");
    head->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    stream_.expires_after(kAnswerTime);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), head, serializer](const error_code& error, std::size_t) {
            if (error) return self->close();
            self->pump_live();
        });
}

// Sends what has come since the last chunk, or waits for a reading (a
// wake) or the next look at the status. Never while a chunk is out.
void HttpConnection::pump_live() {
    if (closed_) return;
    std::string text = parts_.live.take(&seen_);
    const std::string status = status_json(parts_.line.status()).dump();
    const auto now = std::chrono::steady_clock::now();
    if (status != status_sent_ || now - status_time_ >= kStatusEvery) {
        text += "event: status\ndata: " + status + "\n\n";
        status_sent_ = status;
        status_time_ = now;
    }
    if (text.empty()) {
        waiting_ = true;
        live_timer_.expires_after(kStatusLook);
        live_timer_.async_wait([self = shared_from_this()](const error_code&) {
            self->waiting_ = false;
            self->pump_live();
        });
        return;
    }
    chunk_ = std::move(text);
    // A page that stopped reading ends its stream here.
    stream_.expires_after(kAnswerTime);
    net::async_write(stream_, http::make_chunk(net::buffer(chunk_)),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                         if (error) return self->close();
                         self->pump_live();
                     });
}

void HttpConnection::wake() {
    if (waiting_) live_timer_.cancel();
}

void HttpConnection::close() {
    if (closed_) return;
    closed_ = true;
    live_timer_.cancel();
    error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
}

}  // namespace

std::shared_ptr<Connection> start_connection(net::ip::tcp::socket socket, ServerParts& parts) {
    auto connection = std::make_shared<HttpConnection>(std::move(socket), parts);
    connection->read_head();
    return connection;
}

}  // namespace console
