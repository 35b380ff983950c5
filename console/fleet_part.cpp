/*
 * Ties the broker's command-line options to the view and the API that use them. take_options()
 * collects the choice, start() settles it and builds the view and then the API on it, and only
 * after that does handler() have anything to give. With no broker option given, start() succeeds
 * without building either.
 */
#include "fleet_part.h"

#include <unistd.h>

#include "broker_options.h"
#include "fleet_api.h"
#include "fleet_view.h"

namespace console {

// The API holds a reference to the view. Members are destroyed in reverse order, so the API goes
// first; keep it declared after the view.
struct FleetPart::Impl {
    fleet::BrokerChoice choice;
    fleet::ClientSettings settings;
    std::unique_ptr<FleetView> view;
    std::unique_ptr<FleetApi> api;
};

FleetPart::FleetPart() : impl_(std::make_unique<Impl>()) {}
FleetPart::~FleetPart() { stop(); }

const char* FleetPart::usage() {
    // Static, so the pointer returned stays valid after the call.
    static const std::string text =
        std::string(
            "The fleet on an MQTT broker (docs/fleet.md), beside the robot on the line:\n") +
        fleet::broker_options_help();
    return text.c_str();
}

bool FleetPart::take_options(std::vector<char*>* args, std::string* error) {
    std::vector<char*> rest;
    for (std::size_t i = 0; i < args->size(); ++i) {
        std::string name = (*args)[i];
        fleet::BrokerChoice probe;
        // The probe is a throwaway: it shows whether the name is a broker option without touching
        // the real choice. Index 0 is the program's name and is kept as it is.
        if (i == 0 || !fleet::take_broker_option(name.substr(0, name.find('=')), "", &probe)) {
            rest.push_back((*args)[i]);
            continue;
        }
        std::string value;
        const std::size_t equals = name.find('=');
        // Takes no value, so the next argument must not be consumed.
        if (name == "--insecure") {
        } else if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < args->size()) {
            value = (*args)[++i];
        } else {
            *error = name + " needs a value";
            return false;
        }
        fleet::take_broker_option(name, value, &impl_->choice);
    }
    *args = rest;
    return true;
}

bool FleetPart::start(std::string* error) {
    const fleet::BrokerChoice& choice = impl_->choice;
    // An option such as --user given alone counts too, so that settle_broker() judges it instead
    // of it being passed over.
    const bool named = !choice.broker.empty() || !choice.user.empty() ||
                       !choice.password_file.empty() || !choice.cafile.empty() ||
                       !choice.capath.empty() || !choice.certfile.empty() || choice.insecure;
    if (!named) return true;
    if (!fleet::settle_broker(choice, &impl_->settings, error)) return false;
    // An MQTT broker drops a client when another connects with the same id; the process id keeps
    // two consoles on one machine apart.
    impl_->settings.client_id = "halvo-console-" + std::to_string(::getpid());
    impl_->view = std::make_unique<FleetView>(impl_->settings);
    if (!impl_->view->start(error)) {
        // Without a view, describe() stays empty and handler() null after a failed start.
        impl_->view.reset();
        return false;
    }
    impl_->api = std::make_unique<FleetApi>(*impl_->view);
    return true;
}

void FleetPart::stop() {
    // The view is stopped but not destroyed, so handlers already given out still have something to
    // call.
    if (impl_->view) impl_->view->stop();
}

std::string FleetPart::describe() const {
    return impl_->view ? "the fleet on " + fleet::printable_url(impl_->settings.url) : "";
}

FleetPart::Handler FleetPart::handler() {
    if (!impl_->api) return nullptr;
    // The handler keeps a plain pointer, so it must not be called once this FleetPart is gone.
    FleetApi* api = impl_->api.get();
    return [api](const ApiRequest& request) { return api->handle(request); };
}

}  // namespace console
