// halvo-bridge's command line.
#ifndef HALVO_FLEET_BRIDGE_OPTIONS_H
#define HALVO_FLEET_BRIDGE_OPTIONS_H

#include <string>

#include "bridge.h"
#include "mqtt_client.h"

namespace fleet {

struct BridgeOptions {
    ClientSettings client;
    BridgeSettings bridge;
    std::string port;  // --port: the device to open ("": OSTRELIO_COM3 as usual)
    bool help = false;
};

const char* bridge_usage();

// false with *error for a command line that is not right (a plain
// connection to a broker off this machine without --insecure included);
// reads the password file.
bool parse_bridge_options(int argc, char** argv, BridgeOptions* out, std::string* error);

}  // namespace fleet

#endif
