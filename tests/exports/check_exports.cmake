# Fails unless the dynamic symbols a shared library defines are exactly the
# functions its public header declares with the given export macro.
#   cmake -DLIBRARY=... -DHEADER=... -DMACRO=HALVO_API -P check_exports.cmake
file(READ "${HEADER}" header)
string(REGEX MATCHALL "${MACRO}[ \t]+[A-Za-z_0-9 \t\\*]+[ \t\\*]([A-Za-z_][A-Za-z_0-9]*)\\(" decls "${header}")
set(declared "")
foreach(decl IN LISTS decls)
  string(REGEX REPLACE ".*[ \t\\*]([A-Za-z_][A-Za-z_0-9]*)\\($" "\\1" name "${decl}")
  list(APPEND declared "${name}")
endforeach()
list(SORT declared)

execute_process(COMMAND nm -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(exported "")
foreach(line IN LISTS lines)
  # Text, data and BSS symbols are ours; the toolchain adds nothing else to
  # the dynamic table of a library built with hidden visibility.
  if(line MATCHES "^[0-9a-f]+ [TDBRVW] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)

if(NOT declared STREQUAL exported)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "${LIBRARY}: exported but not declared: [${extra}]; declared but not exported: [${missing}]")
endif()
list(LENGTH declared n)
message(STATUS "${LIBRARY}: exactly the ${n} declared functions are exported")
