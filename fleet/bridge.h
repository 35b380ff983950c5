// One robot on a broker: the commands that arrive for it checked, queued
// and done on its line (through the line owner the console uses too), the
// answers, and its status, servos and live readings published.
#ifndef HALVO_FLEET_BRIDGE_H
#define HALVO_FLEET_BRIDGE_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "line_owner.h"
#include "payloads.h"
#include "seen_requests.h"

namespace fleet {

// What a broker's loss does to a motion in progress: hold ends it where
// the servos are (and cancels what waits), continue lets it run on.
enum class OnBrokerLoss { hold, keep_going };

struct BridgeSettings {
    std::string robot;
    std::string port;  // the device the library opens, for the status
    int telemetry_hz = 10;
    std::vector<int> analog = {1};
    OnBrokerLoss on_broker_loss = OnBrokerLoss::hold;
    std::size_t queue_limit = 32;
    std::size_t remembered_ids = 10000;
};

class Bridge {
public:
    // Sends a message to the broker: false when it could not be sent.
    using Publish = std::function<bool(const std::string& topic, const std::string& payload,
                                       int qos, bool retain)>;

    Bridge(BridgeSettings settings, Publish publish);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void start();
    void stop();

    // A message on halvo/<robot>/cmd/<name>. expiry_left_s: its MQTT 5
    // message expiry as delivered, -1 for none.
    void on_command(const std::string& name, const std::string& payload, long expiry_left_s);
    // The broker connection came or went.
    void on_broker(bool connected);

    RobotFacts facts() const;
    // The topic a command name arrives on, and the filter for them all.
    std::string command_filter() const;

private:
    struct Queued {
        Command command;
        unsigned stop_seen = 0;
    };

    void dispatch_loop();
    void run_one(const Queued& queued);
    void status_loop();
    void publish_status(bool force);
    void reply(const nlohmann::json& payload, const std::string& request);
    void refuse(const std::string& request, Failure failure, const std::string& message);
    // Cancels the queued motions (the lock held); gives them back to be answered.
    std::vector<Command> cancel_motions();
    void on_reading(const console::Reading& reading);
    // A motion's frame, published at the telemetry's rate (line thread).
    void on_motion_frame(const console::Reading& reading);

    const BridgeSettings settings_;
    const Publish publish_;
    console::LineOwner line_;
    std::atomic<unsigned> stops_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> in_motion_{false};
    std::atomic<unsigned long long> telemetry_seq_{0};
    double last_frame_sent_ms_ = 0;  // line thread only

    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    SeenRequests seen_;
    bool stopping_ = false;
    bool republish_ = true;
    std::string last_status_;
    std::string last_servos_;

    std::thread dispatcher_;
    std::thread status_thread_;
};

}  // namespace fleet

#endif
