// The exclusive open of a COM port through the \\.\ device namespace.
#include "serial/com_open.h"

namespace ostrelio::serial {

std::string device_path(const std::string& port) {
    return port.rfind("\\\\.\\", 0) == 0 || port.rfind("\\\\?\\", 0) == 0 ? port : "\\\\.\\" + port;
}

HANDLE open_exclusive(const std::string& port) {
    return CreateFileA(device_path(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace ostrelio::serial
