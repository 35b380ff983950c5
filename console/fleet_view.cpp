/*
 * Keeps the latest facts of each robot heard on the broker and carries commands to them. Messages
 * from the MQTT client enter at on_message(), which sorts them by topic into a robot's status,
 * servos or readings, or hands a reply to the command waiting for it. The reading methods build
 * JSON from what is stored, and command() publishes and then sleeps until its reply or the
 * deadline. Robots and pending commands are shared between these paths under one mutex, which is
 * not held while the client is called.
 */
#include "fleet_view.h"

#include <algorithm>
#include <utility>

#include "contract.h"
#include "halvo4_wire.h"
#include "live_stream.h"

namespace console {
namespace {

using nlohmann::json;

// The most commands that may await replies at once; one more is turned away by command() as not
// sent.
constexpr std::size_t kMostPending = 64;

// A string field of an outside payload, cut to a length a page can show;
// "" when it is missing or not a string.
std::string text_field(const json& body, const char* name, std::size_t longest) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) return "";
    std::string text = found->get<std::string>();
    if (text.size() <= longest) return text;
    text.resize(longest);
    // Not inside a UTF-8 character (the JSON writer would refuse it): the
    // last character, when the cut went through it, goes.
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return "";
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    // The lead byte tells how long its character should be. Cut to 32 with a three-byte lead at
    // index 30, 30 + 3 = 33 runs past the end, so the text is shortened to 30 bytes.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (start - 1 + length > text.size()) text.resize(start - 1);
    return text;
}

bool flag_field(const json& body, const char* name) {
    const auto found = body.find(name);
    // Missing, or not a boolean, counts as false.
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

// A whole number of an outside payload within low..high, else fallback.
int int_field(const json& value, int low, int high, int fallback) {
    if (!value.is_number_integer()) return fallback;
    const auto number = value.get<long long>();
    // Out of range gives the fallback, not the nearest bound, so a wrong number is never shown as
    // a plausible one.
    return number < low || number > high ? fallback : static_cast<int>(number);
}

int int_member(const json& body, const char* name, int low, int high, int fallback) {
    const auto found = body.find(name);
    return found == body.end() ? fallback : int_field(*found, low, high, fallback);
}

// "6" -> 6 for keys "0".."last", else -1.
int small_key(const std::string& key, int last) {
    // The two-digit limit also keeps stoi from overflowing. With last 10, "10" gives 10 while "11"
    // and "007" give -1.
    if (key.empty() || key.size() > 2 || key.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int value = std::stoi(key);
    return value <= last ? value : -1;
}

// Servo positions and readings are 16-bit on the wire at most.
constexpr int kLargestValue = 0xFFFF;
constexpr int kLastServo = HALVO_ICS_MAX_ID;
constexpr int kLastAnalog = 10;

}  // namespace

FleetView::FleetView(fleet::ClientSettings settings) : settings_(std::move(settings)) {}

// The client's callback uses this object, so the client is stopped before the members go.
FleetView::~FleetView() { stop(); }

double FleetView::since_start_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
        .count();
}

bool FleetView::start(std::string* error) {
    client_ = std::make_unique<fleet::MqttClient>(
        settings_, [this](const fleet::Message& message) { on_message(message); });
    // The filters are handed over before the client starts. In them + stands for one level, the
    // robot's name, and # for the rest of the topic, the request id.
    for (const char* filter :
         {"halvo/+/status", "halvo/+/servos", "halvo/+/telemetry", "halvo/+/reply/#"})
        client_->subscribe(filter, 1);
    return client_->start(error);
}

void FleetView::stop() {
    if (client_) client_->stop();
}

// The caller must hold the mutex, and keep it while using the pointer. Names come from whoever
// publishes, so the number of robots is capped; past the cap a new name gives null and its message
// is dropped.
FleetView::Robot* FleetView::robot_for(const std::string& name) {
    const auto found = robots_.find(name);
    if (found != robots_.end()) return &found->second;
    if (robots_.size() >= kMostRobots) return nullptr;
    return &robots_[name];
}

void FleetView::on_message(const fleet::Message& message) {
    // halvo/<robot>/<leaf>
    const std::string& topic = message.topic;
    if (topic.rfind("halvo/", 0) != 0) return;
    // "halvo/" is 6 characters, so the name begins at 6: halvo/r1/reply/abc gives the name r1 and
    // the leaf reply/abc.
    const std::size_t slash = topic.find('/', 6);
    if (slash == std::string::npos) return;
    const std::string name = topic.substr(6, slash - 6);
    const std::string leaf = topic.substr(slash + 1);
    // Checked before parsing, so an oversized payload costs no JSON work.
    if (!fleet::valid_name(name) || message.payload.size() > kLargestFact) return;
    if (leaf == "status" && message.payload.empty()) {
        // The retained status cleared: the robot has left the fleet.
        const std::lock_guard<std::mutex> lock(mutex_);
        // Its readings, positions and modes go with it; if it comes back it starts from an empty
        // entry.
        robots_.erase(name);
        return;
    }
    // Parsed before the lock is taken, so a long payload does not hold up the readers. Text that
    // is not JSON comes back discarded, which is not an object either.
    const json body = json::parse(message.payload, nullptr, false);
    if (!body.is_object()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Replies are dealt with before robot_for(), so one never adds a robot to the list.
    if (leaf.rfind("reply/", 0) == 0) {
        const auto pending = pending_.find(leaf.substr(6));
        // Only the robot asked answers: no other may speak for it.
        if (pending == pending_.end() || pending->second.robot != name) return;
        pending->second.reply = body;
        // All waiting commands share this condition variable, so all are woken and each looks for
        // its own reply.
        replied_.notify_all();
        return;
    }
    Robot* robot = robot_for(name);
    if (!robot) return;
    if (leaf == "status") on_status(*robot, body);
    else if (leaf == "servos") on_servos(*robot, body);
    else if (leaf == "telemetry") on_telemetry(*robot, body);
}

void FleetView::on_status(Robot& robot, const json& body) {
    // Replaced as a whole: a field missing from the new status becomes "" or false instead of
    // keeping its old value. Each field gets a fixed type here, which list() and status() count on
    // when they read it.
    robot.status = {{"online", flag_field(body, "online")},
                    {"link", text_field(body, "link", 32)},
                    {"last_error", text_field(body, "last_error", 512)},
                    {"options", text_field(body, "options", 16)},
                    {"playing", flag_field(body, "playing")},
                    {"port", text_field(body, "port", 256)},
                    {"library", text_field(body, "library", 32)}};
}

void FleetView::on_servos(Robot& robot, const json& body) {
    const auto list = body.find("servos");
    if (list == body.end() || !list->is_array()) return;
    // Gathered in a map first, so the list comes out in ID order and a repeated ID keeps its last
    // entry. An entry without a valid ID is skipped, while a missing value is kept as -1.
    std::map<int, ServoView> servos;
    for (const json& item : *list) {
        if (!item.is_object()) continue;
        const int id = int_member(item, "id", 0, kLastServo, -1);
        if (id < 0) continue;
        ServoView servo;
        servo.id = id;
        servo.position = int_member(item, "position", 0, kLargestValue, -1);
        servo.stretch = int_member(item, "stretch", 0, kLargestValue, -1);
        servo.speed = int_member(item, "speed", 0, kLargestValue, -1);
        servo.current = int_member(item, "current", 0, kLargestValue, -1);
        servos[id] = servo;
    }
    robot.servos.clear();
    for (const auto& [id, servo] : servos) robot.servos.push_back(servo);
}

void FleetView::on_telemetry(Robot& robot, const json& body) {
    Reading reading;
    // On the console's clock, as its own readings: robots' clocks differ.
    reading.t_ms = since_start_ms();
    const auto wall = body.find("wall_ms");
    reading.wall_ms = wall != body.end() && wall->is_number() ? wall->get<double>() : 0;
    const auto take = [&body](const char* name, int last, std::vector<std::pair<int, int>>* out) {
        const auto found = body.find(name);
        if (found == body.end() || !found->is_object()) return;
        for (const auto& item : found->items()) {
            const int key = small_key(item.key(), last);
            const int value = int_field(item.value(), 0, kLargestValue, -1);
            // A pair is kept only when both key and value are good: analog {"3": 512, "12": 9}
            // leaves just 3 with 512.
            if (key >= 0 && value >= 0) out->emplace_back(key, value);
        }
    };
    take("analog", kLastAnalog, &reading.analog);
    take("servos", kLastServo, &reading.servos);
    reading.pio = int_member(body, "pio", -1, kLargestValue, -1);
    // Must come before the reading is moved away below. Servos absent from this reading keep the
    // position last heard.
    for (const auto& [id, position] : reading.servos) robot.positions[id] = position;
    // The number is what readings() compares with the caller's last one. The oldest reading is
    // dropped when too many are kept, so a page that asks too seldom finds a gap.
    robot.readings.emplace_back(++robot.last, std::move(reading));
    if (robot.readings.size() > kKeptReadings) robot.readings.pop_front();
}

json FleetView::list() const {
    // The client is asked before the mutex is taken, since its callback takes the same mutex.
    const bool linked = connected();
    const std::string why = client_ && !linked ? client_->last_reason() : "";
    json robots = json::array();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, robot] : robots_) {
        const json& facts = robot.status;
        // An offline robot is shown with link offline, whatever link its last status gave.
        const bool up = facts.value("online", false);
        robots.push_back({{"name", name},
                          {"online", up},
                          {"link", up ? facts.value("link", "") : "offline"},
                          {"last_error", facts.value("last_error", "")},
                          {"playing", facts.value("playing", false)},
                          {"port", facts.value("port", "")}});
    }
    return {{"broker", fleet::printable_url(settings_.url)},
            {"connected", linked},
            {"error", why},
            {"robots", robots}};
}

// There is no client before start(), which counts as not connected.
bool FleetView::connected() const { return client_ && client_->connected(); }

bool FleetView::known(const std::string& robot) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return robots_.count(robot) > 0;
}

bool FleetView::is_online(const std::string& robot) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = robots_.find(robot);
    // An unknown robot is not online. The answer can be out of date as soon as the lock is
    // released, so a command still needs its deadline.
    return found != robots_.end() && found->second.status.value("online", false);
}

std::optional<json> FleetView::status(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = robots_.find(name);
    if (found == robots_.end()) return std::nullopt;
    const Robot& robot = found->second;
    const json& facts = robot.status;
    const bool up = facts.value("online", false);
    json servos = json::array();
    for (const ServoView& servo : robot.servos) {
        // A position from telemetry goes before the one in the servo list. A servo counts as held
        // until note_modes() has marked it free.
        const auto now = robot.positions.find(servo.id);
        const auto mode = robot.free_by_id.find(servo.id);
        const bool free = mode != robot.free_by_id.end() && mode->second;
        servos.push_back({{"id", servo.id},
                          {"position", now != robot.positions.end() ? now->second : servo.position},
                          {"stretch", servo.stretch},
                          {"speed", servo.speed},
                          {"current", servo.current},
                          {"mode", free ? "free" : "held"},
                          {"target", -1}});
    }
    // The target of each servo and the two recording fields are fixed values: nothing heard from
    // the broker fills them.
    return json{{"robot", name},
                {"online", up},
                {"port", facts.value("port", "")},
                {"state", up ? facts.value("link", "") : "offline"},
                {"options", facts.value("options", "")},
                {"last_error", facts.value("last_error", "")},
                {"library", facts.value("library", "")},
                {"servos", servos},
                {"playing", facts.value("playing", false)},
                {"recording", false},
                {"recorded", false}};
}

std::vector<json> FleetView::readings(const std::string& name, std::uint64_t* after) const {
    std::vector<json> out;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = robots_.find(name);
    if (found == robots_.end()) return out;
    // With 8 to 10 kept and *after at 8, this gives 9 and 10, and *after becomes 10. An unknown
    // robot has already returned above, with *after unchanged.
    for (const auto& [number, reading] : found->second.readings)
        if (number > *after) out.push_back(json::parse(reading_json(reading)));
    *after = std::max(*after, found->second.last);
    return out;
}

void FleetView::note_modes(const std::string& name, const std::map<int, bool>& free_by_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = robots_.find(name);
    // The robot may have left the fleet while its command was being answered; it is not added
    // again here.
    if (found == robots_.end()) return;
    // Merged: servos the command did not touch keep their mode.
    for (const auto& [id, free] : free_by_id) found->second.free_by_id[id] = free;
}

FleetView::Answer FleetView::command(const std::string& robot, const std::string& name,
                                     const std::string& request, const std::string& payload,
                                     long expiry_s, std::chrono::milliseconds wait) {
    Answer answer;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Both cases return with sent false and publish nothing. A request id already waiting must
        // not be taken over, or one reply would serve two callers.
        if (pending_.size() >= kMostPending || pending_.count(request)) return answer;
        // Entered before publishing: a reply that came back at once would otherwise find no entry
        // and be dropped by on_message().
        pending_[request] = Pending{robot, std::nullopt};
    }
    // Published without the mutex, so messages can still be taken in meanwhile.
    answer.sent = client_ && client_->publish(fleet::robot_topic(robot, "cmd/" + name), payload, 1,
                                              false, expiry_s);
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a reply that arrived between publishing and this
    // lock is not missed. The wait gives up the mutex while it sleeps, which lets on_message()
    // store the reply.
    if (answer.sent)
        replied_.wait_for(lock, wait,
                          [this, &request] { return pending_[request].reply.has_value(); });
    const auto pending = pending_.find(request);
    if (pending->second.reply) {
        answer.answered = true;
        answer.reply = *pending->second.reply;
    }
    // Removed on every outcome, sent or not: this frees the place, and a reply that comes after
    // the deadline finds no entry and is ignored.
    pending_.erase(pending);
    return answer;
}

}  // namespace console
