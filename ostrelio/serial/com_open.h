// Opening a Win32 COM port for this process alone: no sharing, so a port
// another program holds fails at the open (ERROR_ACCESS_DENIED).
#ifndef OSTRELIO_SERIAL_COM_OPEN_H
#define OSTRELIO_SERIAL_COM_OPEN_H

#include <windows.h>

#include <string>

namespace ostrelio::serial {

// "COM7" and "\\.\COM12" name the same kind of port; only the second form
// opens COM10 and above, so every name without it (or \\?\) gets it.
std::string device_path(const std::string& port);

// INVALID_HANDLE_VALUE with GetLastError() set when the port cannot be had.
HANDLE open_exclusive(const std::string& port);

}  // namespace ostrelio::serial

#endif
