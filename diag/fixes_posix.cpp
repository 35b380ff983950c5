/*
 * Builds the fix texts for a Linux shell; nothing is run here.
 */
#include "fixes.h"

namespace halvo::diag_core {

// tty_name becomes a sysfs folder, so it has to be bare: ttyUSB0, not /dev/ttyUSB0.
std::string latency_fix(const std::string& tty_name) {
    return "set it to 1 ms now: echo 1 | sudo tee /sys/bus/usb-serial/devices/" + tty_name +
           "/latency_timer; for good, a udev rule in /etc/udev/rules.d/99-halvo.rules: "
           "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
           "ATTR{latency_timer}=\"1\"";
}

std::string busy_fix(const std::string& device) {
    return "close the other program that has it open (fuser -v " + device + " names it)";
}

}  // namespace halvo::diag_core
