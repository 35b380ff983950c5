/*
 * Keeps one MQTT 5 connection to a broker alive on a thread of its own and lets other threads
 * publish, subscribe and wait on it. start() configures the library handle, begins connecting and
 * launches network_loop, from which the library calls the static callbacks. These update the
 * connection state, the reasons and the sets of unacknowledged message IDs under mutex_, then
 * signal changed_, on which wait_ready() and flush() sleep. Filters are remembered, so that each
 * new connection subscribes to them again. stop() ends the thread, and must have done so before
 * the handle is destroyed.
 */
#include "mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <utility>

namespace fleet {
namespace {

// mosquitto_lib_init once a process, before the first client.
void init_library() {
    // A static local is initialised once even when several threads arrive together.
    static const int done = mosquitto_lib_init();
    (void)done;
}

// The library takes null for a setting that is not given. The pointer lasts only as long as the
// string, so do not pass a temporary that must outlive the call.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

MqttClient::MqttClient(ClientSettings settings, OnMessage on_message, OnLink on_link)
    : settings_(std::move(settings)),
      on_message_(std::move(on_message)),
      on_link_(std::move(on_link)) {
    init_library();
    // `this` is handed back to each callback as `self`, so the object must stay at one address. A
    // null handle is reported by start(), as the constructor has no error to return. `true` asks
    // for a clean session.
    mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
}

// The order matters: stop() joins the thread that uses the handle before the handle is freed.
MqttClient::~MqttClient() {
    stop();
    if (mosq_) mosquitto_destroy(mosq_);
}

// Reads only settings_ and takes no lock, because network_loop calls it while holding mutex_;
// locking here would deadlock.
std::string MqttClient::tls_failure() const {
    return "the TLS handshake with " + printable_url(settings_.url) +
           " failed: is the broker's certificate signed by the CA given (" +
           (settings_.cafile.empty() ? capath_in_use() : settings_.cafile) + ") and made out to " +
           settings_.url.host + "?";
}

std::string MqttClient::capath_in_use() const {
    return settings_.cafile.empty() && settings_.capath.empty() ? "/etc/ssl/certs"
                                                                : settings_.capath;
}

// Everything up to the connect call must be set first, since the handshake uses it. On an early
// false no thread has been started, so stop() then has nothing to do.
bool MqttClient::start(std::string* error) {
    if (!mosq_) {
        *error = "cannot make an MQTT client (out of memory)";
        return false;
    }
    // Message expiry and the reason codes passed to the v5 callbacks belong to MQTT 5.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages that someone waits for: each goes out at once, not
    // held back until the last one is acknowledged (Nagle's algorithm).
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq_, on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
    mosquitto_message_v5_callback_set(mosq_, on_message_cb);
    mosquitto_subscribe_v5_callback_set(mosq_, on_subscribe);
    mosquitto_publish_v5_callback_set(mosq_, on_publish);
    // A broker that went away is tried again every second.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    const BrokerUrl& url = settings_.url;
    if (!url.user.empty() && mosquitto_username_pw_set(mosq_, url.user.c_str(),
                                                       or_null(url.password)) != MOSQ_ERR_SUCCESS) {
        *error = "the MQTT library refused the user name";
        return false;
    }
    // The system folder is used only when neither a CA file nor a folder was given; with a CA file
    // alone, the folder goes in as null and just that file is trusted.
    if (url.tls) {
        const std::string capath = settings_.cafile.empty() && settings_.capath.empty()
                                       ? "/etc/ssl/certs"
                                       : settings_.capath;
        const int rc =
            mosquitto_tls_set(mosq_, or_null(settings_.cafile), or_null(capath),
                              or_null(settings_.certfile), or_null(settings_.keyfile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS settings refused (CA ") +
                     (settings_.cafile.empty() ? capath : settings_.cafile) +
                     (settings_.certfile.empty() ? "" : ", certificate " + settings_.certfile) +
                     "): " + mosquitto_strerror(rc);
            return false;
        }
    }
    // The broker learns the will from the connect packet, so it cannot be added once connected. It
    // is sent at QoS 1.
    if (settings_.will) {
        const Will& will = *settings_.will;
        const int rc =
            mosquitto_will_set_v5(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                  will.payload.data(), 1, will.retain, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("last will refused: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    // A broker not there yet is no error: the network thread keeps trying.
    const int rc =
        mosquitto_connect_async(mosq_, url.host.c_str(), url.port, settings_.keepalive_s);
    if (rc == MOSQ_ERR_TLS) {
        // The broker answered, and the handshake failed: a setting to fix,
        // not a broker away.
        *error = tls_failure();
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        *error = "cannot connect to " + printable_url(url) + ": " + mosquitto_strerror(rc);
        return false;
    }
    // A system-level failure, such as a refused connection, is only noted for last_reason();
    // start() still succeeds and the thread retries.
    if (rc == MOSQ_ERR_ERRNO) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reason_ = "cannot reach " + printable_url(url);
    }
    // Tells the library that its handle is used from several threads, which it cannot know when
    // the loop runs on a thread it did not start itself.
    mosquitto_threaded_set(mosq_, true);
    network_ = std::thread([this] { network_loop(); });
    started_ = true;
    return true;
}

// libmosquitto's own loop ends for good on a TLS failure, which would leave
// a client that never connects and never says why: this one says it.
void MqttClient::network_loop() {
    while (!stopping_) {
        // Returns after a requested disconnect or on an error it does not retry itself; the code
        // below tells these apart.
        const int rc = mosquitto_loop_forever(mosq_, 1000, 1);
        if (stopping_) return;
        if (rc == MOSQ_ERR_TLS) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // Ends the thread for good: a TLS failure is treated as a setting to correct, and
                // fatal_ releases those in wait_ready().
                fatal_ = tls_failure();
                reason_ = fatal_;
            }
            changed_.notify_all();
            return;
        }
        // Pauses up to a second between attempts, yet wakes at once for stop(). The lock is
        // released before reconnecting, which can block and would hold up the other methods.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_.load(); });
        lock.unlock();
        if (!stopping_) mosquitto_reconnect(mosq_);
    }
}

// A second call returns at once. Not to be called from on_message or on_link while the network
// thread runs them, as that thread would be joining itself.
void MqttClient::stop() {
    if (!started_) return;
    started_ = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that network_loop cannot test the flag, miss the signal and then
        // sleep its full second.
        stopping_ = true;
    }
    changed_.notify_all();
    mosquitto_disconnect(mosq_);
    if (network_.joinable()) network_.join();
}

std::string MqttClient::fatal() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

void MqttClient::subscribe(const std::string& filter, int qos) {
    bool now = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The filter is stored and connected_ read under one lock, so none is lost: if the client
        // is not connected yet, the filter is already in the list that on_connect sends later.
        filters_.emplace_back(filter, qos);
        now = connected_;
    }
    if (!now) return;
    int mid = 0;
    if (mosquitto_subscribe_v5(mosq_, &mid, filter.c_str(), qos, 0, nullptr) == MOSQ_ERR_SUCCESS) {
        const std::lock_guard<std::mutex> lock(mutex_);
        unacked_subscriptions_.insert(mid);
    }
}

// Works on a copy, so the lock is not held across library calls. It runs inside on_connect on the
// network thread, which also handles the acknowledgements, so each ID is recorded before its
// answer can be processed.
void MqttClient::subscribe_all() {
    std::vector<std::pair<std::string, int>> filters;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        filters = filters_;
    }
    for (const auto& [filter, qos] : filters) {
        int mid = 0;
        if (mosquitto_subscribe_v5(mosq_, &mid, filter.c_str(), qos, 0, nullptr) ==
            MOSQ_ERR_SUCCESS) {
            const std::lock_guard<std::mutex> lock(mutex_);
            unacked_subscriptions_.insert(mid);
        }
    }
}

// True means that the library took the message, not that the broker has it; flush() waits for the
// acknowledgements. An expiry of 0 or less sends no expiry property.
bool MqttClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         long expiry_s) {
    mosquitto_property* props = nullptr;
    if (expiry_s > 0)
        mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     static_cast<uint32_t>(expiry_s));
    int mid = 0;
    // Held under the lock so the acknowledgement cannot come before the
    // message is counted as waiting for it.
    const std::lock_guard<std::mutex> lock(mutex_);
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain, props);
    // The property list stays the caller's whether or not the publish succeeds, so it is freed on
    // both paths.
    mosquitto_property_free_all(&props);
    // QoS 0 has no acknowledgement from the broker, so such a message is not waited for.
    if (rc == MOSQ_ERR_SUCCESS && qos > 0) unacked_publishes_.insert(mid);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::connected() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

// The condition is taken again after the wait because a fatal TLS failure also ends it, with the
// result false.
bool MqttClient::wait_ready(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [this] {
        return (connected_ && unacked_subscriptions_.empty()) || !fatal_.empty();
    });
    return connected_ && unacked_subscriptions_.empty();
}

// Returns true at once when nothing is waiting. A lost connection empties the set too, which also
// ends the wait.
bool MqttClient::flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [this] { return unacked_publishes_.empty(); });
}

std::string MqttClient::last_reason() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

void MqttClient::on_connect(mosquitto* /*m*/, void* self, int rc, int /*flags*/,
                            const mqtt5__property* /*props*/) {
    auto* client = static_cast<MqttClient*>(self);
    const bool ok = rc == 0;
    const std::string reason =
        ok ? "" : std::string("the broker refused the connection: ") + mosquitto_reason_string(rc);
    {
        const std::lock_guard<std::mutex> lock(client->mutex_);
        client->connected_ = ok;
        // IDs from an earlier connection will get no answer on this one and would keep
        // wait_ready() waiting.
        client->unacked_subscriptions_.clear();
        if (!ok) client->reason_ = reason;
    }
    // Called with the lock released, as it locks mutex_ itself, and before the signal, so that
    // woken waiters see the new subscriptions pending.
    if (ok) client->subscribe_all();
    client->changed_.notify_all();
    // Called without the lock, so the handler may use publish() or subscribe().
    if (client->on_link_) client->on_link_(ok, reason);
}

void MqttClient::on_disconnect(mosquitto* /*m*/, void* self, int rc,
                               const mqtt5__property* /*props*/) {
    auto* client = static_cast<MqttClient*>(self);
    const std::string reason = rc == 0 ? "disconnected" : "lost the broker";
    bool was = false;
    {
        const std::lock_guard<std::mutex> lock(client->mutex_);
        was = client->connected_;
        client->connected_ = false;
        // What was in flight is gone with the connection (a clean session).
        client->unacked_publishes_.clear();
        // After a refusal connected_ was already false, so the broker's own reason is kept rather
        // than replaced by this general one.
        if (was || client->reason_.empty()) client->reason_ = reason;
    }
    client->changed_.notify_all();
    // A connection the broker refused was never had: its refusal said why.
    if (was && client->on_link_) client->on_link_(false, reason);
}

void MqttClient::on_message_cb(mosquitto* /*m*/, void* self, const mosquitto_message* message,
                               const mqtt5__property* props) {
    auto* client = static_cast<MqttClient*>(self);
    Message received;
    // Topic and payload are copied because the library frees its message after the callback. The
    // payload is taken by length, as it may hold zero bytes.
    received.topic = message->topic ? message->topic : "";
    if (message->payloadlen > 0)
        received.payload.assign(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen));
    received.retained = message->retain;
    uint32_t expiry = 0;
    // Without the property the read fails and expiry_left_s keeps its default. The broker sends
    // the time remaining, less what the message spent waiting there.
    if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false))
        received.expiry_left_s = static_cast<long>(expiry);
    if (client->on_message_) client->on_message_(received);
}

void MqttClient::on_subscribe(mosquitto* /*m*/, void* self, int mid, int /*count*/,
                              const int* /*granted*/, const mqtt5__property* /*props*/) {
    auto* client = static_cast<MqttClient*>(self);
    {
        const std::lock_guard<std::mutex> lock(client->mutex_);
        // The granted codes are not looked at: an ID leaves the set once it is answered, whatever
        // the answer.
        client->unacked_subscriptions_.erase(mid);
    }
    client->changed_.notify_all();
}

void MqttClient::on_publish(mosquitto* /*m*/, void* self, int mid, int /*reason*/,
                            const mqtt5__property* /*props*/) {
    auto* client = static_cast<MqttClient*>(self);
    {
        const std::lock_guard<std::mutex> lock(client->mutex_);
        // The library also reports QoS 0 messages here once sent; their IDs were not stored, so
        // the erase does nothing.
        client->unacked_publishes_.erase(mid);
    }
    client->changed_.notify_all();
}

}  // namespace fleet
