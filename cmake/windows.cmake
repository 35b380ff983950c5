# Windows (MinGW) builds: binaries that run on a Windows machine with
# nothing else installed, laid out as they are shipped.

# The C, C++ and thread runtimes (libgcc, libstdc++, winpthreads) are linked
# into every DLL and program, so each imports only Windows' own DLLs and,
# where it should, libhalvo4_COM3.dll and OstrelIO.dll.
add_link_options(-static -static-libgcc -static-libstdc++)

# DLLs and programs side by side, as on the user's machine: Windows looks
# for a program's DLLs in the program's own folder first. Import libraries
# and .def files go to lib/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# Cross-built programs run here under wine, in the prefix the test run makes
# (tests/wine): the emulator of every test and every build step that runs one.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(HALVO_WINE_PREFIX_LINK ${PROJECT_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/run ${HALVO_WINE_PREFIX_LINK})
endif()
