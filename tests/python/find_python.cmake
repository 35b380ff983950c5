# The Python interpreter for the Python package's tests and the install
# consumer test, and what its processes need in their environment here.
# Included once from tests/CMakeLists.txt; sets
#   halvo_python         the interpreter, empty when none fits
#   halvo_python_reason  why none fits
#   halvo_python_runtime environment entries (a list) for a Python process
#                        that loads this build's libraries
#
# The interpreter must have pytest and matplotlib. Debian's /usr/bin/python3
# is tried first (with python3-pytest and python3-matplotlib), since a
# python3 earlier on PATH (pyenv, a venv) often has neither; HALVO_PYTHON
# names another. -DHALVO_PYTHON_TESTS=OFF leaves the Python tests out on
# purpose.
option(HALVO_PYTHON_TESTS "Run the Python package's tests (needs pytest and matplotlib)" ON)
set(HALVO_PYTHON "" CACHE FILEPATH "Python 3 with pytest and matplotlib for the Python tests")

set(halvo_python "")
set(halvo_python_reason "")
set(halvo_python_runtime "")
if(NOT HALVO_PYTHON_TESTS)
  return()
endif()

set(tried)
find_program(halvo_python_on_path NAMES python3 python NO_CACHE)
foreach(candidate IN ITEMS "${HALVO_PYTHON}" /usr/bin/python3 "${halvo_python_on_path}")
  if(candidate AND EXISTS "${candidate}")
    execute_process(COMMAND "${candidate}" -c "import pytest, matplotlib"
      RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    list(APPEND tried "${candidate}")
    if(missing EQUAL 0)
      set(halvo_python "${candidate}")
      break()
    endif()
  endif()
endforeach()
if(NOT halvo_python)
  string(REPLACE ";" ", " tried "${tried}")
  set(halvo_python_reason "no Python 3 with pytest and matplotlib (tried: ${tried}); \
install python3-pytest and python3-matplotlib, set HALVO_PYTHON, or leave the Python \
tests out with -DHALVO_PYTHON_TESTS=OFF")
  return()
endif()

# Under the sanitizers a Python process must load their runtimes before the
# instrumented library, so they are preloaded, and the Python tests run
# there too. Worth it: ASan then watches the records and buffers the Python
# side allocates and hands to C (with PYTHONMALLOC=malloc they come from the
# heap ASan tracks), which no C++ test can see. CPython frees little at exit
# by design, so leak checking is off for these processes.
if(HALVO_SANITIZE)
  set(preload)
  foreach(runtime IN ITEMS libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "The Python tests under the sanitizers need ${runtime} of "
        "${CMAKE_CXX_COMPILER}; it names none (${path})")
    endif()
    list(APPEND preload "${path}")
  endforeach()
  list(JOIN preload ":" preload)
  set(halvo_python_runtime "LD_PRELOAD=${preload}" "PYTHONMALLOC=malloc"
    "ASAN_OPTIONS=detect_leaks=0")
endif()
