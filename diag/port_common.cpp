// What the port listing does the same way on every platform.
#include <cstdlib>
#include <cstring>

#include "backends/net_address.h"
#include "halvo4_diag.h"
#include "port_list.h"
#include "text.h"

namespace halvo::diag_core {

std::string default_port() {
    const char* env = std::getenv("OSTRELIO_COM3");
    if (env && *env) return env;
#ifdef _WIN32
    return "COM3";
#else
    return "/dev/ttyS2";  // the board layer's default: Linux's third serial port
#endif
}

bool is_in_process(const std::string& device) {
    return device == "sim" || device.rfind("sim:", 0) == 0 || device.rfind("replay:", 0) == 0;
}

// The board layer's own rule, compiled in from its source (diag/CMakeLists.txt).
bool is_network(const std::string& device) { return ostrelio::is_network_port(device); }

bool describe_library_port(const std::string& device, hdiag_port* out) {
    if (is_in_process(device)) {
        out->kind = HDIAG_KIND_SIMULATED;
        copy_text(out->description, "the simulated robot inside this process");
        return true;
    }
    if (is_network(device)) {
        out->kind = HDIAG_KIND_NETWORK;
        copy_text(out->description, "a serial line served over the network");
        return true;
    }
    return false;
}

hdiag_port blank_port(const std::string& device) {
    hdiag_port port{};
    copy_text(port.device, device);
    port.kind = HDIAG_KIND_OTHER;
    port.usb_vendor = -1;
    port.usb_product = -1;
    port.latency_timer_ms = -1;
    return port;
}

}  // namespace halvo::diag_core
