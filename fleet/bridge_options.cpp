/*
 * Turns the bridge's command line into BridgeOptions, or into one error message. Arguments are
 * read left to right into local copies; broker options are gathered in a BrokerChoice and settled
 * after the loop, once all of them are known. The caller's struct is written only on success, so
 * after a false return it is unchanged and error says why.
 */
#include "bridge_options.h"

#include <sstream>

#include "broker_options.h"
#include "contract.h"

namespace fleet {
namespace {

// Takes plain digits only, so signs, spaces and an empty text are refused, while 007 reads as 7.
// At most six characters means at most 999999, which std::stoi can convert without throwing. out
// is set only on success.
bool parse_int(const std::string& text, int low, int high, int* out) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

// Keeps the order and any repeats: 3,1,1 gives three entries. An empty text gives an empty list,
// which replaces the default port 1.
bool parse_ports(const std::string& text, std::vector<int>* out) {
    std::vector<int> ports;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        int port = 0;
        if (!parse_int(part, 0, 10, &port)) return false;
        ports.push_back(port);
    }
    // getline yields no empty part after a final comma, so 1, would pass as 1 without this check.
    // In 1,,3 the empty middle part already fails in parse_int.
    if (!text.empty() && text.back() == ',') return false;
    *out = ports;
    return true;
}

}  // namespace

const char* bridge_usage() {
    // Built once and kept for the life of the program, so the returned pointer stays valid.
    static const std::string text =
        std::string(
            "usage: halvo-bridge --broker URL --robot NAME [options]\n"
            "Puts one robot on an MQTT broker: its status, servos and live readings\n"
            "published under halvo/NAME/, its commands taken from halvo/NAME/cmd/...\n"
            "(docs/fleet.md).\n") +
        broker_options_help() +
        "  --robot NAME        the robot's name: 1-64 of A-Z a-z 0-9 _ - .\n"
        "  --port DEVICE       the robot's line (default: $OSTRELIO_COM3, else the board\n"
        "                      layer's default); sim for the simulated robot\n"
        "  --telemetry HZ      live readings a second, 0-50 (default 10; 0: none)\n"
        "  --analog PORTS      the analog inputs each reading takes, 0-10 (default 1)\n"
        "  --on-broker-loss hold|continue\n"
        "                      when the broker goes away: end a motion where it is and\n"
        "                      cancel what waits (hold, the default), or let it run on\n"
        "  --help              this text\n";
    return text.c_str();
}

bool parse_bridge_options(int argc, char** argv, BridgeOptions* out, std::string* error) {
    BridgeOptions options;
    BrokerChoice choice;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a bad argument later on the line is still an error.
            // Help only waives the checks after the loop, such as the missing robot name.
            options.help = true;
            continue;
        }
        if (name == "--insecure") {
            take_broker_option(name, "", &choice);
            continue;
        }
        std::string value;
        const std::size_t equals = name.find('=');
        // Splits at the first equals sign: --robot=a=b gives the value a=b. Without one, the next
        // argument is the value whatever it looks like, even if it starts with dashes.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (name.rfind("--", 0) == 0) {
            if (i + 1 == argc) {
                *error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        } else {
            *error = "unexpected argument '" + name + "' (try --help)";
            return false;
        }
        // Broker options are tried first; a true return means the option was taken there and the
        // names below are not compared.
        if (take_broker_option(name, value, &choice)) continue;
        if (name == "--robot") options.bridge.robot = value;
        else if (name == "--port") options.port = value;
        else if (name == "--telemetry") {
            if (!parse_int(value, 0, 50, &options.bridge.telemetry_hz)) {
                *error = "--telemetry " + value + ": not a rate of 0-50 a second";
                return false;
            }
        } else if (name == "--analog") {
            if (!parse_ports(value, &options.bridge.analog)) {
                *error = "--analog " + value + ": not a list of analog ports 0-10";
                return false;
            }
        } else if (name == "--on-broker-loss") {
            if (value == "hold") options.bridge.on_broker_loss = OnBrokerLoss::hold;
            else if (value == "continue") options.bridge.on_broker_loss = OnBrokerLoss::keep_going;
            else {
                *error = "--on-broker-loss " + value + ": not hold or continue";
                return false;
            }
        } else {
            *error = "unknown option '" + name + "' (try --help)";
            return false;
        }
    }
    if (options.help) {
        *out = options;
        return true;
    }
    if (options.bridge.robot.empty()) {
        *error = "--robot NAME is missing";
        return false;
    }
    // The name is checked before it goes into the client id, and later into every topic of the
    // bridge.
    if (!valid_name(options.bridge.robot)) {
        *error = "robot name '" + options.bridge.robot +
                 "' is not 1-64 of A-Z a-z 0-9 _ - . (it is one topic level)";
        return false;
    }
    if (!settle_broker(choice, &options.client, error)) return false;
    // Set after settle_broker has filled the client options. MQTT allows one connection per client
    // id, so a second bridge for the same robot on one broker makes the broker drop the first.
    options.client.client_id = "halvo-bridge-" + options.bridge.robot;
    *out = options;
    return true;
}

}  // namespace fleet
