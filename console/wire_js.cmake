# Writes OUTPUT, the page's wire.js, from HEADER (src/halvo4_wire.h): the
# numbers of the wire the page needs, from the one header the library, the
# motion engine and the console itself are built from.
file(STRINGS "${HEADER}" defines REGEX "^#define HALVO_POSITION_(MIN|CENTRE|MAX) [0-9]+")
set(fields "")
foreach(line IN LISTS defines)
  string(REGEX MATCH "^#define HALVO_POSITION_([A-Z]+) ([0-9]+)" _ "${line}")
  string(TOLOWER "${CMAKE_MATCH_1}" which)
  string(APPEND fields "  position_${which}: ${CMAKE_MATCH_2},\n")
endforeach()
if(NOT fields MATCHES "position_min.*position_centre.*position_max")
  message(FATAL_ERROR "${HEADER} has not the position range (HALVO_POSITION_MIN, _CENTRE, _MAX)")
endif()
file(WRITE "${OUTPUT}" "// Generated from src/halvo4_wire.h by console/wire_js.cmake: do not edit.\n'use strict';\nconst HALVO_WIRE = Object.freeze({\n${fields}});\n")
