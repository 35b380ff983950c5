// The doctor's checks, in the order a user would go through them: the
// device, the right to open it, other programs, the line settings, the
// adapter's latency, the echo of the half-duplex line, then the robot
// itself (the controller, the ICS servos). A check whose ground is gone
// (no device, nothing opened) is skipped with the reason.
#include "doctor.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "access.h"
#include "fixes.h"
#include "holder.h"
#include "library_line.h"
#include "port_list.h"
#include "raw_port.h"
#include "servo_scan.h"
#include "text.h"

namespace halvo::diag_core {
namespace {

// The options read: its echo and the controller's 5-byte reply tell the
// echo apart from the answer (the acknowledge reply repeats the request).
std::vector<unsigned char> read_options_packet() {
    return {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C};
}
// Long enough for a USB adapter's 16 ms latency timer and a loaded host.
constexpr int kEchoGapMs = 100;

class Checks {
public:
    explicit Checks(hdiag_report* report) : r_(report) {}

    void add(const char* name, hdiag_verdict verdict, const std::string& detail,
             const std::string& fix = "") {
        if (r_->check_count >= HDIAG_MAX_CHECKS) return;
        hdiag_check& c = r_->checks[r_->check_count++];
        copy_text(c.name, name);
        c.verdict = verdict;
        copy_text(c.detail, detail);
        copy_text(c.fix, fix);
    }

    void skip(std::initializer_list<const char*> names, const std::string& why) {
        for (const char* name : names) add(name, HDIAG_SKIP, why);
    }

    bool failed() const {
        for (int i = 0; i < r_->check_count; ++i)
            if (r_->checks[i].verdict == HDIAG_FAIL) return true;
        return false;
    }

private:
    hdiag_report* r_;
};

std::string ports_here(const std::string& root) {
    std::string list;
    try {
        for (const hdiag_port& p : list_ports(root))
            list += (list.empty() ? "" : ", ") + std::string(p.device);
    } catch (const std::exception&) {
    }
    return list;
}

std::string bytes_text(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char b : bytes) text += (text.empty() ? "" : " ") + hex(b, 2);
    return text;
}

void check_latency(const hdiag_port& port, const std::string& name, int low_latency,
                   Checks* checks) {
    if (port.kind != HDIAG_KIND_USB) {
        checks->add("latency", HDIAG_SKIP, "not a USB adapter");
        return;
    }
    const std::string low = low_latency == 1   ? "low latency granted"
                            : low_latency == 0 ? "low latency refused by the driver"
                                               : "the driver offers no low-latency mode";
    if (port.latency_timer_ms > 1) {
        checks->add("latency", HDIAG_WARN,
                    "latency timer " + std::to_string(port.latency_timer_ms) +
                        " ms: the adapter holds every reply that long; " + low,
                    latency_fix(name));
        return;
    }
    checks->add("latency", HDIAG_PASS,
                (port.latency_timer_ms == 1 ? "latency timer 1 ms; " : "no latency timer; ") + low);
}

void check_echo(RawPort* raw, Checks* checks) {
    std::vector<unsigned char> back;
    std::string problem;
    const std::vector<unsigned char> request = read_options_packet();
    if (!raw->exchange(request, request.size() + 5, kEchoGapMs, &back, &problem)) {
        checks->add("echo", HDIAG_FAIL, problem, "is the adapter still plugged in?");
        return;
    }
    const std::size_t n = request.size();
    if (back.size() >= n && std::equal(request.begin(), request.end(), back.begin())) {
        checks->add("echo", HDIAG_PASS, "every byte sent came back");
    } else if (back.empty()) {
        checks->add("echo", HDIAG_FAIL, "nothing came back, not even the bytes sent",
                    "the robot's line is half duplex: every byte sent comes back on it. Check "
                    "the wiring (the adapter's TX and RX both on the robot's signal line) and "
                    "that the robot is switched on");
    } else if (back.size() >= 2 && back[0] == 0x05 && back[1] == 0x00) {
        checks->add("echo", HDIAG_FAIL,
                    "no echo, but the controller answered (" + bytes_text(back) +
                        "): a full-duplex adapter",
                    "the robot's line needs a half-duplex adapter that gives every byte back "
                    "(TX and RX joined); a full-duplex adapter's replies are taken for echo");
    } else {
        checks->add("echo", HDIAG_FAIL,
                    "what came back differs from what was sent: " + bytes_text(back),
                    "another device, a wrong speed or noise on the line: is this the robot's "
                    "port (halvo ports --probe)?");
    }
}

// The controller through the library's own calls (halvo_init: the
// acknowledge exchange and the options read), then the servos over the
// same open port.
void check_robot(const std::string& path, hdiag_report* r, Checks* checks) {
    HalvoInstance controller{};
    ICSData ics{};
    const PortSelection selection(path);
    if (halvo_init(&controller) == 0) {
        r->options = controller.options[0] << 8 | controller.options[1];
        checks->add("controller", HDIAG_PASS,
                    "acknowledged; options word 0x" + hex(static_cast<unsigned>(r->options), 4));
    } else {
        checks->add("controller", HDIAG_FAIL, without_newline(controller.error),
                    "no controller answered on this port: is the robot switched on and is this "
                    "its port? halvo ports --probe tries every port");
    }
    std::optional<std::vector<int>> ids;
    std::string line_error;
    const bool ics_open = ics_init(&ics) == 0;
    if (!ics_open) {
        line_error = without_newline(ics.error);
    } else {
        try {
            ids = scan_servos(&ics);
        } catch (const std::exception& error) {
            line_error = error.what();
        }
    }
    if (!line_error.empty()) {
        checks->add("servos", HDIAG_FAIL, line_error,
                    "the line itself failed under the scan: see the echo check");
    } else if (!ids) {
        checks->add("servos", HDIAG_SKIP, "this build has no servo scan");
    } else if (ids->empty()) {
        checks->add("servos", HDIAG_FAIL, "no ICS servo answered (IDs 0-31)",
                    "check the servos' cable and power; servos on one line need IDs of their own");
    } else {
        std::string list;
        r->servo_count = 0;
        for (int id : *ids) {
            if (r->servo_count < HDIAG_MAX_SERVOS) r->servo_ids[r->servo_count++] = id;
            list += (list.empty() ? "" : " ") + std::to_string(id);
        }
        checks->add("servos", HDIAG_PASS, "ICS servos answering: " + list);
    }
    halvo_close(&controller);
}

// The checks on the device itself; true when the robot checks may follow.
bool check_device(const std::string& root, const std::string& device, hdiag_report* r,
                  Checks* checks, std::unique_ptr<RawPort>* raw) {
    const std::string path = host_path(root, device);
    if (!describe_port(root, device, &r->port)) {
        const std::string here = ports_here(root);
        checks->add("exists", HDIAG_FAIL, device + " does not exist",
                    here.empty() ? "this machine shows no serial port: is the adapter plugged in?"
                                 : "the serial ports here: " + here +
                                       " (halvo ports says which is which); name one with "
                                       "--port or OSTRELIO_COM3");
        checks->skip({"access", "holder", "settings", "latency", "echo"}, "no device");
        return false;
    }
    checks->add("exists", HDIAG_PASS, device + ", " + hdiag_kind_name(r->port.kind));
    std::string detail;
    std::string fix;
    if (!may_open(path, device, &detail, &fix)) {
        checks->add("access", HDIAG_FAIL, detail, fix);
        checks->skip({"holder", "settings", "latency", "echo"}, "not opened");
        return false;
    }
    checks->add("access", HDIAG_PASS, "may be opened for reading and writing");
    if (is_console(root, device)) {
        const std::string tty = kernel_name(root, device);
        checks->add("holder", HDIAG_FAIL,
                    "the system's console: the kernel writes its messages to it and a login "
                    "may wait on it",
                    "put the robot on another port, or take the console off this one (console= "
                    "on the kernel's command line, and systemctl disable serial-getty@" +
                        tty + ")");
        checks->skip({"settings", "latency", "echo"}, "not opened: the system's console");
        return false;
    }
    const std::string holder = holder_of(path);
    if (!holder.empty()) {
        checks->add("holder", HDIAG_FAIL, "held by " + holder,
                    "end that program (or close its port) and try again");
        checks->skip({"settings", "latency", "echo"}, "not opened: the port is in use");
        return false;
    }
    OpenFailure failure = OpenFailure::kNone;
    *raw = RawPort::open(path, &failure, &detail);
    if (!*raw) {
        if (failure == OpenFailure::kBusy) {
            checks->add("holder", HDIAG_FAIL, "in use by another process (" + detail + ")",
                        busy_fix(device));
            checks->skip({"settings", "latency", "echo"}, "not opened");
        } else if (failure == OpenFailure::kNotSerial) {
            checks->add("holder", HDIAG_PASS, "no other process holds it");
            checks->add("settings", HDIAG_FAIL, device + " is not a serial device",
                        "name the robot's serial port (halvo ports lists them)");
            checks->skip({"latency", "echo"}, "not a serial device");
        } else {
            checks->add("holder", HDIAG_FAIL, "cannot open it: " + detail);
            checks->skip({"settings", "latency", "echo"}, "not opened");
        }
        return false;
    }
    checks->add("holder", HDIAG_PASS, "no other process holds it");
    std::string note;
    if ((*raw)->set_robot_line(&detail, &note)) {
        checks->add("settings", HDIAG_PASS,
                    "115200 baud 8E1, parity checked" + (note.empty() ? "" : " (" + note + ")"));
    } else {
        checks->add("settings", HDIAG_FAIL, detail,
                    "this adapter's driver does not do 115200 8E1: use one that supports even "
                    "parity");
    }
    check_latency(r->port, kernel_name(root, device), (*raw)->ask_low_latency(), checks);
    check_echo(raw->get(), checks);
    return true;
}

}  // namespace

void run_doctor(const std::string& root, const std::string& device, hdiag_report* r) {
    *r = hdiag_report{};
    r->options = -1;
    r->servo_count = -1;
    r->port = blank_port(device);
    Checks checks(r);
    if (is_in_process(device)) {
        describe_port(root, device, &r->port);
        checks.add("exists", HDIAG_PASS, device + ": the simulated robot inside this process");
        checks.skip({"access", "holder", "settings", "latency", "echo"}, "no serial port");
        check_robot(device, r, &checks);
    } else if (is_network(device)) {
        // The serial port is the far computer's: its checks are for a
        // doctor run there (halvo doctor on the computer beside the robot).
        describe_port(root, device, &r->port);
        checks.add("exists", HDIAG_PASS,
                   device + ": a serial line served over the network; the library connects to it");
        checks.skip({"access", "holder", "settings", "latency", "echo"},
                    "the far computer's serial port (run halvo doctor there)");
        check_robot(device, r, &checks);
    } else {
        std::unique_ptr<RawPort> raw;
        if (check_device(root, device, r, &checks, &raw)) {
            raw->let_go();
            check_robot(host_path(root, device), r, &checks);
            if (!raw->take_back() || !raw->restore())
                checks.add("restore", HDIAG_WARN, "the port's settings could not be put back");
        } else {
            checks.skip({"controller", "servos"}, "not checked: the port is not usable");
        }
    }
    r->usable = !checks.failed();
}

}  // namespace halvo::diag_core
