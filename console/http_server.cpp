#include "http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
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
// else's flood. Room for a few hundred means such a flood has to keep
// making new ones to push the page's out, and even then the page's own
// connections, once they have shown the token, stay (make_room). Well
// under the descriptors a process may hold (1024 by default on Linux).
constexpr std::size_t kMostConnections = 512;
// Every call that may wait for the line has a thread to wait on, so that
// its wait is the line owner's, bounded and counted; reads have their own.
constexpr int kCallThreads = kMostWaitingCalls;
constexpr int kReadThreads = 2;

}  // namespace

struct HttpServer::Impl {
    Impl(Guard& guard, Api& api, LiveStream& live, LineOwner& line)
        : parts{guard, api, live, line, calls, reads, waiting_calls} {}

    bool bind_all(const std::vector<tcp::endpoint>& where, int port);
    void accept(tcp::acceptor& acceptor);
    void make_room();
    void wake_live();

    net::io_context io{1};
    net::thread_pool calls{kCallThreads};
    net::thread_pool reads{kReadThreads};
    std::atomic<int> waiting_calls{0};
    ServerParts parts;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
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
    impl_->reads.join();
}

void HttpServer::Impl::wake_live() {
    for (const std::weak_ptr<Connection>& held : connections)
        if (const std::shared_ptr<Connection> connection = held.lock()) connection->wake();
}

void HttpServer::Impl::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const boost::system::error_code& error,
                                            tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (error) {
            // Out of descriptors, say: try again soon rather than spin.
            auto retry = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(100));
            retry->async_wait(
                [this, &acceptor, retry](const boost::system::error_code&) { accept(acceptor); });
            return;
        }
        connections.erase(
            std::remove_if(connections.begin(), connections.end(),
                           [](const std::weak_ptr<Connection>& held) { return held.expired(); }),
            connections.end());
        if (connections.size() >= kMostConnections) make_room();
        if (connections.size() < kMostConnections)
            connections.push_back(start_connection(std::move(socket), parts));
        accept(acceptor);
    });
}

// Connections that never showed the token must not lock the page out,
// however many come and however slowly they send: when the table is full,
// the oldest of them makes way for the new one, one that is ending before
// one that waits for a head, and that before one being sent a page. A
// connection that came with the token is never made to give way.
void HttpServer::Impl::make_room() {
    for (const Standing first : {Standing::ending, Standing::waiting, Standing::answering}) {
        for (auto held = connections.begin(); held != connections.end(); ++held) {
            const std::shared_ptr<Connection> connection = held->lock();
            if (connection && connection->standing() == first) {
                connection->close();
                connections.erase(held);
                return;
            }
        }
    }
}

// Binds each address on one port (the first's, when port is 0).
bool HttpServer::Impl::bind_all(const std::vector<tcp::endpoint>& where, int port) {
    for (tcp::endpoint endpoint : where) {
        endpoint.port(static_cast<unsigned short>(port));
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        boost::system::error_code error;
        acceptor->open(endpoint.protocol(), error);
        if (!error) {
            // The port is the console's alone: another program must not be
            // able to listen on it too and take the page's requests.
            int yes = 1;
#ifdef _WIN32
            setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&yes), sizeof yes);
#else
            setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
            acceptor->bind(endpoint, error);
        }
        if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
        // A machine without that kind of address: nobody can listen there
        // either, and no browser reaches it.
        if (error == net::error::address_family_not_supported ||
            (error == boost::system::errc::address_not_available && !acceptors.empty()))
            continue;
        if (error) return false;
        port = acceptor->local_endpoint().port();
        acceptors.push_back(std::move(acceptor));
    }
    return !acceptors.empty();
}

int HttpServer::bind(const std::string& host, int port) {
    std::vector<tcp::endpoint> where;
    if (host == "localhost") {
        // A browser takes localhost to either loopback address (Chromium
        // tries ::1 first), whatever the hosts file says: the console must
        // hold both, or another user could listen on the one it left and
        // receive the page's URL with its token.
        where = {tcp::endpoint(net::ip::make_address("127.0.0.1"), 0),
                 tcp::endpoint(net::ip::make_address("::1"), 0)};
    } else {
        boost::system::error_code error;
        tcp::resolver resolver(impl_->io);
        const auto found = resolver.resolve(
            host, "0", tcp::resolver::passive | tcp::resolver::numeric_service, error);
        if (error || found.empty()) return -1;
        where = {found.begin()->endpoint()};
    }
    // With a port of the system's choosing, the first address's may be
    // taken on the second: a few tries with another.
    for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt) {
        if (impl_->bind_all(where, port)) return impl_->acceptors.front()->local_endpoint().port();
        for (const auto& acceptor : impl_->acceptors) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
        impl_->acceptors.clear();
    }
    return -1;
}

std::string HttpServer::bound_address() const {
    if (impl_->acceptors.empty()) return "";
    return impl_->acceptors.front()->local_endpoint().address().to_string();
}

bool HttpServer::serve() {
    if (impl_->acceptors.empty()) return false;
    for (const auto& acceptor : impl_->acceptors) impl_->accept(*acceptor);
    impl_->io.run();
    return true;
}

void HttpServer::stop() { impl_->io.stop(); }

}  // namespace console
