# Fails unless the functions a shared library exports are exactly the
# functions its public header declares with the given export macro: the
# dynamic symbols of an ELF object (nm), the export table of a Windows DLL
# (objdump -p). HEADER may be a list, MACRO an alternation ("(A_API|B_API)").
# ALSO is a regular expression for further exported names the header's
# classes account for (a C++ API's mangled names).
#   cmake -DLIBRARY=... -DHEADER=... -DMACRO=HALVO_API [-DOBJDUMP=...] [-DALSO=...] -P check_exports.cmake
# HEADER may name several headers (a library with an extension of its own).
set(header "")
foreach(one IN LISTS HEADER)
  file(READ "${one}" text)
  string(APPEND header "${text}")
endforeach()
string(REGEX MATCHALL "${MACRO}[ \t]+[A-Za-z_0-9 \t\\*]+[ \t\\*]([A-Za-z_][A-Za-z_0-9]*)\\(" decls "${header}")
set(declared "")
foreach(decl IN LISTS decls)
  string(REGEX REPLACE ".*[ \t\\*]([A-Za-z_][A-Za-z_0-9]*)\\($" "\\1" name "${decl}")
  list(APPEND declared "${name}")
endforeach()
list(SORT declared)

set(exported "")
if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
  endif()
  # The export table's names, one "[ n] name" line each after its heading.
  if(NOT dump MATCHES "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)")
    message(FATAL_ERROR "${LIBRARY} has no export table")
  endif()
  # (Brackets would upset CMake's list splitting: they go first.)
  string(REGEX REPLACE "[ \t]+\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exported "${CMAKE_MATCH_1}")
  string(REGEX REPLACE ";$" "" exported "${exported}")
else()
  execute_process(COMMAND nm -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
  foreach(line IN LISTS lines)
    # Text, data and BSS symbols are ours; the toolchain adds nothing else to
    # the dynamic table of a library built with hidden visibility.
    if(line MATCHES "^[0-9a-f]+ [TDBRVW] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(ALSO)
  set(also_exported ${exported})
  list(FILTER also_exported INCLUDE REGEX "${ALSO}")
  list(FILTER exported EXCLUDE REGEX "${ALSO}")
  if(NOT also_exported)
    message(FATAL_ERROR "${LIBRARY}: nothing exported matches ${ALSO}")
  endif()
endif()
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
