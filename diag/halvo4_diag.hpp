// halvo4_diag.hpp: the C++ API of libhalvo4_diag, header only, over the C
// calls of halvo4_diag.h. C++17.
//
//   halvo::diag::list_ports()   every serial port, as hdiag_port records
//   halvo::diag::probe_ports()  the acknowledge exchange on each port
//   halvo::diag::doctor()       every check on one port
//
// A failure to read the system's port list throws std::runtime_error with
// the reason.
#ifndef HALVO4_DIAG_HPP
#define HALVO4_DIAG_HPP

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvo4_diag.h"

namespace halvo::diag {

using Port = hdiag_port;
using ProbeResult = hdiag_probe_result;
using Report = hdiag_report;

// root: the tree that stands for "/" (tests); empty for the machine.
inline std::vector<Port> list_ports(const std::string& root = {}) {
    char error[HDIAG_DETAIL_SIZE] = "";
    std::vector<Port> ports(16);
    for (;;) {
        const int n = hdiag_list_ports(root.c_str(), ports.data(), static_cast<int>(ports.size()),
                                       error, sizeof error);
        if (n < 0) throw std::runtime_error(error);
        const bool fits = static_cast<std::size_t>(n) <= ports.size();
        ports.resize(static_cast<std::size_t>(n));
        if (fits) return ports;
    }
}

// The port device names (false in *exists when there is no such device).
inline Port describe_port(const std::string& device, const std::string& root = {},
                          bool* exists = nullptr) {
    Port port{};
    const bool found = hdiag_describe_port(root.c_str(), device.c_str(), &port) == 0;
    if (exists) *exists = found;
    return port;
}

inline std::string default_port() {
    char name[HDIAG_PATH_SIZE];
    hdiag_default_port(name, sizeof name);
    return name;
}

// The ports named (none: the listed USB adapters), each probed once.
inline std::vector<ProbeResult> probe_ports(const std::vector<std::string>& extra = {},
                                            int timeout_ms = 50, const std::string& root = {}) {
    std::vector<const char*> names(extra.size());
    std::transform(extra.begin(), extra.end(), names.begin(),
                   [](const std::string& name) { return name.c_str(); });
    char error[HDIAG_DETAIL_SIZE] = "";
    std::vector<ProbeResult> results;
    // Sized by a first call that probes nothing, so no port is probed twice.
    const int n = hdiag_probe_ports(root.c_str(), names.data(), static_cast<int>(names.size()),
                                    timeout_ms, nullptr, 0, error, sizeof error);
    if (n < 0) throw std::runtime_error(error);
    results.resize(static_cast<std::size_t>(n));
    const int m = hdiag_probe_ports(root.c_str(), names.data(), static_cast<int>(names.size()),
                                    timeout_ms, results.data(), n, error, sizeof error);
    if (m < 0) throw std::runtime_error(error);
    if (m < n) results.resize(static_cast<std::size_t>(m));  // a port went away between the calls
    return results;
}

// Every check on device (empty: the port the library would open).
inline Report doctor(const std::string& device = {}, const std::string& root = {}) {
    Report report{};
    (void)hdiag_doctor(root.c_str(), device.c_str(), &report);
    return report;
}

}  // namespace halvo::diag

#endif
