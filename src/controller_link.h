// Internal view of a controller record as a transport Link.
#ifndef HALVO_CONTROLLER_LINK_H
#define HALVO_CONTROLLER_LINK_H

#include "halvo4.h"
#include "transport.h"

namespace halvo {

inline Link controller_link(HalvoInstance* record) {
    return Link{"halvo", record->swap, HALVO_SWAP_SIZE, record->error, record->debug != 0, false};
}

}  // namespace halvo

#endif
