/*
 * Implements FleetPart for a build without an MQTT client: --broker is refused with a reason, and
 * the rest does nothing.
 */
#include "fleet_part.h"

namespace console {

struct FleetPart::Impl {};

FleetPart::FleetPart() = default;
FleetPart::~FleetPart() = default;

const char* FleetPart::usage() { return ""; }

bool FleetPart::take_options(std::vector<char*>* args, std::string* error) {
    for (std::size_t i = 1; i < args->size(); ++i) {
        const std::string name = (*args)[i];
        // Matches --broker alone or with =value; a longer name that merely begins with --broker
        // stays for the console.
        if (name == "--broker" || name.rfind("--broker=", 0) == 0) {
            *error = "--broker: this build of halvo-console has no MQTT client (libmosquitto)";
            return false;
        }
    }
    return true;
}

bool FleetPart::start(std::string* /*error*/) { return true; }
void FleetPart::stop() {}
std::string FleetPart::describe() const { return ""; }
FleetPart::Handler FleetPart::handler() { return nullptr; }

}  // namespace console
