// One MQTT 5 connection over Debian's libmosquitto: its own network thread,
// reconnecting by itself after the broker goes away, subscriptions renewed
// on every connection. Shared by halvo-bridge and `halvo fleet`.
#ifndef HALVO_FLEET_MQTT_CLIENT_H
#define HALVO_FLEET_MQTT_CLIENT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broker_url.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace fleet {

struct Will {
    std::string topic;
    std::string payload;
    bool retain = true;
};

struct ClientSettings {
    BrokerUrl url;
    std::string client_id;
    // TLS (mqtts://): the CA that signed the broker's certificate (a file,
    // or a folder of them; neither: the system's /etc/ssl/certs), and this
    // client's certificate and key when the broker asks for one.
    std::string cafile;
    std::string capath;
    std::string certfile;
    std::string keyfile;
    std::optional<Will> will;
    int keepalive_s = 5;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    // The MQTT 5 message expiry left when the broker delivered it, seconds;
    // -1: the message carries none.
    long expiry_left_s = -1;
};

class MqttClient {
public:
    using OnMessage = std::function<void(const Message&)>;
    // connected, and the broker's or the library's reason when not.
    using OnLink = std::function<void(bool connected, const std::string& reason)>;

    MqttClient(ClientSettings settings, OnMessage on_message, OnLink on_link = nullptr);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts connecting (in the background, again and again until stop());
    // false with *error for settings the library refuses (a TLS file that
    // cannot be read, ...).
    bool start(std::string* error);
    // Disconnects cleanly (no last will) and ends the network thread.
    void stop();

    // Subscribed now when connected, and again on every connection.
    void subscribe(const std::string& filter, int qos);
    // false when the library refused it (not connected and not queued).
    // expiry_s > 0 sets the MQTT 5 message expiry.
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 long expiry_s = 0);

    bool connected() const;
    // Waits until connected and every subscription so far acknowledged.
    bool wait_ready(std::chrono::milliseconds wait);
    // Waits until every QoS 1 message published so far is acknowledged.
    bool flush(std::chrono::milliseconds wait);
    // Why the last connection failed or ended, "" when none has.
    std::string last_reason() const;
    // A failure that trying again will not mend (a broker certificate that
    // does not check out): what it is, "" while there is none. The client
    // has stopped trying then.
    std::string fatal() const;

private:
    static void on_connect(mosquitto* m, void* self, int rc, int flags,
                           const mqtt5__property* props);
    static void on_disconnect(mosquitto* m, void* self, int rc, const mqtt5__property* props);
    static void on_message_cb(mosquitto* m, void* self, const mosquitto_message* message,
                              const mqtt5__property* props);
    static void on_subscribe(mosquitto* m, void* self, int mid, int count, const int* granted,
                             const mqtt5__property* props);
    static void on_publish(mosquitto* m, void* self, int mid, int reason,
                           const mqtt5__property* props);
    void subscribe_all();
    void network_loop();
    // The folder of CA certificates TLS uses: --capath's, or the system's
    // when no CA was named at all.
    std::string capath_in_use() const;
    std::string tls_failure() const;

    const ClientSettings settings_;
    const OnMessage on_message_;
    const OnLink on_link_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;
    std::thread network_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<std::pair<std::string, int>> filters_;
    std::set<int> unacked_subscriptions_;
    std::set<int> unacked_publishes_;
    bool connected_ = false;
    std::string reason_;
    std::string fatal_;
};

}  // namespace fleet

#endif
