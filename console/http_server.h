// The HTTP side, on Boost.Beast over Boost.Asio: header-only, so the same
// server builds for Linux and for Windows. One I/O thread serves every
// connection without blocking on any; API calls, which wait for the line
// owner, run on a few call threads of their own.
#ifndef HALVO_CONSOLE_HTTP_SERVER_H
#define HALVO_CONSOLE_HTTP_SERVER_H

#include <memory>
#include <string>

#include "api.h"
#include "guard.h"
#include "line_owner.h"
#include "live_stream.h"

namespace console {

class HttpServer {
public:
    HttpServer(Guard& guard, Api& api, LiveStream& live, LineOwner& line);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: any free one); the port, or -1. localhost
    // is both loopback addresses, 127.0.0.1 and ::1, on the one port.
    int bind(const std::string& host, int port);
    // The (first) address bound, in digits ("127.0.0.1", "::1").
    std::string bound_address() const;
    // Serves until stop(); false when the server could not run.
    bool serve();
    // Safe from any thread, also before serve().
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace console

#endif
