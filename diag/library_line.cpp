/*
 * Points the board layer at a port, then trades single packets over a link the caller has opened.
 * A PortSelection must exist before that link is opened. Every exchange reuses the link's swap
 * buffer, so each overwrites the last reply.
 */
#include "library_line.h"

#include <cstring>
#include <utility>

#include "halvo4_wire.h"
#include "ostrelio_select.h"

namespace halvo::diag_core {
namespace {

// One raw exchange; the reply's byte count (missing bytes read as 0).
int exchange(ICSData* link, const unsigned char* packet, std::size_t count, std::size_t reply,
             int timeout_ms) {
    std::memcpy(link->swap, packet, count);
    // Scaled by 1000: a 50 ms timeout is passed as 50000.
    return ics_trx_timeout(link, static_cast<std::uint32_t>(count),
                           static_cast<std::uint32_t>(reply), timeout_ms * 1000);
}

}  // namespace

PortSelection::PortSelection(const std::string& device) {
    const int n = oline_selected(nullptr, 0);
    if (n >= 0) {
        // One byte more than the length, for the terminating NUL that the resize below drops
        // again.
        std::string old(static_cast<std::size_t>(n) + 1, '\0');
        (void)oline_selected(old.data(), old.size());
        old.resize(static_cast<std::size_t>(n));
        old_ = std::move(old);
    }
    (void)oline_select(device.c_str());
}

// Null when nothing was selected before, which differs from an old selection that was empty.
PortSelection::~PortSelection() { (void)oline_select(old_ ? old_->c_str() : nullptr); }

bool acknowledged(ICSData* link, int timeout_ms) {
    static const unsigned char kAck[] = HALVO_ACK_PACKET;
    return exchange(link, kAck, sizeof kAck, 4, timeout_ms) == 4 && link->swap[2] == 0x06;
}

std::vector<unsigned char> acknowledge_reply(ICSData* link, int timeout_ms) {
    static const unsigned char kAck[] = HALVO_ACK_PACKET;
    const int n = exchange(link, kAck, sizeof kAck, 4, timeout_ms);
    // Copied out, so the bytes outlast the next exchange; a zero or negative count gives an empty
    // vector.
    return n > 0 ? std::vector<unsigned char>(link->swap, link->swap + n)
                 : std::vector<unsigned char>{};
}

int options_word(ICSData* link, int timeout_ms) {
    static const unsigned char kReadOptions[] = HALVO_OPTIONS_READ_PACKET;
    if (exchange(link, kReadOptions, sizeof kReadOptions, 5, timeout_ms) != 5 ||
        link->swap[1] != 0x00)
        return -1;
    // High byte first: 0x12 then 0x34 gives 0x1234.
    return link->swap[2] << 8 | link->swap[3];
}

}  // namespace halvo::diag_core
