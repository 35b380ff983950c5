# Puts `LIBRARY "DLL"` at the head of the export list DEF that the linker
# wrote, so that an import library made from it (MinGW's dlltool --input-def,
# MSVC's lib /def:) binds to the right DLL with no --dllname or /name: of
# its own.
#   cmake -DDEF=file.def -DDLL=name.dll -P def_library_line.cmake
file(READ "${DEF}" exports)
if(NOT exports MATCHES "^LIBRARY ")
  file(WRITE "${DEF}" "LIBRARY \"${DLL}\"\n${exports}")
endif()
