// Internal views of the two records as transport Links: the only places
// where the families differ in how the shared transport treats them.
#ifndef HALVO_LINKS_H
#define HALVO_LINKS_H

#include "halvo4.h"
#include "transport.h"

namespace halvo {

// The controller's debug flag is tested as a whole 32-bit value; its
// exchange leaves the request's bytes behind a short reply.
inline Link controller_link(HalvoInstance* record) {
    return Link{"halvo", record->swap, HALVO_SWAP_SIZE, record->error, record->debug != 0, false};
}

// The ICS debug flag is one byte wide; the exchange zero-fills the reply
// area so that bytes a servo never sends read as 0.
inline Link ics_link(ICSData* record) {
    return Link{"ics", record->swap, ICS_SWAP_SIZE, record->error, record->debug != 0, true};
}

// Counts a call takes as unsigned: a negative one is a huge one.
inline std::uint64_t as_unsigned(std::int32_t count) { return static_cast<std::uint32_t>(count); }

// Receive counts a call takes as signed: zero or less reads nothing.
inline std::uint64_t positive_or_zero(std::int32_t count) {
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

}  // namespace halvo

#endif
