// halvo-console: serves one page that shows and drives the robot on
// OSTRELIO_COM3, on this machine's loopback address unless told otherwise.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "fleet_part.h"
#include "guard.h"
#include "halvo4.hpp"
#include "http_server.h"
#include "line_owner.h"
#include "line_spy.h"
#include "live_stream.h"
#include "motion_adapter.h"
#include "options.h"
#include "token.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop = true; }

// The page's address as the URL names it: only an address the console
// holds, so that the token it carries cannot lead a browser to another
// program. localhost is bound on both its addresses; any other name is
// given as the address it was bound at, since it might lead elsewhere too.
std::string url_host(const std::string& host, const std::string& bound) {
    if (host == "0.0.0.0") return "127.0.0.1";  // held by the console too
    if (host == "::") return "[::1]";           // IPv6 only on some systems
    if (host == "localhost") return host;
    return bound.find(':') != std::string::npos ? "[" + bound + "]" : bound;
}

}  // namespace

int main(int argc, char** argv) {
    console::Options options;
    std::string error;
    console::FleetPart fleet;
    std::vector<char*> args(argv, argv + argc);
    if (!fleet.take_options(&args, &error) ||
        !console::parse_options(static_cast<int>(args.size()), args.data(), &options, &error)) {
        std::fprintf(stderr, "halvo-console: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(console::usage(), stdout);
        std::fputs(console::FleetPart::usage(), stdout);
        return 0;
    }
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "halvo-console: %s\n", error.c_str());
        return 2;
    }
    std::shared_ptr<const console::motion::Robot> robot;
    if (!options.robot.empty()) {
        try {
            robot = console::motion::Robot::load(options.robot);
        } catch (const std::invalid_argument& refused) {
            std::fprintf(stderr, "halvo-console: %s\n", refused.what());
            return 2;
        }
    }
    // Before the URL is out: whoever reads it may stop the console at once.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    const std::string token = console::make_token();
    console::LiveStream live;
    // The device the library opens, as every program of it names it.
    const std::string device = halvo::detail::device_to_open();
    console::LineOwner line(device, options.rate_hz, options.analog,
                            [&live](const console::Reading& reading) { live.publish(reading); });
    line.set_recording_limit(static_cast<std::uintmax_t>(options.record_limit_kib) * 1024);
    // Live readings only while a page takes them.
    line.set_watched(false);
    live.on_streams([&line](int open) { line.set_watched(open > 0); });
    console::LineSpy spy;
    console::Api api(line, spy, robot);
    api.set_fleet(fleet.handler());
    // The guard needs the port actually bound, so it is made after bind().
    console::Guard unbound(options.host, options.port, token);
    console::HttpServer server(unbound, api, live, line);
    const int port = server.bind(options.host, options.port);
    if (port < 0) {
        std::fprintf(stderr, "halvo-console: cannot listen on %s port %d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    unbound = console::Guard(options.host, port, token);

    std::printf("http://%s:%d/?token=%s\n", url_host(options.host, server.bound_address()).c_str(),
                port, token.c_str());
    std::printf("halvo-console: the robot on %s%s%s; Ctrl-C stops\n", device.c_str(),
                fleet.describe().empty() ? "" : ", ", fleet.describe().c_str());
    std::fflush(stdout);
    if (!console::is_loopback(options.host))
        std::fprintf(stderr,
                     "halvo-console: warning: listening on %s, not only on this machine: anyone "
                     "who can reach it and has the token can move the robot\n",
                     options.host.c_str());

    line.start();
    std::atomic<bool> served{false};
    std::thread serving([&server, &served] {
        server.serve();
        served = true;
        g_stop = true;
    });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A stop that comes before the server has begun to listen is lost, so
    // it is asked again until the server has ended.
    while (!served) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    serving.join();
    api.interrupt();  // a motion playing in a loop ends
    line.stop();
    fleet.stop();
    return 0;
}
