// Serial ports on Linux, from sysfs: every entry of /sys/class/tty that
// stands for hardware (a USB adapter, a UART that is really there, a
// Bluetooth link), its USB identity read from the USB device above it, and
// the stable names udev makes in /dev/serial/by-id.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "port_list.h"
#include "text.h"

namespace halvo::diag_core {
namespace {

namespace fs = std::filesystem;

std::string under(const std::string& root, const std::string& path) {
    return root.empty() ? path : root + path;
}

// The first line of a sysfs attribute, "" when there is none.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

int hex_attribute(const fs::path& file) {
    const std::string text = attribute(file);
    if (text.empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return *end == '\0' && value >= 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

int decimal_attribute(const fs::path& file) {
    const std::string text = attribute(file);
    if (text.empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= 0 && value < 100000 ? static_cast<int>(value) : -1;
}

// The name a symlink points at, without its folders ("ftdi_sio").
std::string link_name(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? "" : target.filename().string();
}

// The driver of the port's hardware. Since Linux 6.5 a UART's tty hangs
// below the serial core's own "port" and "ctrl" devices; the chip's driver
// (serial8250, serial, ...) is above them.
std::string driver_of(const fs::path& device, const fs::path& devices_top) {
    for (fs::path dir = device; !dir.empty() && dir != devices_top && dir != dir.parent_path();
         dir = dir.parent_path()) {
        std::string driver = link_name(dir / "driver");
        if (!driver.empty() && driver != "port" && driver != "ctrl") return driver;
    }
    return "";
}

// Walks up from the port's device to the USB device it belongs to: the
// first folder with an idVendor, below root's /sys/devices.
fs::path usb_device_of(const fs::path& device, const fs::path& devices_top) {
    for (fs::path dir = device; !dir.empty() && dir != devices_top && dir != dir.parent_path();
         dir = dir.parent_path()) {
        std::error_code error;
        if (fs::exists(dir / "idVendor", error)) return dir;
    }
    return {};
}

// Stable names from /dev/serial/by-id, by the tty they point at.
std::map<std::string, std::string> stable_names(const std::string& root) {
    std::map<std::string, std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(under(root, "/dev/serial/by-id"), error)) {
        const std::string tty = link_name(entry.path());
        if (!tty.empty())
            names.emplace(tty, "/dev/serial/by-id/" + entry.path().filename().string());
    }
    return names;
}

// A UART driver registers a fixed number of ports whether the chips are
// there or not (serial8250 makes 4 to 32 ttyS); a port that found no UART
// has type 0 (PORT_UNKNOWN).
bool uart_is_present(const fs::path& tty_dir) {
    const int type = decimal_attribute(tty_dir / "type");
    return type != 0;  // -1: the driver has no such attribute, its ports are real
}

// Fills port from the sysfs entry of tty name; false when the entry is not
// a serial port of the kinds listed (a virtual console, ptmx, a UART slot
// without a chip).
bool read_entry(const std::string& root, const std::string& name, hdiag_port* port) {
    const fs::path tty_dir = fs::path(under(root, "/sys/class/tty")) / name;
    *port = blank_port("/dev/" + name);
    std::error_code error;
    if (name.rfind("rfcomm", 0) == 0) {
        port->kind = HDIAG_KIND_BLUETOOTH;
        copy_text(port->driver, "rfcomm");
        const std::string address = attribute(tty_dir / "address");
        const std::string channel = attribute(tty_dir / "channel");
        if (!address.empty())
            copy_text(port->description,
                      channel.empty() ? address : address + " channel " + channel);
        return true;
    }
    const fs::path device = fs::canonical(tty_dir / "device", error);
    if (error) return false;  // no device behind it: a virtual terminal
    const fs::path top = fs::weakly_canonical(under(root, "/sys/devices"));
    copy_text(port->driver, driver_of(device, top));
    const fs::path usb = usb_device_of(device, top);
    if (!usb.empty()) {
        port->kind = HDIAG_KIND_USB;
        port->usb_vendor = hex_attribute(usb / "idVendor");
        port->usb_product = hex_attribute(usb / "idProduct");
        copy_text(port->manufacturer, attribute(usb / "manufacturer"));
        copy_text(port->product, attribute(usb / "product"));
        copy_text(port->serial, attribute(usb / "serial"));
        port->latency_timer_ms = decimal_attribute(device / "latency_timer");
        return true;
    }
    if (!uart_is_present(tty_dir)) return false;
    port->kind = HDIAG_KIND_UART;
    return true;
}

// A path the user named that is a link to a pseudo-terminal, as halvo-sim
// --link makes: its target, else "".
std::string pty_target(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (error) return "";
    const std::string text = target.string();
    return text.rfind("/dev/pts/", 0) == 0 ? text : "";
}

}  // namespace

std::string host_path(const std::string& root, const std::string& device) {
    return !root.empty() && device.rfind("/dev/", 0) == 0 ? root + device : device;
}

std::vector<hdiag_port> list_ports(const std::string& root) {
    const std::string class_dir = under(root, "/sys/class/tty");
    std::error_code error;
    fs::directory_iterator entries(class_dir, error);
    if (error) throw std::runtime_error(class_dir + ": " + error.message());
    const auto names = stable_names(root);
    std::vector<hdiag_port> ports;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        hdiag_port port{};
        if (!read_entry(root, name, &port)) continue;
        const auto stable = names.find(name);
        if (stable != names.end()) copy_text(port.stable_name, stable->second);
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(), [](const hdiag_port& a, const hdiag_port& b) {
        return std::strcmp(a.device, b.device) < 0;
    });
    return ports;
}

// A /dev name is the kernel's name (under a test's root it may stand for
// anything); a stable name or another link is followed to the node.
std::string kernel_name(const std::string& root, const std::string& device) {
    if (device.rfind("/dev/", 0) == 0 && device.rfind("/dev/serial/", 0) != 0)
        return fs::path(device).filename().string();
    std::error_code error;
    const fs::path target = fs::canonical(host_path(root, device), error);
    return error ? fs::path(device).filename().string() : target.filename().string();
}

bool is_console(const std::string& root, const std::string& device) {
    if (is_in_process(device) || is_network(device)) return false;
    std::ifstream active(under(root, "/sys/class/tty/console/active"));
    const std::string name = kernel_name(root, device);
    for (std::string console; active >> console;)
        if (console == name) return true;
    return false;
}

bool describe_port(const std::string& root, const std::string& device, hdiag_port* out) {
    *out = blank_port(device);
    if (describe_library_port(device, out)) return true;
    const std::string path = host_path(root, device);
    std::error_code error;
    if (!fs::exists(path, error)) return false;
    // A /dev name of the listing, or a stable name pointing at one, keeps
    // what sysfs says about it, under the name the user gave.
    const std::string pts = pty_target(path);
    const std::string name = kernel_name(root, device);
    hdiag_port listed{};
    if (!name.empty() && read_entry(root, name, &listed)) {
        *out = listed;
        copy_text(out->device, device);
        const auto names = stable_names(root);
        const auto stable = names.find(name);
        if (stable != names.end()) copy_text(out->stable_name, stable->second);
        return true;
    }
    if (!pts.empty()) {
        out->kind = HDIAG_KIND_PTY;
        copy_text(out->description, pts);
    }
    return true;
}

}  // namespace halvo::diag_core
