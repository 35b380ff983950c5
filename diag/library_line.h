// Talking to the robot through libhalvo4_COM3 itself, on a port chosen
// for the call, so that the probe and the doctor see what the library sees.
#ifndef HALVO_DIAG_LIBRARY_LINE_H
#define HALVO_DIAG_LIBRARY_LINE_H

#include <optional>
#include <string>
#include <vector>

#include "halvo4.h"

namespace halvo::diag_core {

// Selects device as the line the board layer opens (oline_select) for the
// object's life; the old selection (or none) after.
class PortSelection {
public:
    explicit PortSelection(const std::string& device);
    ~PortSelection();
    PortSelection(const PortSelection&) = delete;
    PortSelection& operator=(const PortSelection&) = delete;

private:
    std::optional<std::string> old_;
};

// The acknowledge packet (04 FE 06 08) over an open ICS link, waiting
// timeout_ms for the reply: true when the controller acknowledged.
bool acknowledged(ICSData* link, int timeout_ms);

// The bytes that came back as the reply to the acknowledge packet within
// timeout_ms (none, or fewer or other than 04 FE 06 08).
std::vector<unsigned char> acknowledge_reply(ICSData* link, int timeout_ms);

// The options word (byte 0x0000 high, 0x0001 low) by a memory read over
// an open ICS link; -1 when no proper reply came within timeout_ms.
int options_word(ICSData* link, int timeout_ms);

}  // namespace halvo::diag_core

#endif
