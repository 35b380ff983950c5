#include "http_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <vector>

#include "http_connection.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace console {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A page holds a few connections; more than this many at once is someone
// else's flood.
constexpr std::size_t kMostConnections = 64;
// API calls waiting for the line at once; the line owner queues them.
constexpr int kCallThreads = 4;

}  // namespace

struct HttpServer::Impl {
    Impl(Guard& guard, Api& api, LiveStream& live, LineOwner& line)
        : parts{guard, api, live, line, calls} {}

    void accept();
    void make_room();
    void wake_live();

    net::io_context io{1};
    net::thread_pool calls{kCallThreads};
    ServerParts parts;
    tcp::acceptor acceptor{io};
    net::steady_timer retry{io};
    std::vector<std::weak_ptr<Connection>> connections;  // I/O thread only
};

HttpServer::HttpServer(Guard& guard, Api& api, LiveStream& live, LineOwner& line)
    : impl_(std::make_unique<Impl>(guard, api, live, line)) {
    // Each reading wakes the live streams, on the I/O thread.
    live.on_publish([impl = impl_.get()] { net::post(impl->io, [impl] { impl->wake_live(); }); });
}

HttpServer::~HttpServer() {
    impl_->parts.live.on_publish(nullptr);
    impl_->calls.join();
}

void HttpServer::Impl::wake_live() {
    for (const std::weak_ptr<Connection>& held : connections)
        if (const std::shared_ptr<Connection> connection = held.lock()) connection->wake();
}

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (error) {
            // Out of descriptors, say: try again soon rather than spin.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](const boost::system::error_code&) { accept(); });
            return;
        }
        connections.erase(
            std::remove_if(connections.begin(), connections.end(),
                           [](const std::weak_ptr<Connection>& held) { return held.expired(); }),
            connections.end());
        if (connections.size() >= kMostConnections) make_room();
        if (connections.size() < kMostConnections)
            connections.push_back(start_connection(std::move(socket), parts));
        accept();
    });
}

// A flood of connections that send nothing must not lock the page out:
// the oldest one still waiting for a request's head makes way for the new
// one. Connections in the middle of a request, or streaming, stay.
void HttpServer::Impl::make_room() {
    for (auto held = connections.begin(); held != connections.end(); ++held) {
        const std::shared_ptr<Connection> connection = held->lock();
        if (connection && connection->idle()) {
            connection->close();
            connections.erase(held);
            return;
        }
    }
}

int HttpServer::bind(const std::string& host, int port) {
    boost::system::error_code error;
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || found.empty()) return -1;
    const tcp::endpoint where = found.begin()->endpoint();
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(where.protocol(), error);
    if (error) return -1;
    // The port is the console's alone: another program must not be able to
    // listen on it too and take the page's requests.
    int yes = 1;
#ifdef _WIN32
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    acceptor.bind(where, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        acceptor.close(error);
        return -1;
    }
    return acceptor.local_endpoint().port();
}

bool HttpServer::serve() {
    if (!impl_->acceptor.is_open()) return false;
    impl_->accept();
    impl_->io.run();
    return true;
}

void HttpServer::stop() { impl_->io.stop(); }

}  // namespace console
