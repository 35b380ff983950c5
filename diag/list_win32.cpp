// Serial ports on Windows: the COM names of the system's DOS device list
// (QueryDosDevice, the list the board layer names when a port is missing),
// each with the kind its kernel device tells, and for a port that Plug and
// Play knows (SetupAPI's Ports class) the hardware ID's USB vendor and
// product, the manufacturer, the device's name, the serial number in its
// instance ID and an FTDI adapter's latency timer.
#include <windows.h>
// SetupAPI needs the Windows types first.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "com_names.h"
#include "port_list.h"
#include "text.h"

namespace halvo::diag_core {
namespace {

// GUID_DEVCLASS_PORTS: the "Ports (COM & LPT)" device class.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Every DOS device name (zero-separated, an empty name last).
std::vector<std::string> dos_device_names() {
    std::string names(16384, '\0');
    DWORD n = 0;
    while ((n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 22))
        names.resize(names.size() * 2);
    if (n == 0) throw std::runtime_error("the system's device list cannot be read");
    names.resize(n);
    std::vector<std::string> list;
    for (std::size_t at = 0, end; (end = names.find('\0', at)) != std::string::npos && end > at;
         at = end + 1)
        list.push_back(names.substr(at, end - at));
    return list;
}

std::string dos_target(const std::string& name) {
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) ? target : "";
}

std::string property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD which) {
    char value[1024] = "";
    if (!SetupDiGetDeviceRegistryPropertyA(
            set, device, which, nullptr, reinterpret_cast<BYTE*>(value), sizeof value - 2, nullptr))
        return "";
    value[sizeof value - 1] = '\0';
    return value;  // a multi-string's first string
}

// What Plug and Play knows of each COM port, by upper-case name.
std::map<std::string, hdiag_port> plug_and_play_ports() {
    std::map<std::string, hdiag_port> ports;
    HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char name[64] = "";
        DWORD size = sizeof name - 1;
        DWORD type = 0;
        const bool named =
            RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        DWORD latency = 0;
        DWORD latency_size = sizeof latency;
        const bool has_latency =
            RegQueryValueExA(key, "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency),
                             &latency_size) == ERROR_SUCCESS &&
            type == REG_DWORD;
        RegCloseKey(key);
        name[sizeof name - 1] = '\0';
        if (!named || !is_com_name(name)) continue;
        hdiag_port port = blank_port(name);
        const std::string hardware = property(set, &device, SPDRP_HARDWAREID);
        const std::string enumerator = lower(property(set, &device, SPDRP_ENUMERATOR_NAME));
        if (enumerator == "usb" || enumerator == "ftdibus") port.kind = HDIAG_KIND_USB;
        else if (enumerator == "bthenum") port.kind = HDIAG_KIND_BLUETOOTH;
        else if (enumerator == "acpi") port.kind = HDIAG_KIND_UART;
        port.usb_vendor = id_after(hardware, "VID_");
        port.usb_product = id_after(hardware, "PID_");
        copy_text(port.manufacturer, property(set, &device, SPDRP_MFG));
        copy_text(port.product, without_port_suffix(property(set, &device, SPDRP_FRIENDLYNAME)));
        copy_text(port.driver, property(set, &device, SPDRP_SERVICE));
        char instance[512] = "";
        if (SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr))
            copy_text(port.serial, serial_of(instance));
        if (has_latency) port.latency_timer_ms = static_cast<int>(latency);
        ports[lower(name)] = port;
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// Whether a COM name the device list does not know opens all the same
// (wine resolves the COM links made after it started, but lists none of
// them). Access 0 asks the port nothing; a port held by another program
// refuses even that, and is there.
bool answers_open(const std::string& name) {
    const HANDLE handle =
        CreateFileA(("\\\\.\\" + name).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

unsigned long number_of(const char* com_name) { return std::strtoul(com_name + 3, nullptr, 10); }

hdiag_port describe_com(const std::string& name, const std::map<std::string, hdiag_port>& pnp) {
    const auto known = pnp.find(lower(name));
    hdiag_port port = known != pnp.end() ? known->second : blank_port(name);
    copy_text(port.device, name);
    const std::string target = dos_target(name);
    if (port.kind == HDIAG_KIND_OTHER) port.kind = kind_of_target(target);
    if (!*port.description) copy_text(port.description, target);
    return port;
}

}  // namespace

std::string host_path(const std::string&, const std::string& device) { return device; }

// Windows has no serial console of its own (EMS is set up off the COM
// list, and then Windows holds the port).
bool is_console(const std::string&, const std::string&) { return false; }

std::string kernel_name(const std::string&, const std::string& device) {
    return device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
}

std::vector<hdiag_port> list_ports(const std::string&) {
    const auto pnp = plug_and_play_ports();
    std::set<std::string> names;
    for (const std::string& name : dos_device_names())
        if (is_com_name(name)) names.insert(name);
    std::vector<hdiag_port> ports(names.size());
    std::transform(names.begin(), names.end(), ports.begin(),
                   [&pnp](const std::string& name) { return describe_com(name, pnp); });
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const hdiag_port& a, const hdiag_port& b) {
        return number_of(a.device) < number_of(b.device);
    });
    return ports;
}

bool describe_port(const std::string&, const std::string& device, hdiag_port* out) {
    *out = blank_port(device);
    if (describe_library_port(device, out)) return true;
    const std::string name = kernel_name("", device);
    if (!is_com_name(name) || (dos_target(name).empty() && !answers_open(name))) return false;
    *out = describe_com(name, plug_and_play_ports());
    copy_text(out->device, device);
    return true;
}

}  // namespace halvo::diag_core
