// The HTTP side (Debian's cpp-httplib): every request passes the guard,
// then /api/live streams the live data, /api/ goes to the JSON API, and
// anything else is one of the page's files.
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

    // Binds host:port (port 0: any free one); the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when the server could not run.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace console

#endif
