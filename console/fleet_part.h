// The fleet's part of halvo-console, when it is started with a broker
// (--broker and its login and TLS options, as halvo-bridge takes them):
// the robots on it under /api/fleet. A build without an MQTT client (the
// Windows one: no libmosquitto there) refuses --broker and says why.
#ifndef HALVO_CONSOLE_FLEET_PART_H
#define HALVO_CONSOLE_FLEET_PART_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_values.h"

namespace console {

class FleetPart {
public:
    using Handler = std::function<ApiReply(const ApiRequest&)>;

    FleetPart();
    ~FleetPart();
    FleetPart(const FleetPart&) = delete;
    FleetPart& operator=(const FleetPart&) = delete;

    // Takes the broker's options out of args (the program's name first);
    // what is left is the console's own. false with *error.
    bool take_options(std::vector<char*>* args, std::string* error);
    // Their lines for --help ("" in a build without them).
    static const char* usage();

    // Connects (in the background) when a broker was named: false with
    // *error for settings that cannot work (plain MQTT off this machine
    // without --insecure, a TLS file that cannot be read, ...).
    bool start(std::string* error);
    void stop();
    // "" without a broker, else what the console prints of it.
    std::string describe() const;
    // /api/fleet's handler; nullptr without a broker.
    Handler handler();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace console

#endif
