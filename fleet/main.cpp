// halvo-bridge: one robot on an MQTT broker (docs/fleet.md).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bridge.h"
#include "bridge_options.h"
#include "halvo4.hpp"
#include "mqtt_client.h"
#include "ostrelio_select.h"

namespace {

// The signal handler does nothing but set this flag; the loop in main polls it and does the actual
// shutdown, since little else may be done inside a handler.
std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop = true; }

// --port chooses the line by value; without it the board layer takes
// OSTRELIO_COM3, else its default.
bool set_port(const std::string& port) { return port.empty() || oline_select(port.c_str()) == 1; }

}  // namespace

// Returns 0 after help or an asked-for stop, 1 when the client can't start or meets a fatal error,
// and 2 for a command line that is not right.
int main(int argc, char** argv) {
    fleet::BridgeOptions options;
    std::string error;
    if (!fleet::parse_bridge_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "halvo-bridge: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(fleet::bridge_usage(), stdout);
        return 0;
    }
    if (!set_port(options.port)) {
        std::fprintf(stderr, "halvo-bridge: --port needs a DEVICE\n");
        return 2;
    }
    // Installed before anything starts, so a Ctrl-C during startup is remembered and ends the loop
    // at its first look.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    // Comes after set_port, which may change the device, and before the bridge is built from these
    // settings.
    options.bridge.port = halvo::detail::device_to_open();
    const std::string robot = options.bridge.robot;
    // The bridge publishes through the client, and the client's callbacks call the bridge, so one
    // must exist first. The bridge's lambda holds this pointer by reference; until it is set
    // below, publishing returns false.
    fleet::MqttClient* client_seen = nullptr;
    fleet::Bridge bridge(
        options.bridge,
        [&client_seen](const std::string& topic, const std::string& payload, int qos, bool retain) {
            return client_seen && client_seen->publish(topic, payload, qos, retain);
        });
    const std::string status_topic = fleet::robot_topic(robot, "status");
    const std::string command_prefix = fleet::robot_topic(robot, "cmd/");
    // The will has to be in the settings before the client is constructed from them.
    options.client.will = fleet::Will{
        status_topic,
        fleet::offline_payload(bridge.facts(), "the bridge went away without a word").dump(), true};
    fleet::MqttClient client(
        options.client,
        [&bridge, &command_prefix](const fleet::Message& message) {
            // rfind from position 0 tests for a prefix. For robot r1, "halvo/r1/cmd/goto" passes
            // "goto" on to the bridge; other topics are dropped.
            if (message.topic.rfind(command_prefix, 0) != 0) return;
            bridge.on_command(message.topic.substr(command_prefix.size()), message.payload,
                              message.expiry_left_s);
        },
        [&bridge, &robot](bool connected, const std::string& reason) {
            std::fprintf(stderr, "halvo-bridge: %s: %s\n", robot.c_str(),
                         connected ? "connected to the broker" : reason.c_str());
            bridge.on_broker(connected);
        });
    // Set before either side is started, so the bridge's publishing reaches the client from then
    // on.
    client_seen = &client;
    client.subscribe(bridge.command_filter(), 1);
    bridge.start();
    if (!client.start(&error)) {
        std::fprintf(stderr, "halvo-bridge: %s\n", error.c_str());
        bridge.stop();
        return 1;
    }
    std::printf("halvo-bridge: robot %s on %s, broker %s; Ctrl-C stops\n", robot.c_str(),
                options.bridge.port.c_str(), fleet::printable_url(options.client.url).c_str());
    std::fflush(stdout);
    while (!g_stop && client.fatal().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // On a fatal client error no last word is published, and the client is stopped before the
    // bridge.
    if (const std::string fatal = client.fatal(); !fatal.empty()) {
        std::fprintf(stderr, "halvo-bridge: %s\n", fatal.c_str());
        client.stop();
        bridge.stop();
        return 1;
    }

    // Here the bridge stops first, while the client still runs, so the offline status is published
    // after the bridge has stopped. The flush must come before client.stop to give that message
    // time to leave.
    bridge.stop();
    // The last word, as the will would say it but sooner and truer.
    client.publish(status_topic,
                   fleet::offline_payload(bridge.facts(), "the bridge was stopped").dump(), 1,
                   true);
    client.flush(std::chrono::seconds(2));
    client.stop();
    return 0;
}
