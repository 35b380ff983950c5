// The doctor's checks, in the order a user would go through them: the
// device, the right to open it, other programs, the line settings, the
// adapter's latency, the echo of the half-duplex line, then the robot
// itself (the controller, the ICS servos). A check whose ground is gone
// (no device, nothing opened) is skipped with the reason.
#include "doctor.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "access.h"
#include "backends/net_address.h"
#include "fixes.h"
#include "halvo4_wire.h"
#include "holder.h"
#include "library_line.h"
#include "net_check.h"
#include "ostrelio_line.h"
#include "port_list.h"
#include "raw_port.h"
#include "servo_scan.h"
#include "text.h"

namespace halvo::diag_core {
namespace {

// The options read: its echo and the controller's 5-byte reply tell the
// echo apart from the answer (the acknowledge reply repeats the request).
std::vector<unsigned char> read_options_packet() {
    // The length comes from the macro's own byte list, so request.size() in check_echo follows the
    // packet if it changes. The caller gets a fresh vector.
    static const unsigned char kPacket[] = HALVO_OPTIONS_READ_PACKET;
    return {std::begin(kPacket), std::end(kPacket)};
}
// Long enough for a USB adapter's 16 ms latency timer and a loaded host.
constexpr int kEchoGapMs = 100;
// A network port: the connect's bound, the wait for a server's first
// words, and the round trip above which every exchange is felt slow (a
// serial line's echo of a short request takes about 1 ms, a LAN adds
// about 1 ms more).
constexpr int kConnectMs = 2000;
constexpr int kGreetingMs = 300;
// Both users compare strictly: an echo of exactly 20000 us still counts as quick, 20001 does not.
constexpr int kSlowRoundTripUs = 20000;

// Appends to a report it does not own, which must outlive it. It keeps no state beside that
// report, so check_network can give the robot's checks a second report and merge them later.
class Checks {
public:
    explicit Checks(hdiag_report* report) : r_(report) {}

    // Checks stand in the report in the order of the calls, so the callers' order is the order the
    // user reads. The texts are copied into the report, so temporaries may be passed.
    void add(const char* name, hdiag_verdict verdict, const std::string& detail,
             const std::string& fix = "") {
        // A full report drops further checks without a word, and a dropped failure is then not
        // seen by failed() either. Raise HDIAG_MAX_CHECKS before adding checks that could pass it.
        if (r_->check_count >= HDIAG_MAX_CHECKS) return;
        hdiag_check& c = r_->checks[r_->check_count++];
        copy_text(c.name, name);
        c.verdict = verdict;
        copy_text(c.detail, detail);
        copy_text(c.fix, fix);
    }

    // Every name gets an entry of its own with the same reason and no fix, so a reader finds a
    // check that did not run instead of missing it.
    void skip(std::initializer_list<const char*> names, const std::string& why) {
        for (const char* name : names) add(name, HDIAG_SKIP, why);
    }

    // Looks for an entry of that name whatever its verdict, skipped ones included. check_network
    // uses it to learn whether check_mode got to run.
    bool has(const char* name) const {
        for (int i = 0; i < r_->check_count; ++i)
            if (std::strcmp(r_->checks[i].name, name) == 0) return true;
        return false;
    }

    // Only HDIAG_FAIL counts. Warnings and skipped checks leave the port usable in run_doctor's
    // final verdict.
    bool failed() const {
        for (int i = 0; i < r_->check_count; ++i)
            if (r_->checks[i].verdict == HDIAG_FAIL) return true;
        return false;
    }

private:
    hdiag_report* r_;
};

// The list only words a hint, so an exception from list_ports must not end the doctor: it leaves
// the list empty, as on a machine without ports. Two ports come out as "name1, name2".
std::string ports_here(const std::string& root) {
    std::string list;
    try {
        for (const hdiag_port& p : list_ports(root))
            list += (list.empty() ? "" : ", ") + std::string(p.device);
    } catch (const std::exception&) {
    }
    return list;
}

// Two digits a byte with a space between, so the bytes 5 and 0 read "05 00". No bytes give an
// empty string.
std::string bytes_text(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char b : bytes) text += (text.empty() ? "" : " ") + hex(b, 2);
    return text;
}

// Adds exactly one latency check. low_latency is what ask_low_latency returned: 1 granted, 0
// refused, anything else means the driver has no such mode. It only words the detail; the verdict
// comes from the timer alone.
void check_latency(const hdiag_port& port, const std::string& name, int low_latency,
                   Checks* checks) {
    if (port.kind != HDIAG_KIND_USB) {
        checks->add("latency", HDIAG_SKIP, "not a USB adapter");
        return;
    }
    const std::string low = low_latency == 1   ? "low latency granted"
                            : low_latency == 0 ? "low latency refused by the driver"
                                               : "the driver offers no low-latency mode";
    // A timer of 16 ms warns even when low latency was granted. 1 ms passes, and so does a value
    // below 1, which is worded as no timer at all.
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

// Sends the options read over the doctor's own port and judges the first bytes that come back. The
// port must already have the robot's line settings. One echo check is added on every path.
void check_echo(RawPort* raw, Checks* checks) {
    std::vector<unsigned char> back;
    std::string problem;
    const std::vector<unsigned char> request = read_options_packet();
    // Room is asked for the echo and the 5-byte reply behind it. A false return means the exchange
    // itself broke, which is told apart from a line that merely stayed silent.
    if (!raw->exchange(request, request.size() + 5, kEchoGapMs, &back, &problem)) {
        checks->add("echo", HDIAG_FAIL, problem, "is the adapter still plugged in?");
        return;
    }
    const std::size_t n = request.size();
    // Only the front of what came back is compared, so a missing or odd reply after a whole echo
    // still passes here; check_robot judges the controller. The size test must stay first, or
    // std::equal would read past the end of a short answer.
    if (back.size() >= n && std::equal(request.begin(), request.end(), back.begin())) {
        checks->add("echo", HDIAG_PASS, "every byte sent came back");
    } else if (back.empty()) {
        checks->add("echo", HDIAG_FAIL, "nothing came back, not even the bytes sent",
                    "the robot's line is half duplex: every byte sent comes back on it. Check "
                    "the wiring (the adapter's TX and RX both on the robot's signal line) and "
                    "that the robot is switched on");
    } else if (back.size() >= 2 && back[0] == 0x05 && back[1] == 0x00) {
        // The reply stands where the echo should be. This branch comes after the echo test, so a
        // reply that follows a proper echo never ends up here.
        checks->add("echo", HDIAG_FAIL,
                    "no echo, but the controller answered (" + bytes_text(back) +
                        "): a full-duplex adapter",
                    "the robot's line needs a half-duplex adapter that gives every byte back "
                    "(TX and RX joined); a full-duplex adapter's replies are taken for echo");
    } else {
        // What is left is an altered echo or one cut short: even a request that came back without
        // its last byte is reported here, with the bytes shown.
        checks->add("echo", HDIAG_FAIL,
                    "what came back differs from what was sent: " + bytes_text(back),
                    "another device, a wrong speed or noise on the line: is this the robot's "
                    "port (halvo ports --probe)?");
    }
}

// A network port's echo, as the board layer measured it on the
// controller's exchanges: it came, and how long it took.
void check_round_trip(Checks* checks) {
    // Reads figures the board layer gathered during halvo_init, so check_robot calls this after
    // that and before halvo_close. Nothing is sent here.
    OlineInfo info{};
    info.size = sizeof info;
    // Without an open line there is no echo to judge. This is a skip, since the failed connection
    // gets its own verdict in check_connect.
    if (oline_info(&info) != 1) {
        checks->add("echo", HDIAG_SKIP, "not connected");
        return;
    }
    // A negative round trip stands for an echo that was not seen, and must be sorted out before
    // the figures are formatted below.
    if (info.round_trip_us < 0) {
        checks->add("echo", HDIAG_FAIL, "the bytes sent did not come back through the server",
                    "the server's serial port is not the robot's half-duplex line, or it is "
                    "set up otherwise: check its device and 115200 8E1 there, and run halvo "
                    "doctor on that computer");
        return;
    }
    // One decimal, so 23456 us reads "23.5". Even the largest int gives "2147483.6", which fits
    // the 16 bytes with its terminator.
    const auto ms = [](int us) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", us / 1000.0);
        return std::string(text);
    };
    const std::string detail = "every byte sent came back; round trip " + ms(info.round_trip_us) +
                               " ms (slowest " + ms(info.worst_round_trip_us) + " ms)";
    // The last exchange's, not the slowest: one late wake-up of a loaded
    // host is no property of the line.
    if (info.round_trip_us > kSlowRoundTripUs) {
        // The echo did come whole, so a slow one is a warning and the port stays usable.
        checks->add("echo", HDIAG_WARN, detail + ": every exchange waits that long",
                    "on ser2net's side: chardelay: false and accepter tcp(nodelay) (see "
                    "docs/network.md); a tunnel or Wi-Fi adds its own round trip");
        return;
    }
    checks->add("echo", HDIAG_PASS, detail);
}

// A serial line whose echo the board layer saw come slowly: every
// exchange waits that long. Nothing is said of a line that is quick.
void check_serial_round_trip(const OlineInfo& line, const hdiag_port& port, Checks* checks) {
    // A negative value, no echo seen, leaves here too: on a real serial port check_echo has
    // already reported on the echo. The milliseconds below are cut, not rounded, so 20999 us reads
    // 20 ms.
    if (line.round_trip_us <= kSlowRoundTripUs) return;
    const std::string detail = "the echo took " + std::to_string(line.round_trip_us / 1000) +
                               " ms to come back: every exchange waits that long";
    // The kind of port chooses only the advice. The verdict is a warning in all four branches.
    if (port.kind == HDIAG_KIND_USB) {
        checks->add("roundtrip", HDIAG_WARN, detail,
                    "the adapter's latency timer holds every reply: see the latency check");
    } else if (port.kind == HDIAG_KIND_PTY) {
        checks->add("roundtrip", HDIAG_WARN, detail,
                    "the program behind this pseudo-terminal hands the bytes on late (a "
                    "network hop or a USB adapter behind it, or a loaded host)");
    } else if (port.kind == HDIAG_KIND_SIMULATED) {
        checks->add("roundtrip", HDIAG_WARN, detail,
                    "the simulated line is set up slow (its usb=, rtt= or delay options)");
    } else {
        checks->add("roundtrip", HDIAG_WARN, detail,
                    "a slow adapter or a loaded host: try another adapter");
    }
}

// The controller through the library's own calls (halvo_init: the
// acknowledge exchange and the options read), then the servos over the
// same open port. True when the library had the port open.
bool check_robot(const std::string& path, bool network, hdiag_report* r, Checks* checks) {
    // Needs the port free, as the library opens it by itself. The function has no early return: a
    // silent controller does not stop the servo scan, and halvo_close is reached either way.
    // selection is a named object, so it lives through both init calls and the close.
    HalvoInstance controller{};
    ICSData ics{};
    const PortSelection selection(path);
    const bool answered = halvo_init(&controller) == 0;
    OlineInfo line{};
    line.size = sizeof line;
    // Asked apart from answered, because the line can be open while the controller stays silent.
    // check_network needs that difference to decide whether the connection or the robot is at
    // fault.
    const bool opened = oline_info(&line) == 1;
    // On a network port this adds an echo check even when nothing was opened, a skipped one. A
    // serial port had its echo check from check_echo, so here it gets at most a warning about
    // slowness.
    if (network) check_round_trip(checks);
    else if (opened) check_serial_round_trip(line, r->port, checks);
    const bool ics_open = ics_init(&ics) == 0;
    if (answered) {
        // The first byte is the high one: 0x12 and 0x34 give 0x1234. Without an answer the field
        // keeps the -1 from run_doctor, which check_network reads as unanswered.
        r->options = controller.options[0] << 8 | controller.options[1];
        checks->add("controller", HDIAG_PASS,
                    "acknowledged; options word 0x" + hex(static_cast<unsigned>(r->options), 4));
    } else {
        // What came back to one more acknowledge tells a controller that is
        // not there from one whose replies are damaged.
        const std::vector<unsigned char> back =
            ics_open ? acknowledge_reply(&ics, kEchoGapMs) : std::vector<unsigned char>{};
        const std::string said = without_newline(controller.error);
        // Also the way taken when ics_init failed: no second acknowledge was sent then, so back is
        // empty and only the library's error is told.
        if (back.empty()) {
            checks->add("controller", HDIAG_FAIL, "did not answer (" + said + ")",
                        "no controller answered on this port: is the robot switched on and is "
                        "this its port? halvo ports --probe tries every port");
        } else {
            static const unsigned char kAck[] = HALVO_ACK_PACKET;  // answered as asked
            static const std::vector<unsigned char> kWhole(std::begin(kAck), std::end(kAck));
            // A whole acknowledge on the second try still fails the check, since the first
            // exchange was damaged. Only the wording changes: damage that comes and goes, or the
            // bytes received set against those expected.
            checks->add(
                "controller", HDIAG_FAIL,
                "answered, but damaged (" + said + "); " +
                    (back == kWhole ? std::string("asked again, the acknowledge came whole: the "
                                                  "damage comes and goes")
                                    : "the acknowledge's reply came as " + bytes_text(back) +
                                          " for " + bytes_text(kWhole)),
                "the controller is there, but its replies do not come whole: noise or a "
                "loose contact on the line, another device on it, or a far serial port "
                "at another speed than 115200 8E1");
        }
    }
    // scan stays empty until scan_servos has returned. The chain below therefore tests line_error
    // before it looks into scan, and that order must be kept.
    std::optional<ServoScan> scan;
    std::string line_error;
    if (!ics_open) {
        line_error = without_newline(ics.error);
    } else {
        // An exception from the scan becomes a failed check here. Let through, it would pass by
        // halvo_close and the restoring of the port in run_doctor.
        try {
            scan = scan_servos(&ics);
        } catch (const std::exception& error) {
            line_error = error.what();
        }
    }
    const auto id_list = [](const std::vector<int>& ids) {
        std::string list;
        for (int id : ids) list += (list.empty() ? "" : " ") + std::to_string(id);
        return list;
    };
    if (!line_error.empty()) {
        checks->add("servos", HDIAG_FAIL, line_error,
                    "the line itself failed under the scan: bytes came late, damaged or not at "
                    "all (noise, a loose contact, a slow adapter or network)");
    } else if (scan->ids.empty() && !scan->damaged_ids.empty()) {
        // Damaged replies alone are a failure, and servo_count keeps its -1: an ID is counted only
        // once a servo has answered whole.
        checks->add("servos", HDIAG_FAIL,
                    "ICS servos answered, but never whole: " + id_list(scan->damaged_ids),
                    "the servos are there, but their replies do not come whole: noise or a "
                    "loose contact on the line, or another device on it");
    } else if (scan->ids.empty()) {
        checks->add("servos", HDIAG_FAIL, "no ICS servo answered (IDs " HALVO_TEXT_ID_RANGE ")",
                    "check the servos' cable and power; servos on one line need IDs of their own");
    } else {
        // The count starts at -1 for not known and doubles as the index below, so it must be set
        // to 0 before the loop.
        r->servo_count = 0;
        // IDs beyond HDIAG_MAX_SERVOS are left out of the report's array, but the detail text
        // still lists them, as it is built from the scan.
        for (int id : scan->ids)
            if (r->servo_count < HDIAG_MAX_SERVOS) r->servo_ids[r->servo_count++] = id;
        std::string detail = "ICS servos answering: " + id_list(scan->ids);
        if (!scan->damaged_ids.empty())
            detail += "; answered, but never whole: " + id_list(scan->damaged_ids);
        // One verdict is given, by the first reason that applies: the long wait, then late
        // replies, then damaged ones. Damaged IDs are not lost when lateness wins, since detail
        // already names them.
        if (scan->needed_long_wait) {
            checks->add("servos", HDIAG_WARN,
                        detail + "; their replies came later than the line's own wait, and " +
                            "only a wait of " + std::to_string(kLongReplyWaitUs / 1000) +
                            " ms a reply found them",
                        "replies this late come from a USB adapter's latency timer (see the "
                        "latency check), a slow network hop, or servos set to answer late; "
                        "halvo scan --reply-timeout MS waits longer");
        } else if (scan->late_replies > 0) {
            // The scan's wait grew with the late replies it read past.
            checks->add("servos", HDIAG_WARN,
                        detail + "; their replies came later than the line's own wait, and " +
                            "the scan waited up to " +
                            std::to_string(scan->reply_timeout_us / 1000) + " ms a reply",
                        "replies this late come from a USB adapter's latency timer (see the "
                        "latency check), a slow network hop, or servos set to answer late; "
                        "halvo scan --reply-timeout MS waits longer");
        } else if (!scan->damaged_ids.empty()) {
            checks->add("servos", HDIAG_WARN, detail,
                        "some replies do not come whole: noise or a loose contact on the line");
        } else {
            checks->add("servos", HDIAG_PASS, detail);
        }
    }
    // Runs after a failed halvo_init as well. run_doctor takes the port back only after this, and
    // opened was read before it, while the line was still up.
    halvo_close(&controller);
    return opened;
}

// The checks on the device itself; true when the robot checks may follow.
bool check_device(const std::string& root, const std::string& device, hdiag_report* r,
                  Checks* checks, std::unique_ptr<RawPort>* raw) {
    // Two names are in use from here: path is what gets opened, device is what the user typed and
    // reads in the messages.
    const std::string path = host_path(root, device);
    // Also fills r->port, whose kind and latency timer later checks read, so it has to come first.
    if (!describe_port(root, device, &r->port)) {
        const std::string here = ports_here(root);
        checks->add("exists", HDIAG_FAIL, device + " does not exist",
                    here.empty() ? "this machine shows no serial port: is the adapter plugged in?"
                                 : "the serial ports here: " + here +
                                       " (halvo ports says which is which); name one with "
                                       "--port or OSTRELIO_COM3");
        // Each early return skips just the checks of this function that are still due. The
        // controller and servos are skipped by run_doctor when it sees false.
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
    // Asked before the port is opened, so that no settings are changed and no bytes are sent on a
    // line the kernel or a login uses.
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
    // An empty name means that no holder was found, not that there is none. Opening can still
    // report the port busy, and that is handled below under the same check name.
    const std::string holder = holder_of(path);
    if (!holder.empty()) {
        checks->add("holder", HDIAG_FAIL, "held by " + holder,
                    "end that program (or close its port) and try again");
        checks->skip({"settings", "latency", "echo"}, "not opened: the port is in use");
        return false;
    }
    // failure and detail are read only when open gives back nothing. On success the port belongs
    // to the caller's raw, which needs it again after the robot checks.
    OpenFailure failure = OpenFailure::kNone;
    *raw = RawPort::open(path, &failure, &detail);
    if (!*raw) {
        if (failure == OpenFailure::kBusy) {
            checks->add("holder", HDIAG_FAIL, "in use by another process (" + detail + ")",
                        busy_fix(device));
            checks->skip({"settings", "latency", "echo"}, "not opened");
        } else if (failure == OpenFailure::kNotSerial) {
            // The open failed because of what the device is, so the holder check passes and the
            // settings check carries the failure.
            checks->add("holder", HDIAG_PASS, "no other process holds it");
            checks->add("settings", HDIAG_FAIL, device + " is not a serial device",
                        "name the robot's serial port (halvo ports lists them)");
            checks->skip({"latency", "echo"}, "not a serial device");
        } else {
            // A failure that is neither busy nor the wrong kind of device is put under holder too,
            // with the system's own words and no advice.
            checks->add("holder", HDIAG_FAIL, "cannot open it: " + detail);
            checks->skip({"settings", "latency", "echo"}, "not opened");
        }
        return false;
    }
    checks->add("holder", HDIAG_PASS, "no other process holds it");
    std::string note;
    // detail is used on failure, note on success. Refused settings do not end the function:
    // latency, echo and the robot are still tried, though the failure already makes the port
    // unusable in the final verdict.
    if ((*raw)->set_robot_line(&detail, &note)) {
        checks->add("settings", HDIAG_PASS,
                    "115200 baud 8E1, parity checked" + (note.empty() ? "" : " (" + note + ")"));
    } else {
        checks->add("settings", HDIAG_FAIL, detail,
                    "this adapter's driver does not do 115200 8E1: use one that supports even "
                    "parity");
    }
    // The request for low latency goes out while the arguments are evaluated, so before the echo
    // is tried. The timer in r->port was read earlier, by describe_port, and shows the state
    // before that request.
    check_latency(r->port, kernel_name(root, device), (*raw)->ask_low_latency(), checks);
    check_echo(raw->get(), checks);
    return true;
}

// A connection of the diagnostics' own, to tell why the library's failed:
// a server that answers a new connection with text (ser2net while the
// last client's connection is still closing) is asked again for up to
// kBusyMs.
NetLook look_again(const ostrelio::NetAddress& address) {
    // waited adds up the pauses only; the time spent in each look comes on top. A server that
    // keeps sending text is looked at 11 times with 10 pauses of 100 ms, and the last look is
    // returned.
    constexpr int kBusyMs = 1000;
    constexpr int kBusyStepMs = 100;
    NetLook look;
    for (int waited = 0;; waited += kBusyStepMs) {
        look = look_at_network_port(address.host, address.port, kConnectMs, kGreetingMs);
        // Anything but text ends the loop at once, so a silent or telnet server costs a single
        // look.
        if (look.greeting != NetLook::Greeting::kText || waited >= kBusyMs) return look;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
    }
}

// The connect check from the diagnostics' own connection; true when it
// connected.
bool check_connect(const ostrelio::NetAddress& address, const NetLook& look, Checks* checks) {
    const std::string where = address.label;
    // Each outcome returns with its own advice except kFailed, which breaks out to the general
    // message below the switch.
    switch (look.outcome) {
        case NetLook::Outcome::kConnected:
            checks->add(
                "connect", HDIAG_PASS,
                "connected to " + look.detail + " in " + std::to_string(look.connect_ms) + " ms");
            return true;
        // Returns false like the failures, but with a skip. check_network looks at the outcome
        // again to tell the two apart and then keeps the robot's findings.
        case NetLook::Outcome::kNotChecked:
            checks->add("connect", HDIAG_SKIP, look.detail);
            return false;
        case NetLook::Outcome::kUnknownHost:
            checks->add("connect", HDIAG_FAIL,
                        "host " + address.host + " is not known (" + look.detail + ")",
                        "check the name (getent hosts " + address.host +
                            "), or write the computer's address");
            return false;
        case NetLook::Outcome::kRefused:
            checks->add("connect", HDIAG_FAIL,
                        where + " refused the connection: nothing listens on port " + address.port +
                            " there",
                        "start ser2net on that computer with a connection on port " + address.port +
                            " (docs/network.md), or name the port it serves");
            return false;
        case NetLook::Outcome::kNoAnswer:
            checks->add("connect", HDIAG_FAIL,
                        "no answer from " + where + " within " + std::to_string(kConnectMs) + " ms",
                        "a firewall on the way, or the wrong address: is this the computer "
                        "beside the robot?");
            return false;
        case NetLook::Outcome::kFailed: break;
    }
    checks->add("connect", HDIAG_FAIL, "cannot connect to " + where + ": " + look.detail,
                "is the network up, and the address right?");
    return false;
}

// The mode check from what the server said first; true when it does not
// stand in the way of the robot checks.
bool check_mode(const ostrelio::NetAddress& address, const NetLook& look, Checks* checks) {
    const bool telnet_name = address.mode == ostrelio::NetMode::Rfc2217;
    // Text is wrong in both modes, so it is sorted out before the name matters.
    if (look.greeting == NetLook::Greeting::kText) {
        checks->add("mode", HDIAG_FAIL,
                    "the server spoke first, before anything was sent: \"" + look.text + "\"",
                    "that is no reply of the robot: another client may hold the server's port "
                    "(ser2net serves one at a time), or another program listens on port " +
                        address.port);
        return false;
    }
    if (look.greeting == NetLook::Greeting::kTelnet && !telnet_name) {
        checks->add("mode", HDIAG_FAIL,
                    "the server speaks telnet (it negotiated at once), and tcp:// sends the "
                    "line's bytes raw",
                    "name it rfc2217://" + address.label);
        return false;
    }
    if (look.greeting == NetLook::Greeting::kSilent && telnet_name) {
        checks->add("mode", HDIAG_FAIL,
                    "the server sent no telnet negotiation within " + std::to_string(kGreetingMs) +
                        " ms: a raw TCP port",
                    "name it tcp://" + address.label);
        return false;
    }
    checks->add("mode", HDIAG_PASS,
                telnet_name ? "telnet: the server negotiated at once"
                            : "raw TCP: the server sent nothing of its own");
    return true;
}

// A network port: the name, then the robot through the library; where the
// library's connection failed, a connection of the diagnostics' own tells
// why (the host, the listener, the server's mode against the name's). The
// library goes first so that its connection is the server's first: ser2net
// needs a moment between two. The serial port itself is the far
// computer's: its checks are for a doctor run there.
void check_network(const std::string& device, hdiag_report* r, Checks* checks) {
    ostrelio::NetAddress address;
    std::string problem;
    if (!ostrelio::parse_net_address(device, &address, &problem)) {
        checks->add("exists", HDIAG_FAIL, device + ": " + problem,
                    "write tcp://HOST:PORT or rfc2217://HOST:PORT (docs/network.md)");
        checks->skip({"connect", "mode", "echo", "controller", "servos"}, "no network port");
        return;
    }
    checks->add("exists", HDIAG_PASS, device + ": a serial line served over the network");
    // The robot's checks run first but belong after connect and mode in the report. They are
    // collected in a copy, which brings along the port and the -1 defaults; its count is cleared
    // so that the exists check is not added twice.
    hdiag_report robot = *r;
    robot.check_count = 0;
    Checks robot_checks(&robot);
    const bool connected = check_robot(device, true, &robot, &robot_checks);
    const bool answered = robot.options >= 0;
    bool robot_checks_hold = true;
    // Both are needed for a pass. A connection with a silent controller may be the wrong mode or a
    // busy server, which only the look below can tell.
    if (connected && answered) {
        checks->add("connect", HDIAG_PASS, "the library connected to " + address.label);
        checks->add("mode", HDIAG_PASS,
                    std::string(address.mode == ostrelio::NetMode::Rfc2217 ? "telnet" : "raw TCP") +
                        ": the controller answered through it");
    } else {
        // check_robot has closed the library's connection by now, so the two do not compete for a
        // server that takes one client at a time.
        const NetLook look = look_again(address);
        if (!check_connect(address, look, checks)) {
            // Nothing was learned about the server, so nothing speaks against the robot's
            // findings, and they are kept.
            if (look.outcome == NetLook::Outcome::kNotChecked)
                checks->add("mode", HDIAG_SKIP, "not looked at");
            else robot_checks_hold = false;
        } else {
            robot_checks_hold = check_mode(address, look, checks);
        }
    }
    if (!robot_checks_hold) {
        // The library's findings follow from the failure above.
        const bool reached = checks->has("mode");
        // A mode entry exists only if check_mode ran, that is if the doctor's own connection came
        // up. It also picks the reason given for the checks skipped below.
        if (!reached) checks->add("mode", HDIAG_SKIP, "not connected");
        checks->skip({"echo", "controller", "servos"},
                     reached ? "the server is not the robot's line as named" : "not connected");
        return;
    }
    // The collected checks are replayed through add, which applies the size limit again to the
    // merged report.
    for (int i = 0; i < robot.check_count; ++i) {
        const hdiag_check& c = robot.checks[i];
        checks->add(c.name, static_cast<hdiag_verdict>(c.verdict), c.detail, c.fix);
    }
    // Copied only when the robot's findings hold. On the earlier returns both fields keep their
    // -1.
    r->options = robot.options;
    r->servo_count = robot.servo_count;
    // The whole array is copied, used or not; only the first servo_count entries mean anything.
    std::copy(std::begin(robot.servo_ids), std::end(robot.servo_ids), std::begin(r->servo_ids));
}

}  // namespace

// Clears the report, takes one of three ways by the kind of name, and gives the verdict last.
// In-process and network names have no local device to open, so only the last way uses RawPort.
void run_doctor(const std::string& root, const std::string& device, hdiag_report* r) {
    *r = hdiag_report{};
    // -1 stands for not known, since 0 is a possible options word.
    r->options = -1;
    r->servo_count = -1;
    r->port = blank_port(device);
    Checks checks(r);
    if (is_in_process(device)) {
        describe_port(root, device, &r->port);
        checks.add("exists", HDIAG_PASS, device + ": the simulated robot inside this process");
        checks.skip({"access", "holder", "settings", "latency", "echo"}, "no serial port");
        check_robot(device, false, r, &checks);
    } else if (is_network(device)) {
        describe_port(root, device, &r->port);
        check_network(device, r, &checks);
    } else {
        // Declared outside the condition so that the port object outlives check_robot and can put
        // back the settings it found.
        std::unique_ptr<RawPort> raw;
        if (check_device(root, device, r, &checks, &raw)) {
            // The library opens the port itself, so the doctor's own hold must end first.
            // Afterwards the port is taken back and only then restored; if either step fails, a
            // warning is added, which does not make the port unusable.
            raw->let_go();
            check_robot(host_path(root, device), false, r, &checks);
            if (!raw->take_back() || !raw->restore())
                checks.add("restore", HDIAG_WARN, "the port's settings could not be put back");
        } else {
            checks.skip({"controller", "servos"}, "not checked: the port is not usable");
        }
    }
    // Must stay behind the last check that is added, as it reads the whole list.
    r->usable = !checks.failed();
}

}  // namespace halvo::diag_core
