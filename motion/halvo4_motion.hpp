// halvo4_motion.hpp: the C++17 API of libhalvo4_motion, moving many ICS
// servos together and finding them: the engine (motion_engine.hpp, with
// its servo bus, clock, robot description, limits and teaching) and its
// bus over libhalvo4_COM3's ICS link (link_bus.hpp). The C API,
// halvo4_motion.h, is the same engine for C and ctypes.
#ifndef HALVO4_MOTION_HPP
#define HALVO4_MOTION_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "halvo4_motion.hpp needs C++17"
#endif

#include "halvo4.h"
#include "halvo4_motion.h"
#include "link_bus.hpp"
#include "motion_engine.hpp"

#endif
