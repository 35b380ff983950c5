// The backend a parsed name asks for.
#include "backends/backend.h"
#include "port/line_name.h"

namespace ostrelio {

std::unique_ptr<Backend> open_named(const LineName& name) {
    switch (name.form) {
        case NameForm::sim: return open_sim(name.rest);
        case NameForm::replay: return open_replay(name.rest);
        case NameForm::tcp:
        // The network opener takes the whole LineName, so the form still tells tcp from rfc2217.
        case NameForm::rfc2217: return open_network(name);
        case NameForm::device:
        case NameForm::none: break;
    }
    // Reached by device and none, with the full text instead of rest.
    return open_serial(name.text);
}

}  // namespace ostrelio
