# Fails unless every header a user of a library can reach through the
# library's include folders is one of the headers it installs: no internal
# header (a transport, a backend) is a public one by accident.
#   cmake -DDIRS=<include folders> -DPUBLIC=<public headers> -P check_headers.cmake
cmake_policy(SET CMP0057 NEW)
set(public_names "")
foreach(header IN LISTS PUBLIC)
  get_filename_component(name "${header}" NAME)
  list(APPEND public_names "${name}")
endforeach()
set(strays "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE reachable RELATIVE "${dir}" "${dir}/*.h" "${dir}/*.hpp")
  foreach(header IN LISTS reachable)
    if(NOT header IN_LIST public_names)
      list(APPEND strays "${dir}/${header}")
    endif()
  endforeach()
endforeach()
if(strays)
  string(REPLACE ";" "\n  " shown "${strays}")
  message(FATAL_ERROR "headers reachable but not public:\n  ${shown}")
endif()
message(STATUS "every reachable header is public: ${public_names}")
