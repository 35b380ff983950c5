// The fleet as the console sees it on a broker: every robot's retained
// status and servos, its latest telemetry, and commands sent to one robot
// with a request id and an expiry, each waiting for its reply. Nothing a
// robot publishes is trusted: names, sizes and values are checked before
// they are kept, and the number of robots and readings kept is bounded.
#ifndef HALVO_CONSOLE_FLEET_VIEW_H
#define HALVO_CONSOLE_FLEET_VIEW_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "line_owner.h"
#include "mqtt_client.h"

namespace console {

class FleetView {
public:
    // The robots kept at most, and each one's newest readings.
    static constexpr std::size_t kMostRobots = 1000;
    static constexpr std::size_t kKeptReadings = 250;
    // A status or servos message larger than this is someone else's.
    static constexpr std::size_t kLargestFact = 64 * 1024;

    explicit FleetView(fleet::ClientSettings settings);
    ~FleetView();
    FleetView(const FleetView&) = delete;
    FleetView& operator=(const FleetView&) = delete;

    bool start(std::string* error);
    void stop();

    // {"broker", "connected", "error", "robots": [{"name", "online",
    // "link", "last_error", "playing", "port"}]}, by name.
    nlohmann::json list() const;
    bool connected() const;
    bool known(const std::string& robot) const;
    bool is_online(const std::string& robot) const;
    // The robot's status in the shape of the console's own (status_json),
    // with "robot" and "online"; nullopt for a robot never seen.
    std::optional<nlohmann::json> status(const std::string& robot) const;
    // The readings after *after (as the console's live stream words them,
    // reading_json), oldest first; *after moves to the newest.
    std::vector<nlohmann::json> readings(const std::string& robot, std::uint64_t* after) const;

    struct Answer {
        bool sent = false;      // false: the broker could not be given it
        bool answered = false;  // false: no reply within the wait
        nlohmann::json reply;   // the bridge's reply
    };
    // Publishes payload (a checked command with its request id) on
    // halvo/<robot>/cmd/<name> with an MQTT expiry of expiry_s, and waits
    // for reply/<request> at most wait.
    Answer command(const std::string& robot, const std::string& name, const std::string& request,
                   const std::string& payload, long expiry_s, std::chrono::milliseconds wait);

    // What the console last made each of robot's servos (the contract's
    // servos carry no mode): free true after a free, false after a hold
    // or goto.
    void note_modes(const std::string& robot, const std::map<int, bool>& free_by_id);

private:
    struct Robot {
        nlohmann::json status = nlohmann::json::object();
        std::vector<ServoView> servos;
        std::deque<std::pair<std::uint64_t, Reading>> readings;
        std::uint64_t last = 0;
        std::map<int, int> positions;  // from the newest telemetry
        std::map<int, bool> free_by_id;
    };
    struct Pending {
        std::string robot;
        std::optional<nlohmann::json> reply;
    };

    void on_message(const fleet::Message& message);
    void on_status(Robot& robot, const nlohmann::json& body);
    void on_servos(Robot& robot, const nlohmann::json& body);
    void on_telemetry(Robot& robot, const nlohmann::json& body);
    Robot* robot_for(const std::string& name);
    double since_start_ms() const;

    const fleet::ClientSettings settings_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::unique_ptr<fleet::MqttClient> client_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable replied_;
    std::map<std::string, Robot> robots_;
    std::map<std::string, Pending> pending_;
};

}  // namespace console

#endif
