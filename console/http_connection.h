// One client's connection: its requests, one after another. Each passes
// the guard on its head, before a byte of its body is read; then it gets a
// page file, or the JSON API's answer (on the call threads, since an API
// call waits for the line), or the connection becomes a live event stream.
#ifndef HALVO_CONSOLE_HTTP_CONNECTION_H
#define HALVO_CONSOLE_HTTP_CONNECTION_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "api.h"
#include "guard.h"
#include "line_owner.h"
#include "live_stream.h"

namespace console {

// What every connection uses; owned by the server and main.
struct ServerParts {
    Guard& guard;
    Api& api;
    LiveStream& live;
    LineOwner& line;
    boost::asio::thread_pool& calls;  // where API calls wait for the line
};

// The server's handle on a connection; both calls on the I/O thread only.
class Connection {
public:
    virtual ~Connection() = default;
    // A new reading is out: a live stream sends it.
    virtual void wake() = 0;
    // The server is stopping, or needs room: the connection ends at once.
    virtual void close() = 0;
    // Waiting for a request's head: nothing of the client's is in hand.
    virtual bool idle() const = 0;
};

// Starts reading the socket's first request. The connection keeps itself
// alive while it has work; the handle given back does not.
std::shared_ptr<Connection> start_connection(boost::asio::ip::tcp::socket socket,
                                             ServerParts& parts);

}  // namespace console

#endif
