// The probe never opens a port another process holds or the system's
// console, holds the ones it opens for itself alone, and leaves their line
// settings as it found them:
// a port that belongs to some other device is only touched for the length
// of one acknowledge exchange.
#include "probe.h"

#include "holder.h"
#include "library_line.h"
#include "port_list.h"
#include "raw_port.h"
#include "text.h"

namespace halvo::diag_core {
namespace {

void set(hdiag_probe_result* r, hdiag_probe_status status, const std::string& detail) {
    r->status = status;
    copy_text(r->detail, detail);
}

// Opens the port through the library, makes the exchange and closes it.
void exchange_through_library(const std::string& path, int timeout_ms, hdiag_probe_result* r) {
    ICSData link{};
    bool opened = false;
    {
        const PortSelection selection(path);
        opened = ics_init(&link) == 0;
    }
    if (!opened) {
        set(r, HDIAG_PROBE_FAILED, without_newline(link.error));
    } else if (acknowledged(&link, timeout_ms)) {
        r->options = options_word(&link, timeout_ms);
        set(r, HDIAG_PROBE_ANSWERED,
            r->options >= 0
                ? "controller, options word 0x" + hex(static_cast<unsigned>(r->options), 4)
                : "controller (its options word did not come)");
    } else {
        set(r, HDIAG_PROBE_SILENT, "no acknowledge within " + std::to_string(timeout_ms) + " ms");
    }
    ics_close(&link);
}

}  // namespace

hdiag_probe_result probe_port(const std::string& root, const std::string& device, int timeout_ms) {
    hdiag_probe_result r{};
    r.options = -1;
    const bool found = describe_port(root, device, &r.port);
    if (is_console(root, device)) {
        set(&r, HDIAG_PROBE_IN_USE, "the system's console: not probed");
        return r;
    }
    if (!found) {
        set(&r, HDIAG_PROBE_FAILED, "no such device");
        return r;
    }
    if (r.port.kind == HDIAG_KIND_SIMULATED || r.port.kind == HDIAG_KIND_NETWORK) {
        // No device of this machine: only the library can reach it.
        exchange_through_library(device, timeout_ms, &r);
        return r;
    }
    const std::string path = host_path(root, device);
    const std::string holder = holder_of(path);
    if (!holder.empty()) {
        set(&r, HDIAG_PROBE_IN_USE, "held by " + holder);
        return r;
    }
    OpenFailure failure = OpenFailure::kNone;
    std::string message;
    const auto raw = RawPort::open(path, &failure, &message);
    if (!raw) {
        const std::string who = holder_of(path);
        set(&r, failure == OpenFailure::kBusy ? HDIAG_PROBE_IN_USE : HDIAG_PROBE_FAILED,
            failure == OpenFailure::kBusy && !who.empty() ? "held by " + who : message);
        return r;
    }
    raw->let_go();
    exchange_through_library(path, timeout_ms, &r);
    if (!raw->take_back() || !raw->restore())
        copy_text(r.detail, std::string(r.detail) + "; its settings could not be put back");
    return r;
}

}  // namespace halvo::diag_core
