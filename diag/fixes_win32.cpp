/*
 * Words the same two fixes for Windows, where the latency advice is a path through dialogs and
 * needs no port name.
 */
#include "fixes.h"

namespace halvo::diag_core {

std::string latency_fix(const std::string&) {
    return "set it to 1 ms: Device Manager, the port's Properties, Port Settings, Advanced, "
           "Latency Timer (msec)";
}

std::string busy_fix(const std::string& device) {
    return "close the other program that has " + device +
           " open (a terminal, an IDE's serial monitor, another robot program)";
}

}  // namespace halvo::diag_core
