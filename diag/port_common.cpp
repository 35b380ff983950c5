// What the port listing does the same way on every platform.
#include <cstring>

#include "halvo4_diag.h"
#include "ostrelio_select.h"
#include "port_list.h"
#include "text.h"

namespace halvo::diag_core {

// The board layer's own rules (ostrelio_select.h): what it opens, what a
// name is.
std::string default_port() {
    // The first call, given no buffer, yields the length; the second fills n + 1 bytes so that a
    // closing zero fits, and the resize cuts that byte off.
    const std::size_t n = oline_chosen(nullptr, 0);
    std::string name(n + 1, '\0');
    (void)oline_chosen(name.data(), name.size());
    name.resize(n);
    return name;
}

bool is_in_process(const std::string& device) {
    const int kind = oline_name_kind(device.c_str());
    return kind == OLINE_KIND_SIM || kind == OLINE_KIND_REPLAY;
}

bool is_network(const std::string& device) {
    const int kind = oline_name_kind(device.c_str());
    return kind == OLINE_KIND_TCP || kind == OLINE_KIND_RFC2217;
}

// On false *out is untouched, and on true only two fields are set, so the caller fills the record
// with blank_port first.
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

// Unknown numbers need -1 because 0 could be a real value. HDIAG_KIND_OTHER also serves as "not
// known yet": describe_com replaces it with the kind of the device's target.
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
