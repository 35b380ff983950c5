# Install rules and the CMake / pkg-config packages: added by their own change.
