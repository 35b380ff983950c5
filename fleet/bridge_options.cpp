#include "bridge_options.h"

#include <fstream>
#include <sstream>

#include "contract.h"

namespace fleet {
namespace {

bool parse_int(const std::string& text, int low, int high, int* out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool parse_ports(const std::string& text, std::vector<int>* out) {
    std::vector<int> ports;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        int port = 0;
        if (!parse_int(part, 0, 10, &port)) return false;
        ports.push_back(port);
    }
    if (!text.empty() && text.back() == ',') return false;
    *out = ports;
    return true;
}

bool read_password(const std::string& path, std::string* password, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the password file " + path;
        return false;
    }
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    if (password->empty()) {
        *error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}

}  // namespace

const char* bridge_usage() {
    return "usage: halvo-bridge --broker URL --robot NAME [options]\n"
           "Puts one robot on an MQTT broker: its status, servos and live readings published\n"
           "under halvo/NAME/, its commands taken from halvo/NAME/cmd/... (docs/fleet.md).\n"
           "  --broker URL        mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://... (TLS)\n"
           "  --robot NAME        the robot's name: 1-64 of A-Z a-z 0-9 _ - .\n"
           "  --port DEVICE       the robot's line (default: $OSTRELIO_COM3, else the board\n"
           "                      layer's default); sim for the simulated robot\n"
           "  --user NAME         the broker's user (instead of the URL's)\n"
           "  --password-file F   the user's password, the first line of F\n"
           "  --cafile FILE       the CA of the broker's certificate (mqtts://; default the\n"
           "                      system's, /etc/ssl/certs)\n"
           "  --capath DIR        a folder of CA certificates instead\n"
           "  --cert FILE --key FILE  this robot's client certificate and its key\n"
           "  --insecure          allow plain mqtt:// to a broker off this machine\n"
           "  --telemetry HZ      live readings a second, 0-50 (default 10; 0: none)\n"
           "  --analog PORTS      the analog inputs each reading takes, 0-10 (default 1)\n"
           "  --on-broker-loss hold|continue\n"
           "                      when the broker goes away: end a motion where it is and\n"
           "                      cancel what waits (hold, the default), or let it run on\n"
           "  --help              this text\n";
}

bool parse_bridge_options(int argc, char** argv, BridgeOptions* out, std::string* error) {
    BridgeOptions options;
    std::string broker;
    std::string user;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--insecure") {
            options.insecure = true;
            continue;
        }
        std::string value;
        const std::size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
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
        if (name == "--broker") broker = value;
        else if (name == "--robot") options.bridge.robot = value;
        else if (name == "--port") options.port = value;
        else if (name == "--user") user = value;
        else if (name == "--password-file") options.password_file = value;
        else if (name == "--cafile") options.client.cafile = value;
        else if (name == "--capath") options.client.capath = value;
        else if (name == "--cert") options.client.certfile = value;
        else if (name == "--key") options.client.keyfile = value;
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
    if (broker.empty()) {
        *error = "--broker URL is missing";
        return false;
    }
    if (!parse_broker_url(broker, &options.client.url, error)) return false;
    if (options.bridge.robot.empty()) {
        *error = "--robot NAME is missing";
        return false;
    }
    if (!valid_name(options.bridge.robot)) {
        *error = "robot name '" + options.bridge.robot +
                 "' is not 1-64 of A-Z a-z 0-9 _ - . (it is one topic level)";
        return false;
    }
    if (options.client.certfile.empty() != options.client.keyfile.empty()) {
        *error = "--cert and --key go together";
        return false;
    }
    if (!options.client.certfile.empty() && !options.client.url.tls) {
        *error = "a client certificate needs an mqtts:// broker";
        return false;
    }
    if (!user.empty()) options.client.url.user = user;
    if (!options.password_file.empty()) {
        if (options.client.url.user.empty()) {
            *error = "--password-file needs a user (--user or the URL's)";
            return false;
        }
        if (!read_password(options.password_file, &options.client.url.password, error))
            return false;
    }
    options.client.client_id = "halvo-bridge-" + options.bridge.robot;
    *out = options;
    return true;
}

std::string refuse_plain_broker(const BridgeOptions& options) {
    const BrokerUrl& url = options.client.url;
    if (url.tls || options.insecure || is_loopback_host(url.host)) return "";
    return "the broker " + printable_url(url) +
           " is not on this machine and the connection would not be encrypted (commands and "
           "passwords in the clear): use mqtts://, or --insecure to allow it";
}

}  // namespace fleet
