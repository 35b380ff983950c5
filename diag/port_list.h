// The machine's serial ports: listing them, and describing one the user
// names. One implementation per platform (list_linux.cpp, list_win32.cpp).
#ifndef HALVO_DIAG_PORT_LIST_H
#define HALVO_DIAG_PORT_LIST_H

#include <string>
#include <vector>

#include "halvo4_diag.h"

namespace halvo::diag_core {

// Every serial port, sorted by device name. Throws std::runtime_error when
// the system's list cannot be read at all.
std::vector<hdiag_port> list_ports(const std::string& root);

// Fills *out for device; false when it does not exist.
bool describe_port(const std::string& root, const std::string& device, hdiag_port* out);

// The path to open for device: under root for /dev names when a root is
// given (a test's tree), else device itself.
std::string host_path(const std::string& root, const std::string& device);

// The system's own name of the port (ttyUSB0 for a stable name of it;
// COM5 on Windows).
std::string kernel_name(const std::string& root, const std::string& device);

// True when the kernel writes its console to the port (Linux: the active
// consoles of /sys/class/tty/console, ttyS0 on many servers): no probe or
// doctor opens it, since its settings and the bytes sent belong to the
// system's messages and logins.
bool is_console(const std::string& root, const std::string& device);

// OSTRELIO_COM3 when set, else the board layer's default port.
std::string default_port();

// True for the board layer's in-process robots (sim, sim:..., replay:...).
bool is_in_process(const std::string& device);
// True for the network line's names (tcp://HOST:PORT, rfc2217://HOST:PORT).
bool is_network(const std::string& device);
// The ports the board layer reaches with no device of this machine: its
// in-process robots and the network line. True, with the kind and the
// description filled in, for those.
bool describe_library_port(const std::string& device, hdiag_port* out);

// An empty record: every number -1 (not known), every text empty.
hdiag_port blank_port(const std::string& device);

}  // namespace halvo::diag_core

#endif
