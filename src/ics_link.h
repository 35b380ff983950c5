// Internal view of an ICS record as a transport Link.
#ifndef HALVO_ICS_LINK_H
#define HALVO_ICS_LINK_H

#include "halvo4.h"
#include "transport.h"

namespace halvo {

// The ICS debug flag is one byte wide; the exchange zero-fills the reply
// area so that bytes a servo never sends read as 0.
inline Link ics_link(ICSData* record) {
    return Link{"ics", record->swap, ICS_SWAP_SIZE, record->error, record->debug != 0, true};
}

}  // namespace halvo

#endif
