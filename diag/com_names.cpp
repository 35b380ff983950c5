#include "com_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace halvo::diag_core {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_com_name(const std::string& name) {
    return name.size() > 3 && lower(name.substr(0, 3)) == "com" &&
           std::all_of(name.begin() + 3, name.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

// \Device\Serial0 is a UART, \Device\BthModem0 a Bluetooth link, the USB
// drivers' own names (USBSER000, VCP0, Silabser0, ProlificSerial0, ...)
// adapters. Wine links a COM name to a Unix device (a pty for halvo-sim).
hdiag_kind kind_of_target(const std::string& target) {
    const std::string t = lower(target);
    if (t.find("/dev/pts/") != std::string::npos) return HDIAG_KIND_PTY;
    if (t.find("bthmodem") != std::string::npos) return HDIAG_KIND_BLUETOOTH;
    for (const char* usb : {"usbser", "vcp", "silabser", "prolific", "ch34", "ttyusb", "ttyacm"})
        if (t.find(usb) != std::string::npos) return HDIAG_KIND_USB;
    if (t.find("\\device\\serial") != std::string::npos || t.find("/dev/ttys") != std::string::npos)
        return HDIAG_KIND_UART;
    return HDIAG_KIND_OTHER;
}

int id_after(const std::string& hardware_id, const char* key) {
    const std::size_t at = lower(hardware_id).find(lower(key));
    if (at == std::string::npos) return -1;
    const std::string digits = hardware_id.substr(at + std::strlen(key), 4);
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(),
                                           [](unsigned char c) { return std::isxdigit(c); }))
        return -1;
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 16));
}

// "USB\VID_2341&PID_0043\85736323838351F0E1B1" ends in the serial number
// (Windows makes up one with '&' in it for a device that has none);
// FTDI's "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" carries it after the
// last '+', with the port's letter appended.
std::string serial_of(const std::string& instance_id) {
    if (lower(instance_id).rfind("ftdibus\\", 0) == 0) {
        // The middle part, "VID_0403+PID_6001+A50285BIA".
        const std::size_t from = instance_id.find('\\') + 1;
        const std::size_t to = instance_id.find('\\', from);
        const std::string middle =
            instance_id.substr(from, to == std::string::npos ? to : to - from);
        const std::size_t first = middle.find('+');
        const std::size_t second = first == std::string::npos ? first : middle.find('+', first + 1);
        if (second == std::string::npos || middle.size() < second + 3) return "";
        return middle.substr(second + 1, middle.size() - second - 2);
    }
    const std::size_t slash = instance_id.rfind('\\');
    if (slash == std::string::npos || lower(instance_id).rfind("usb\\", 0) != 0) return "";
    const std::string last = instance_id.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : "";
}

std::string without_port_suffix(const std::string& name) {
    const std::size_t at = name.rfind(" (COM");
    return at == std::string::npos ? name : name.substr(0, at);
}

}  // namespace halvo::diag_core
