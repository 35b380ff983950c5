// The simulated robot as a test's peer on Windows: in-process only, as
// halvo-sim needs a pseudo-terminal.
#include <cstdlib>

#include "peer.h"

namespace e2e {

struct Peer::Pty {};  // never made here

std::vector<Way> ways() { return {Way::InProcess}; }

Peer::Peer(Way way, const std::string& options, const std::string&) {
    if (way != Way::InProcess) {
        problem_ = "halvo-sim serves a pseudo-terminal, which Windows does not have";
        return;
    }
    const std::string port = options.empty() ? "sim" : "sim:" + options;
    ready_ = _putenv_s("OSTRELIO_COM3", port.c_str()) == 0;
    if (!ready_) problem_ = "cannot set OSTRELIO_COM3";
}

Peer::~Peer() = default;

Process* Peer::process() { return nullptr; }

Ser2net* Peer::server() { return nullptr; }

}  // namespace e2e
