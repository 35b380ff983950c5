// link_bus.hpp: the motion engine's servo bus over libhalvo4_COM3's ICS
// link (part of the C++ API of libhalvo4_motion). Each request goes out
// through the link's swap buffer with ics_trx_timeout and a short reply
// timeout, so a servo that is not there costs a few milliseconds instead
// of the commands' fixed second. Every reply is checked against the
// request it answers (the command byte without its top bit, with the
// servo's ID; a parameter repeated; data bytes below 0x80), and an answer
// to an earlier request (a late reply) is read past, never taken for this
// one. With a reply timeout of 0 the library's own commands (ics_pos,
// ics_get_stretch...) run instead, with their second.
#ifndef HALVO4_LINK_BUS_HPP
#define HALVO4_LINK_BUS_HPP

#include <memory>
#include <mutex>

#include "halvo4.h"
#include "motion_engine.hpp"

namespace halvo::motion {

// The bus over record, an open ICS link (ics_init). lock: held around each
// request, for a link that other threads use too (ics_link_bus.hpp gives
// halvo4.hpp's line lock); nullptr when nothing else uses COM3 while the
// bus does. clock: times the exchanges, for a reply timeout that follows
// the line (nullptr: board_clock()). All three outlive the bus. Throws
// std::invalid_argument for a null record.
HMOTION_API std::unique_ptr<ServoBus> link_bus(ICSData* record, std::mutex* lock = nullptr,
                                               Clock* clock = nullptr);

}  // namespace halvo::motion

#endif
