# Fails unless a Windows binary imports from exactly the given DLLs of ours
# and otherwise only from Windows' own DLLs: the C, C++ and thread runtimes
# must be linked in, so that nothing else needs installing. With BOARD_CALLS,
# each of them must be among the imports from OstrelIO.dll (the library
# leaves the board calls to the board layer).
#   cmake -DBINARY=... -DOURS="OstrelIO.dll;..." [-DBOARD_CALLS=...] -DOBJDUMP=...
#         -P check_imports.cmake
# WS2_32: Winsock, for the network ports; MSWSOCK: its extensions (AcceptEx),
# for the console's server.
set(system_dlls KERNEL32.dll msvcrt.dll WINMM.dll WS2_32.dll MSWSOCK.dll)

execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${BINARY}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(imported "")
foreach(name IN LISTS names)
  string(SUBSTRING "${name}" 10 -1 dll)
  list(APPEND imported "${dll}")
endforeach()

set(foreign ${imported})
if(foreign)
  list(REMOVE_ITEM foreign ${system_dlls} ${OURS})
endif()
set(missing ${OURS})
if(missing AND imported)
  list(REMOVE_ITEM missing ${imported})
endif()
if(foreign OR missing)
  message(FATAL_ERROR "${BINARY} imports [${imported}]: not Windows' own nor expected: [${foreign}]; expected but not imported: [${missing}]")
endif()
if(BOARD_CALLS)
  if(NOT dump MATCHES "DLL Name: OstrelIO.dll\n[^\n]*Member-Name[^\n]*\n(([ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^\n]+\n)*)")
    message(FATAL_ERROR "${BINARY} imports nothing from OstrelIO.dll")
  endif()
  string(REGEX REPLACE "[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([^\n]+)\n" "\\1;" from_board "${CMAKE_MATCH_1}")
  string(REGEX REPLACE ";$" "" from_board "${from_board}")
  set(not_imported ${BOARD_CALLS})
  list(REMOVE_ITEM not_imported ${from_board})
  if(not_imported)
    message(FATAL_ERROR "${BINARY} does not import [${not_imported}] from OstrelIO.dll")
  endif()
endif()
message(STATUS "${BINARY} imports [${imported}]")
