// The command-line options that say which broker and how to log in to it,
// the same for halvo-bridge and `halvo fleet`.
#ifndef HALVO_FLEET_BROKER_OPTIONS_H
#define HALVO_FLEET_BROKER_OPTIONS_H

#include <string>

#include "mqtt_client.h"

namespace fleet {

struct BrokerChoice {
    std::string broker;  // --broker URL
    std::string user;    // --user
    std::string password_file;
    std::string cafile;
    std::string capath;
    std::string certfile;
    std::string keyfile;
    bool insecure = false;
};

// The options' lines for a program's --help.
const char* broker_options_help();

// Takes --NAME VALUE when it is one of the broker's options (true), else
// leaves it (false). --insecure takes no value: ask for it with value "".
bool take_broker_option(const std::string& name, const std::string& value, BrokerChoice* choice);

// The client's settings (URL, login, TLS files) from the options, with the
// password read from its file; false with *error when they do not go
// together, or when plain MQTT would go to a broker off this machine
// without --insecure (commands and passwords in the clear).
bool settle_broker(const BrokerChoice& choice, ClientSettings* out, std::string* error);

}  // namespace fleet

#endif
