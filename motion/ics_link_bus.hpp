// ics_link_bus.hpp: the motion engine's servo bus over a halvo::IcsLink
// (halvo4.hpp), for a C++ program that keeps its line in link objects.
#ifndef HALVO4_ICS_LINK_BUS_HPP
#define HALVO4_ICS_LINK_BUS_HPP

#include <memory>

#include "halvo4.hpp"
#include "link_bus.hpp"

namespace halvo::motion {

// Every request holds halvo::line_lock(), as the link's own calls do, so
// other threads may use their links meanwhile. The link stays open while
// the bus is used. Inline: the lock is the calling program's own.
inline std::unique_ptr<ServoBus> link_bus(IcsLink& link, Clock* clock = nullptr) {
    return link_bus(&link.record(), &line_lock(), clock);
}

}  // namespace halvo::motion

#endif
