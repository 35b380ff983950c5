// The port itself, for what the checks must see below the library: the
// settings the port held before (to put them back), whether the driver
// keeps 115200 8E1 with parity checked, low latency, and the raw bytes
// that come back (the echo). One implementation per platform
// (raw_port_posix.cpp, raw_port_win32.cpp).
#ifndef HALVO_DIAG_RAW_PORT_H
#define HALVO_DIAG_RAW_PORT_H

#include <memory>
#include <string>
#include <vector>

namespace halvo::diag_core {

enum class OpenFailure {
    kNone,
    kMissing,    // no such device
    kDenied,     // the user may not open it
    kBusy,       // another process holds it
    kNotSerial,  // opened, but it is no serial port
    kOther,
};

class RawPort {
public:
    // Opens path for this process alone without changing its settings, and
    // saves them. nullptr with the reason in *failure and *message.
    static std::unique_ptr<RawPort> open(const std::string& path, OpenFailure* failure,
                                         std::string* message);

    virtual ~RawPort() = default;

    // Lets go of the port so that the library can open it (the settings
    // stay saved), and takes it back afterwards for restore(). false from
    // take_back when someone else took it meanwhile.
    virtual void let_go() = 0;
    virtual bool take_back() = 0;

    // Puts back the settings open() saved.
    virtual bool restore() = 0;

    // Sets 115200 8E1 with parity checked and reads it back. false with
    // what the driver did not keep. *note says what was not checkable (a
    // pseudo-terminal carries no parity bit).
    virtual bool set_robot_line(std::string* problem, std::string* note) = 0;

    // Asks for low latency: 1 granted, 0 refused, -1 the driver has no
    // such setting.
    virtual int ask_low_latency() = 0;

    // Empties the receive queue, sends out, and collects what comes back
    // until want bytes are in or wait_ms passed without another byte.
    virtual bool exchange(const std::vector<unsigned char>& out, std::size_t want, int wait_ms,
                          std::vector<unsigned char>* in, std::string* problem) = 0;
};

}  // namespace halvo::diag_core

#endif
