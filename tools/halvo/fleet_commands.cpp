/*
 * Sends play and stop commands to robots through an MQTT broker, or lists the robots, and turns
 * their answers into lines and an exit status. The command line is checked in full before the
 * client is built. The client then feeds each message to a Listener, which sorts it by topic into
 * statuses and replies under one mutex, and the command waits on that Listener. Each command
 * carries its own request id, and a reply is matched to its robot by that id. One deadline, set
 * after the client starts, covers connecting, collecting statuses and waiting for replies.
 */
#include "fleet_commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broker_options.h"
#include "contract.h"
#include "mqtt_client.h"

namespace halvo_cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct FleetLine {
    std::string action;  // list, play, stop
    int motion = -1;
    std::vector<std::string> robots;
    bool all = false;
    int wait_ms = 3000;
    int expire_ms = 5000;
    fleet::BrokerChoice broker;
    bool help = false;
};

const char kUsage[] =
    "usage: halvo fleet list --broker URL [--wait MS]\n"
    "       halvo fleet play N (--robots A,B,... | --all) --broker URL [--expire MS] [--wait MS]\n"
    "       halvo fleet stop (--robots A,B,... | --all) --broker URL [--wait MS]\n";

void print_help() {
    std::printf(
        "%s\n"
        "The robots on an MQTT broker, each through its halvo-bridge (docs/fleet.md).\n"
        "  list   every robot the broker knows: online or not, its link, its last error\n"
        "  play   plays stored motion N on the robots named, or on every online robot\n"
        "  stop   stops the motion of the robots named, or of every online robot\n"
        "Each robot's answer is printed, in the robots' order: 'NAME: playing motion N',\n"
        "'NAME: stopped', 'NAME: refused (TYPE): MESSAGE', 'NAME: no answer in MS ms' or\n"
        "'NAME: offline, not sent'.\n\n"
        "Options:\n"
        "%s"
        "  --robots A,B,...    the robots by name\n"
        "  --all               every robot whose status says online\n"
        "  --expire MS         a command not begun within MS ms is not begun (default 5000)\n"
        "  --wait MS           how long to wait for the broker and the answers (default 3000)\n"
        "\nExit status: 0 every robot did it, 1 one did not (or the broker was not\n"
        "reached), 2 the command line was refused (nothing was sent).\n",
        kUsage, fleet::broker_options_help());
}

int refuse(const std::string& problem) {
    std::fprintf(stderr, "halvo fleet: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool parse_ms(const std::string& text, int low, int high, int* out) {
    // At most seven digits and nothing else, so std::stoi meets no sign or blank and cannot
    // overflow: the largest input is 9999999. The motion number is parsed here as well, with its
    // own limits.
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool parse_robots(const std::string& text, std::vector<std::string>* out, std::string* problem) {
    std::size_t start = 0;
    // The bound is <= so that a trailing comma counts: in "A," the second pass starts at 2, the
    // text's size, and hands an empty name to valid_name instead of ignoring it.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string name =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!fleet::valid_name(name)) {
            *problem = "--robots: '" + name + "' is not a robot name (1-64 of A-Z a-z 0-9 _ - .)";
            return false;
        }
        // A repeated name is kept once, since each entry gets its own command; "A,B,A" gives A and
        // B. A second --robots option adds to the same list.
        if (std::find(out->begin(), out->end(), name) == out->end()) out->push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The line after "fleet"; false with *problem.
bool parse_line(int argc, char** argv, FleetLine* line, std::string* problem) {
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            line->help = true;
            continue;
        }
        // These two take no value and must be caught before the code below, which would swallow
        // the next word as one.
        if (name == "--all" || name == "--insecure") {
            if (name == "--all") line->all = true;
            else fleet::take_broker_option(name, "", &line->broker);
            continue;
        }
        if (name.rfind("--", 0) != 0) {
            words.push_back(name);
            continue;
        }
        std::string value;
        const std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *problem = name + " needs a value";
            return false;
        }
        if (fleet::take_broker_option(name, value, &line->broker)) continue;
        if (name == "--robots") {
            if (!parse_robots(value, &line->robots, problem)) return false;
        } else if (name == "--wait") {
            if (!parse_ms(value, 1, 600000, &line->wait_ms)) {
                *problem = "--wait " + value + ": not 1-600000 ms";
                return false;
            }
        } else if (name == "--expire") {
            if (!parse_ms(value, 1, 600000, &line->expire_ms)) {
                *problem = "--expire " + value + ": not 1-600000 ms";
                return false;
            }
        } else {
            *problem = "unknown option '" + name + "'";
            return false;
        }
    }
    if (line->help) return true;
    if (words.empty()) {
        *problem = "no fleet command given (list, play or stop)";
        return false;
    }
    line->action = words[0];
    if (line->action != "list" && line->action != "play" && line->action != "stop") {
        *problem = "unknown fleet command '" + line->action + "'";
        return false;
    }
    const std::size_t takes = line->action == "play" ? 2 : 1;
    if (words.size() < takes) {
        *problem = "play needs a motion number N";
        return false;
    }
    if (words.size() > takes) {
        *problem = "unexpected argument '" + words[takes] + "'";
        return false;
    }
    if (line->action == "play" && !parse_ms(words[1], 0, fleet::kLastMotion, &line->motion)) {
        *problem = "motion '" + words[1] + "' is not 0-" + std::to_string(fleet::kLastMotion);
        return false;
    }
    // True when both ways of naming robots were used or neither was: with --all and a list it is
    // true == true, with nothing false == false. The message then tells the two cases apart by
    // all.
    if (line->action != "list" && line->all == !line->robots.empty()) {
        *problem =
            line->all ? "--robots and --all both given" : "name the robots (--robots A,B) or --all";
        return false;
    }
    if (line->action == "list" && (line->all || !line->robots.empty())) {
        *problem = "list takes no --robots or --all";
        return false;
    }
    return true;
}

// The expiry is sent as a point in time, so it needs the system clock; steady_clock counts from an
// origin that means nothing on another machine.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Request ids of this run: random, so two runs never share one.
std::string id_prefix() {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                           static_cast<std::uint64_t>(getpid()));
    char text[32];
    std::snprintf(text, sizeof text, "fleet-%016llx", static_cast<unsigned long long>(random()));
    return text;
}

// What the broker tells: the robots' statuses and the answers to this run.
class Listener {
public:
    // Splits halvo/ROBOT/LEAF, where 6 is the length of "halvo/". For "halvo/r1/reply/x-0" the
    // next slash is at 8, so the robot is r1, the leaf is "reply/x-0" and the reply is stored
    // under "x-0". Topics of another shape are dropped.
    void take(const fleet::Message& message) {
        const std::string& topic = message.topic;
        if (topic.rfind("halvo/", 0) != 0) return;
        const std::size_t slash = topic.find('/', 6);
        if (slash == std::string::npos) return;
        const std::string robot = topic.substr(6, slash - 6);
        const std::string leaf = topic.substr(slash + 1);
        // The false makes a bad payload come back as discarded instead of throwing. Non-objects
        // are dropped too, because value(), which the readers below call on these bodies, throws
        // on them.
        json body = json::parse(message.payload, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (leaf == "status") {
                statuses_[robot] = body;
                last_status_ = Clock::now();
            } else if (leaf.rfind("reply/", 0) == 0) {
                replies_[leaf.substr(6)] = body;
            }
        }
        changed_.notify_all();
    }

    // Waits until no status has come for quiet (the retained ones come
    // at once), at most until deadline.
    std::map<std::string, json> statuses(std::chrono::milliseconds quiet,
                                         Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Restarts the quiet period at the call, so time spent connecting does not count as
        // silence. If the last status comes 40 ms in and quiet is 150 ms, the wait ends at about
        // 190 ms; with no status at all it ends at about 150 ms. Silence sends no notification,
        // hence the short timed waits.
        last_status_ = Clock::now();
        while (Clock::now() < deadline && Clock::now() - last_status_ < quiet)
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        return statuses_;
    }

    // Waits for the answers to ids, at most until deadline; those that came.
    std::map<std::string, json> replies(const std::set<std::string>& ids,
                                        Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            // Looks up all ids again after each wake-up, since a notification may be for a status
            // or another run's reply. With no ids the sizes match at once and nothing is waited
            // for.
            std::map<std::string, json> seen;
            for (const std::string& id : ids) {
                const auto found = replies_.find(id);
                if (found != replies_.end()) seen.insert(*found);
            }
            if (seen.size() == ids.size() || Clock::now() >= deadline) return seen;
            changed_.wait_until(lock, deadline);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, json> statuses_;
    std::map<std::string, json> replies_;
    Clock::time_point last_status_ = Clock::now();
};

std::string text_or(const json& body, const char* name, const char* fallback) {
    // A field that is missing, null or of another type gives the fallback, where value() would
    // throw on a wrong type. On a non-object find() finds nothing, so body need not be an object.
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : fallback;
}

int list_robots(const std::map<std::string, json>& statuses) {
    // No robots is a valid answer for list, so the status is 0; command_robots returns 1 for the
    // same case under --all.
    if (statuses.empty()) {
        std::printf("no robots on the broker\n");
        return 0;
    }
    std::printf("%-16s %-8s %-10s %s\n", "ROBOT", "STATE", "LINK", "LAST ERROR");
    for (const auto& [robot, status] : statuses) {
        const bool online = status.value("online", false);
        char line[256];
        std::snprintf(line, sizeof line, "%-16s %-8s %-10s", robot.c_str(),
                      online ? "online" : "offline", text_or(status, "link", "?").c_str());
        std::string shown = line;
        const std::string error = text_or(status, "last_error", "");
        // The link column is padded to ten places; with no error to follow, the padding is cut
        // off. The error is added outside the 256-byte buffer, so that size does not limit it.
        if (error.empty()) shown.erase(shown.find_last_not_of(' ') + 1);
        else shown += " " + error;
        std::printf("%s\n", shown.c_str());
    }
    return 0;
}

std::string describe(const std::string& action, int motion, const json& reply) {
    // A reply without ok counts as refused, and one without an error object still prints, with "?"
    // as its type.
    if (reply.value("ok", false))
        return action == "play" ? "playing motion " + std::to_string(motion) : "stopped";
    const json error = reply.value("error", json::object());
    return "refused (" + text_or(error, "type", "?") + "): " + text_or(error, "message", "");
}

int command_robots(const FleetLine& line, fleet::MqttClient& client, Listener& listener,
                   const std::map<std::string, json>& statuses, Clock::time_point deadline) {
    std::vector<std::string> robots = line.robots;
    int failed = 0;
    std::map<std::string, std::string> said;  // what each robot did, in their order
    if (line.all) {
        for (const auto& [robot, status] : statuses) {
            if (status.value("online", false)) robots.push_back(robot);
            else {
                // Offline robots get no command but count as failures, so one of them is enough
                // for status 1. If all are offline, robots stays empty, no reply is waited for and
                // only these lines are printed.
                said[robot] = "offline, not sent";
                ++failed;
            }
        }
        if (robots.empty() && statuses.empty()) {
            std::printf("no robots on the broker\n");
            return 1;
        }
    }
    const std::string prefix = id_prefix();
    std::map<std::string, std::string> robot_of;  // request id -> robot
    std::set<std::string> ids;
    const double expires = wall_ms() + line.expire_ms;
    // Whole seconds, rounded up so that this lifetime is not shorter than the one in the body:
    // 5000 ms gives 5, 5001 gives 6, and 1 gives 1 rather than 0.
    const long expiry_s = (line.expire_ms + 999) / 1000;
    for (std::size_t i = 0; i < robots.size(); ++i) {
        const std::string id = prefix + "-" + std::to_string(i);
        json body = {{"request", id}, {"expires", expires}};
        if (line.action == "play") body["motion"] = line.motion;
        if (!client.publish(fleet::robot_topic(robots[i], "cmd/" + line.action), body.dump(), 1,
                            false, expiry_s)) {
            // The id of an unsent command stays out of ids, so the wait below is not held up by a
            // reply that cannot come.
            said[robots[i]] = "not sent: the broker connection failed";
            ++failed;
            continue;
        }
        robot_of[id] = robots[i];
        ids.insert(id);
    }
    const std::map<std::string, json> replies = listener.replies(ids, deadline);
    for (const std::string& id : ids) {
        const auto reply = replies.find(id);
        if (reply == replies.end()) {
            // wait_ms is the whole allowance; the wait for this reply was shorter by whatever
            // connecting and collecting statuses took.
            said[robot_of[id]] = "no answer in " + std::to_string(line.wait_ms) + " ms";
            ++failed;
            continue;
        }
        if (!reply->second.value("ok", false)) ++failed;
        said[robot_of[id]] = describe(line.action, line.motion, reply->second);
    }
    for (const auto& [robot, what] : said) std::printf("%s: %s\n", robot.c_str(), what.c_str());
    return failed ? 1 : 0;
}

}  // namespace

int run_fleet_command(int argc, char** argv) {
    // Only the first word is looked at, so an option placed before "fleet" makes this return -1
    // and leaves the line to the caller.
    if (argc < 2 || std::string(argv[1]) != "fleet") return -1;
    FleetLine line;
    std::string problem;
    if (!parse_line(argc, argv, &line, &problem)) return refuse(problem);
    if (line.help) {
        print_help();
        return 0;
    }
    fleet::ClientSettings settings;
    if (!fleet::settle_broker(line.broker, &settings, &problem)) return refuse(problem);
    settings.client_id = id_prefix();
    // Declared before the client, whose callback refers to it, so that it is destroyed after the
    // client.
    Listener listener;
    fleet::MqttClient client(
        settings, [&listener](const fleet::Message& message) { listener.take(message); });
    // Statuses first: --all needs them, and a named robot that is offline is said so.
    client.subscribe("halvo/+/status", 1);
    // The pattern also matches replies to other runs; Listener::replies picks out this run's by
    // id. It is subscribed before any command goes out, so that an early answer is not missed.
    client.subscribe("halvo/+/reply/#", 1);
    std::string error;
    if (!client.start(&error)) {
        std::fprintf(stderr, "halvo fleet: %s\n", error.c_str());
        return 1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(line.wait_ms);
    if (!client.wait_ready(std::chrono::milliseconds(line.wait_ms))) {
        const std::string reason = client.last_reason();
        std::fprintf(stderr, "halvo fleet: no connection to %s within %d ms%s%s\n",
                     fleet::printable_url(settings.url).c_str(), line.wait_ms,
                     reason.empty() ? "" : ": ", reason.c_str());
        client.stop();
        return 1;
    }
    // With --robots no status is waited for and the map stays empty, so such a robot is judged by
    // its reply alone.
    const bool needs_statuses = line.action == "list" || line.all;
    const std::map<std::string, json> statuses =
        needs_statuses ? listener.statuses(std::chrono::milliseconds(150), deadline)
                       : std::map<std::string, json>();
    const int status = line.action == "list"
                           ? list_robots(statuses)
                           : command_robots(line, client, listener, statuses, deadline);
    client.stop();
    return status;
}

void print_fleet_summary() {
    std::printf(
        "\nThe fleet, through an MQTT broker (see 'halvo fleet --help'):\n"
        "  fleet list --broker URL        the robots, online or not, and their last errors\n"
        "  fleet play N --robots A,B|--all --broker URL\n"
        "                                 plays stored motion N on those robots\n"
        "  fleet stop --robots A,B|--all --broker URL\n"
        "                                 stops their motions\n");
}

}  // namespace halvo_cli
