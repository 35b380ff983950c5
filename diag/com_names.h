// What the names Windows gives a COM port tell: the kind of its kernel
// device, the USB IDs of its hardware ID, the serial number in its
// instance ID. Plain text work, built on every system so that it is
// tested everywhere; list_win32.cpp uses it.
#ifndef HALVO_DIAG_COM_NAMES_H
#define HALVO_DIAG_COM_NAMES_H

#include <string>

#include "halvo4_diag.h"

namespace halvo::diag_core {

std::string lower(std::string text);

// "COM5", "com12": a COM name with its number.
bool is_com_name(const std::string& name);

// The kind by the kernel device a COM name stands for (QueryDosDevice's
// target).
hdiag_kind kind_of_target(const std::string& target);

// The 4 hex digits after key ("VID_", "PID_") in a hardware ID, -1 when
// there are none.
int id_after(const std::string& hardware_id, const char* key);

// The USB serial number in a device instance ID, "" when it has none.
std::string serial_of(const std::string& instance_id);

// "USB Serial Port (COM5)" without " (COM5)".
std::string without_port_suffix(const std::string& name);

}  // namespace halvo::diag_core

#endif
