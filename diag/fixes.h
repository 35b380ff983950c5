// The fixes whose words depend on the system.
#ifndef HALVO_DIAG_FIXES_H
#define HALVO_DIAG_FIXES_H

#include <string>

namespace halvo::diag_core {

// How to set a USB adapter's latency timer to 1 ms (tty_name: ttyUSB0).
std::string latency_fix(const std::string& tty_name);

// How to find the program that has device open.
std::string busy_fix(const std::string& device);

}  // namespace halvo::diag_core

#endif
