# The `wheel` target: a platform wheel of the Python package halvo4 that
# carries the shared libraries inside the package, from this build's
# install rules (so the libraries find each other in their own folder):
# build/<preset>/wheel/halvo4-<version>-py3-none-<platform>.whl.
#
# The libraries the wheel carries, in one place: add a library here when
# the package comes to drive it.
set(HALVO_WHEEL_LIBRARIES halvo4_COM3 OstrelIO halvo4_motion halvo4_diag)

find_program(HALVO_WHEEL_PYTHON NAMES python3 python DOC "Python 3.11+ that makes the wheel")
if(NOT HALVO_WHEEL_PYTHON)
  message(STATUS "No python3: the wheel target is left out")
  return()
endif()

set(halvo_wheel_stage ${PROJECT_BINARY_DIR}/wheel-stage)
set(halvo_wheel_files)
foreach(library IN LISTS HALVO_WHEEL_LIBRARIES)
  if(WIN32)
    # DLLs are installed beside the programs, under the name Windows loads.
    list(APPEND halvo_wheel_files "${halvo_wheel_stage}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${library}>")
  else()
    # Under its SONAME, the name the others ask the loader for.
    list(APPEND halvo_wheel_files "${halvo_wheel_stage}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:${library}>")
  endif()
endforeach()
if(WIN32)
  set(halvo_wheel_platform win_amd64)
else()
  execute_process(COMMAND ${HALVO_WHEEL_PYTHON} -c
    "import sysconfig; print(sysconfig.get_platform().replace('-', '_').replace('.', '_'))"
    OUTPUT_VARIABLE halvo_wheel_platform OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

add_custom_target(wheel
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${halvo_wheel_stage} ${PROJECT_BINARY_DIR}/wheel
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${halvo_wheel_stage} --strip
  COMMAND ${HALVO_WHEEL_PYTHON} ${PROJECT_SOURCE_DIR}/python/make_wheel.py
    --version ${PROJECT_VERSION} --platform ${halvo_wheel_platform}
    --out ${PROJECT_BINARY_DIR}/wheel ${halvo_wheel_files}
  DEPENDS ${HALVO_WHEEL_LIBRARIES}
  COMMENT "Making the halvo4 wheel (${halvo_wheel_platform})"
  VERBATIM)

if(WIN32 AND HALVO_BUILD_TESTS)
  # No Python runs under wine: the Windows wheel is checked on the host.
  set(halvo_wheel_names)
  foreach(library IN LISTS HALVO_WHEEL_LIBRARIES)
    list(APPEND halvo_wheel_names "halvo4/$<TARGET_FILE_NAME:${library}>")
  endforeach()
  add_test(NAME wheel.win_amd64
    COMMAND ${HALVO_WHEEL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/python/wheel_contents.py
      ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${halvo_wheel_names}
      halvo4/py.typed halvo4/__init__.py)
  set_tests_properties(wheel.win_amd64 PROPERTIES TIMEOUT 120)
endif()
