// One client's connection: its requests, one after another. Each passes
// the guard on its head, before a byte of its body is read; then it gets a
// page file, or the JSON API's answer (on the call threads, since an API
// call waits for the line), or the connection becomes a live event stream.
#ifndef HALVO_CONSOLE_HTTP_CONNECTION_H
#define HALVO_CONSOLE_HTTP_CONNECTION_H

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "api.h"
#include "guard.h"
#include "line_owner.h"
#include "live_stream.h"

namespace console {

// API calls that may wait for the line at once, the one on the line among
// them; more are told at once that the line is busy.
constexpr int kMostWaitingCalls = 32;

// What every connection uses; owned by the server and main.
struct ServerParts {
    Guard& guard;
    Api& api;
    LiveStream& live;
    LineOwner& line;
    boost::asio::thread_pool& calls;  // where API calls wait for the line
    boost::asio::thread_pool& reads;  // GET calls: never behind a move
    std::atomic<int>& waiting_calls;  // on the call threads now
};

// How much a connection is worth keeping when the server needs room, the
// first to give way first.
enum class Standing {
    ending,     // refused or finished: the client's last bytes are dropped
    waiting,    // no token seen on it, waiting for a request's head
    answering,  // no token seen on it, a page being sent
    trusted,    // a request with the token came on it: never made to give way
};

// The server's handle on a connection; each call on the I/O thread only.
class Connection {
public:
    virtual ~Connection() = default;
    // A new reading is out: a live stream sends it.
    virtual void wake() = 0;
    // The server is stopping, or needs room: the connection ends at once.
    virtual void close() = 0;
    virtual Standing standing() const = 0;
};

// Starts reading the socket's first request. The connection keeps itself
// alive while it has work; the handle given back does not.
std::shared_ptr<Connection> start_connection(boost::asio::ip::tcp::socket socket,
                                             ServerParts& parts);

}  // namespace console

#endif
