# halvo_export_api(TARGET MAP DEFINE): only the calls the public header marks
# (HALVO_API, OSTRELIO_API) leave the shared library TARGET. DEFINE is set
# while TARGET itself is built, which turns the header's macro into
# dllexport on Windows (dllimport for everyone else).
#   ELF: hidden visibility plus the version script MAP, which also keeps the
#        C++ runtime's template instantiations inside.
#   Windows: only dllexport'ed functions are exported; the linker also
#        writes the export list as a .def file beside the import library,
#        from which MSVC users make their own (lib /def:); the target's
#        HALVO_DEF_FILE property names it. Its LIBRARY line names the DLL.
function(halvo_export_api target map define)
  set_target_properties(${target} PROPERTIES DEFINE_SYMBOL ${define})
  if(WIN32)
    set(def "$<TARGET_LINKER_FILE_DIR:${target}>/$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>.def")
    target_link_options(${target} PRIVATE "LINKER:--output-def,${def}")
    set_target_properties(${target} PROPERTIES HALVO_DEF_FILE "${def}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DDLL=$<TARGET_FILE_NAME:${target}>
              -P ${PROJECT_SOURCE_DIR}/cmake/def_library_line.cmake
      VERBATIM)
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
