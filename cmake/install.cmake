# Install rules: the libraries with their SONAME links, the public
# headers, whichever programs this tree builds, a CMake package
# (find_package(halvo4 CONFIG) -> halvo4::halvo4_COM3, halvo4::OstrelIO) and
# a pkg-config file, all in the GNUInstallDirs places.
include(CMakePackageConfigHelpers)

set(HALVO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/halvo4")
set(HALVO_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# Installed files find their libraries beside them, wherever the tree is
# unpacked: libhalvo4_COM3 finds libOstrelIO in its own directory, the
# programs look in ../lib (a runpath of the program does not reach the
# dependencies of its libraries, so each library carries its own).
file(RELATIVE_PATH halvo_bin_to_lib
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
set_target_properties(halvo4_COM3 halvo4_motion halvo4_diag PROPERTIES INSTALL_RPATH "$ORIGIN")

set(halvo_programs)
foreach(program IN ITEMS halvo halvo-sim halvo-console halvo-bridge pio_watch adc_watch servo_sweep)
  if(TARGET ${program})
    list(APPEND halvo_programs ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${halvo_bin_to_lib}")
  endif()
endforeach()

# The header list is named relative to src/; install() resolves it here.
set_target_properties(halvo4_COM3 PROPERTIES PUBLIC_HEADER
  "${PROJECT_SOURCE_DIR}/src/halvo4.h")
set_target_properties(halvo4_motion PROPERTIES PUBLIC_HEADER
  "${PROJECT_SOURCE_DIR}/motion/halvo4_motion.h;${PROJECT_SOURCE_DIR}/motion/hmotion_api.h;${PROJECT_SOURCE_DIR}/motion/halvo4_motion.hpp;${PROJECT_SOURCE_DIR}/motion/motion_engine.hpp;${PROJECT_SOURCE_DIR}/motion/servo_bus.hpp;${PROJECT_SOURCE_DIR}/motion/link_bus.hpp;${PROJECT_SOURCE_DIR}/motion/ics_link_bus.hpp;${PROJECT_SOURCE_DIR}/motion/robot_description.hpp;${PROJECT_SOURCE_DIR}/motion/motion_limits.hpp;${PROJECT_SOURCE_DIR}/motion/teach.hpp;${PROJECT_SOURCE_DIR}/motion/mirror.hpp")
set_target_properties(halvo4_diag PROPERTIES PUBLIC_HEADER
  "${PROJECT_SOURCE_DIR}/diag/halvo4_diag.h;${PROJECT_SOURCE_DIR}/diag/halvo4_diag.hpp")

if(WIN32)
  # Windows: each DLL goes beside the programs in bin/, where Windows looks
  # for a program's DLLs; its import library (MinGW) and its .def file
  # (MSVC's lib /def: makes an import library from it) go to lib/.
  set(halvo_dll_destinations
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(library halvo4_COM3 OstrelIO halvo4_motion halvo4_diag)
    install(FILES "$<TARGET_GENEX_EVAL:${library},$<TARGET_PROPERTY:${library},HALVO_DEF_FILE>>"
      DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
endif()

install(TARGETS halvo4_COM3 OstrelIO halvo4_motion halvo4_diag EXPORT halvo4Targets
  ${halvo_dll_destinations}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(halvo_programs)
  install(TARGETS ${halvo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT halvo4Targets
  NAMESPACE halvo4::
  DESTINATION ${HALVO_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/halvo4Config.cmake.in
  ${PROJECT_BINARY_DIR}/halvo4Config.cmake
  INSTALL_DESTINATION ${HALVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/halvo4ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/halvo4Config.cmake
  ${PROJECT_BINARY_DIR}/halvo4ConfigVersion.cmake
  DESTINATION ${HALVO_INSTALL_CMAKEDIR})

# The .pc file names its prefix relative to its own place, so the tree
# stays usable when installed with --prefix or unpacked elsewhere.
file(RELATIVE_PATH halvo_pc_to_prefix
  "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" halvo_pc_to_prefix "${halvo_pc_to_prefix}")
file(RELATIVE_PATH halvo_prefix_to_lib "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH halvo_prefix_to_include
  "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/halvo4.pc.in ${PROJECT_BINARY_DIR}/halvo4.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/halvo4.pc DESTINATION ${HALVO_INSTALL_PKGCONFIGDIR})

# ---- The C++ header, the Python package and the license ------------------
# halvo4.hpp goes beside halvo4.h. The Python package goes to
# <prefix>/${HALVO_INSTALL_PYTHONDIR}/halvo4 (put that folder on PYTHONPATH),
# with a generated _installed.py naming the library folders relative to the
# package, so the installed package finds the installed libraries wherever
# the tree is unpacked.
install(FILES ${PROJECT_SOURCE_DIR}/src/halvo4.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(HALVO_INSTALL_PYTHONDIR "lib/python3/site-packages" CACHE STRING
  "Where cmake --install puts the Python package halvo4, relative to the prefix")
if(IS_ABSOLUTE "${HALVO_INSTALL_PYTHONDIR}")
  set(halvo_python_package "${HALVO_INSTALL_PYTHONDIR}/halvo4")
else()
  set(halvo_python_package "${CMAKE_INSTALL_PREFIX}/${HALVO_INSTALL_PYTHONDIR}/halvo4")
endif()
# Shared objects live in lib, DLLs in bin.
file(RELATIVE_PATH halvo_package_to_lib "${halvo_python_package}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH halvo_package_to_bin "${halvo_python_package}" "${CMAKE_INSTALL_FULL_BINDIR}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/_installed.py CONTENT
"# Written by cmake --install: where the installed tree keeps libhalvo4_COM3,
# relative to this package (shared objects in lib, DLLs in bin).
LIBRARY_DIRS = (\"${halvo_package_to_lib}\", \"${halvo_package_to_bin}\")
")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/halvo4 DESTINATION ${HALVO_INSTALL_PYTHONDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py
  DESTINATION ${HALVO_INSTALL_PYTHONDIR}/halvo4)

# The package's metadata beside it, so that importlib.metadata (and pip
# list) knows its version in the installed tree.
find_program(HALVO_METADATA_PYTHON NAMES python3 python)
if(HALVO_METADATA_PYTHON)
  execute_process(COMMAND ${HALVO_METADATA_PYTHON} ${PROJECT_SOURCE_DIR}/python/make_wheel.py
      --version ${PROJECT_VERSION} --dist-info ${PROJECT_BINARY_DIR}/python
    RESULT_VARIABLE halvo_metadata_failed)
  if(halvo_metadata_failed)
    message(FATAL_ERROR "python/make_wheel.py could not write the package's metadata")
  endif()
  install(DIRECTORY ${PROJECT_BINARY_DIR}/python/halvo4-${PROJECT_VERSION}.dist-info
    DESTINATION ${HALVO_INSTALL_PYTHONDIR})
else()
  message(WARNING "No python3: the installed Python package carries no version metadata")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
