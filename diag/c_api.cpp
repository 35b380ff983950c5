// The C calls: argument checks, then the C++ services; nothing escapes as
// an exception.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "doctor.h"
#include "halvo4_diag.h"
#include "ostrelio_line.h"
#include "port_list.h"
#include "probe.h"
#include "text.h"

namespace {

// Lets a C caller pass null for a text it does not give; building a std::string from null is
// undefined.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// The probe and the doctor open COM3 themselves and close it after, which
// would close it under a link of this process: they refuse while one is
// open.
constexpr char kLineOpen[] =
    "COM3 is open in this program: the diagnostics open the port themselves and would close "
    "it under its links; close them first";

// The size is filled in before the call, which receives the struct by pointer. Only an answer of
// exactly 1 counts as open; any other value lets the diagnostics go ahead.
bool line_open_here() {
    OlineInfo info{};
    info.size = sizeof info;
    return oline_info(&info) == 1;
}

}  // namespace

extern "C" {

// Returns how many ports there are, not how many were copied: with 5 ports and room for 3 it fills
// 3 and returns 5, so a caller can tell that the list was cut. A capacity of 0 with a null out is
// allowed and just counts. -1 means failure, with the reason in error if a buffer was given.
int hdiag_list_ports(const char* root, hdiag_port* out, int capacity, char* error,
                     size_t error_size) {
    // Emptied first, so that after a success the caller does not read an old message.
    if (error && error_size > 0) error[0] = '\0';
    if (capacity < 0 || (capacity > 0 && !out)) {
        if (error)
            halvo::diag_core::copy_text(error, error_size, "hdiag_list_ports: no room given");
        return -1;
    }
    try {
        const auto ports = halvo::diag_core::list_ports(text_or_empty(root));
        const std::size_t n = std::min(ports.size(), static_cast<std::size_t>(capacity));
        std::copy(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(n), out);
        return static_cast<int>(ports.size());
    } catch (const std::exception& e) {
        if (error) halvo::diag_core::copy_text(error, error_size, e.what());
        return -1;
    }
}

// Bad arguments return -1 and leave out untouched. If the lookup throws, out is set to a blank
// entry for the device, so the caller is not left with a half-filled one.
int hdiag_describe_port(const char* root, const char* device, hdiag_port* out) {
    if (!device || !*device || !out) return -1;
    try {
        return halvo::diag_core::describe_port(text_or_empty(root), device, out) ? 0 : -1;
    } catch (const std::exception&) {
        *out = halvo::diag_core::blank_port(device);
        return -1;
    }
}

void hdiag_default_port(char* out, size_t size) {
    // The name to open, not to show: as the board layer will read it.
    if (out) halvo::diag_core::copy_name(out, size, halvo::diag_core::default_port());
}

// A probe that throws still returns 0: the call did its work, and the failure is told by the
// status and the detail. -1 means that no probe was tried, either for bad arguments, which leave
// out untouched, or because the line is open, which fills it in.
int hdiag_probe_port(const char* root, const char* device, int timeout_ms,
                     hdiag_probe_result* out) {
    if (!device || !*device || !out || timeout_ms < 1 || timeout_ms > 1000) return -1;
    if (line_open_here()) {
        *out = hdiag_probe_result{};
        // The result is cleared first and then given the port's name, so the caller can show which
        // port was refused. The options are set to -1 because clearing would leave 0.
        out->port = halvo::diag_core::blank_port(device);
        out->status = HDIAG_PROBE_FAILED;
        out->options = -1;
        halvo::diag_core::copy_text(out->detail, kLineOpen);
        return -1;
    }
    try {
        *out = halvo::diag_core::probe_port(text_or_empty(root), device, timeout_ms);
        return 0;
    } catch (const std::exception& e) {
        *out = hdiag_probe_result{};
        out->port = halvo::diag_core::blank_port(device);
        out->status = HDIAG_PROBE_FAILED;
        out->options = -1;
        halvo::diag_core::copy_text(out->detail, e.what());
        return 0;
    }
}

// Returns the number of ports chosen, which may be more than capacity. Unlike the single probe, an
// exception here fails the whole call with -1, and results already written stay in out.
int hdiag_probe_ports(const char* root, const char* const* extra, int extra_count, int timeout_ms,
                      hdiag_probe_result* out, int capacity, char* error, size_t error_size) {
    if (error && error_size > 0) error[0] = '\0';
    // Gives every refusal the same form, a message if there is a buffer and then -1, so each check
    // can return it directly.
    const auto refuse = [&](const char* why) {
        if (error) halvo::diag_core::copy_text(error, error_size, why);
        return -1;
    };
    if (capacity < 0 || (capacity > 0 && !out) || extra_count < 0 || (extra_count > 0 && !extra))
        return refuse("hdiag_probe_ports: bad arguments");
    if (timeout_ms < 1 || timeout_ms > 1000)
        return refuse("hdiag_probe_ports: the timeout must be 1-1000 ms");
    if (line_open_here()) return refuse(kLineOpen);
    try {
        // The ports named, else the USB adapters: a UART or a Bluetooth
        // link is as likely another device (a modem, a console, a GPS) that
        // bytes of ours would disturb.
        std::vector<std::string> devices;
        for (int i = 0; i < extra_count; ++i) {
            if (!extra[i] || !*extra[i]) return refuse("hdiag_probe_ports: an empty port name");
            // Compared by content, so a port named twice is opened once: "a", "b", "a" gives two
            // devices. The order in which they were first named is kept.
            if (std::find(devices.begin(), devices.end(), extra[i]) == devices.end())
                devices.emplace_back(extra[i]);
        }
        // Named ports replace the search and are not added to it; a named port is probed whatever
        // its kind.
        if (extra_count == 0) {
            for (const hdiag_port& p : halvo::diag_core::list_ports(text_or_empty(root)))
                if (p.kind == HDIAG_KIND_USB) devices.emplace_back(p.device);
        }
        // Only ports with room for a result are opened. With 3 devices and a capacity of 2, two
        // are probed and 3 is returned; with a capacity of 0 none is touched.
        for (std::size_t i = 0; i < devices.size() && i < static_cast<std::size_t>(capacity); ++i)
            out[i] = halvo::diag_core::probe_port(text_or_empty(root), devices[i], timeout_ms);
        return static_cast<int>(devices.size());
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
}

// Returns 0 for a usable port, 1 for one that is not, and -1 when no examination was made. A null
// or empty device means the default port.
int hdiag_doctor(const char* root, const char* device, hdiag_report* out) {
    if (!out) return -1;
    const std::string name = device && *device ? device : halvo::diag_core::default_port();
    if (line_open_here()) {
        *out = hdiag_report{};
        out->port = halvo::diag_core::blank_port(name);
        out->options = -1;
        out->servo_count = -1;
        // The refusal is written as a report with one failed check, so a caller that prints the
        // checks shows the reason without a special case.
        out->check_count = 1;
        halvo::diag_core::copy_text(out->checks[0].name, "doctor");
        out->checks[0].verdict = HDIAG_FAIL;
        halvo::diag_core::copy_text(out->checks[0].detail, kLineOpen);
        return -1;
    }
    try {
        halvo::diag_core::run_doctor(text_or_empty(root), name, out);
    } catch (const std::exception& e) {
        out->usable = 0;
        // The exception becomes one more failed check after those already made, which are kept.
        // When the table is full, only usable tells of the failure.
        if (out->check_count < HDIAG_MAX_CHECKS) {
            hdiag_check& c = out->checks[out->check_count++];
            halvo::diag_core::copy_text(c.name, "doctor");
            c.verdict = HDIAG_FAIL;
            halvo::diag_core::copy_text(c.detail, e.what());
        }
    }
    return out->usable ? 0 : 1;
}

// The names are string literals: they last as long as the program and must not be freed. A number
// not listed gets "other" and not null, so the result can be printed as it is.
const char* hdiag_kind_name(int32_t kind) {
    switch (kind) {
        case HDIAG_KIND_USB: return "usb";
        case HDIAG_KIND_UART: return "uart";
        case HDIAG_KIND_BLUETOOTH: return "bluetooth";
        case HDIAG_KIND_PTY: return "pty";
        case HDIAG_KIND_SIMULATED: return "sim";
        case HDIAG_KIND_NETWORK: return "network";
        default: return "other";
    }
}

const char* hdiag_probe_status_name(int32_t status) {
    switch (status) {
        case HDIAG_PROBE_ANSWERED: return "answered";
        case HDIAG_PROBE_SILENT: return "silent";
        case HDIAG_PROBE_IN_USE: return "in use";
        // HDIAG_PROBE_FAILED and any unlisted number both end up here.
        default: return "failed";
    }
}

const char* hdiag_verdict_name(int32_t verdict) {
    switch (verdict) {
        case HDIAG_PASS: return "ok";
        case HDIAG_WARN: return "warn";
        case HDIAG_FAIL: return "FAIL";
        // Any verdict other than pass, warn or fail is shown as a check that was skipped.
        default: return "skip";
    }
}

}  // extern "C"
