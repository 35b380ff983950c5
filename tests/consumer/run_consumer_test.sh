#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, then builds the consumer
# against it the two ways a user would (find_package, pkg-config), checks
# that every installed program and both consumers resolve their libraries
# inside the prefix, and runs both consumers on the simulated robot.
set -euo pipefail

usage="usage: run_consumer_test.sh BUILD_DIR CONSUMER_SRC C_COMPILER LIBDIR EXTRA_CFLAGS
Installs BUILD_DIR into a temporary prefix and builds and runs the consumer
in CONSUMER_SRC against it (LIBDIR as CMAKE_INSTALL_LIBDIR; EXTRA_CFLAGS for
sanitized builds, may be empty)."
if [[ ${1:-} == --help ]]; then
    echo "$usage"
    exit 0
fi
if [[ $# -ne 5 ]]; then
    echo "$usage" >&2
    exit 2
fi
build_dir=$1 consumer_src=$2 cc=$3 libdir=$4 extra_cflags=$5

work=$(mktemp -d /tmp/halvo4_consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
strict_cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror $extra_cflags"

step() { echo "== $*"; }

# The named binary must take libhalvo4_COM3 and libOstrelIO from the prefix.
check_libraries() {
    local binary=$1 resolved
    resolved=$(env -u LD_LIBRARY_PATH ldd "$binary")
    if grep -q "not found" <<<"$resolved"; then
        echo "$binary: a library is not found:" >&2
        echo "$resolved" >&2
        exit 1
    fi
    local lib path
    for lib in libhalvo4_COM3.so.1 libOstrelIO.so.1; do
        path=$(awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3 }' <<<"$resolved")
        [[ -n $path ]] || continue # a program may use only the board layer
        if [[ $(realpath "$path") != $(realpath "$prefix/$libdir/$lib") ]]; then
            echo "$binary: $lib resolved outside $prefix/$libdir:" >&2
            echo "$resolved" >&2
            exit 1
        fi
    done
}

run_consumer() {
    local binary=$1 out
    check_libraries "$binary"
    out=$(env -u LD_LIBRARY_PATH OSTRELIO_COM3=sim "$binary")
    echo "$out"
    if [[ $out != "consumer: link acknowledged, options "* ]]; then
        echo "$binary: unexpected output" >&2
        exit 1
    fi
}

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

for program in "$prefix"/bin/*; do
    [[ -e $program ]] || continue
    step "installed program $(basename "$program") finds its libraries"
    check_libraries "$program"
done

step "consumer through find_package"
cmake -S "$consumer_src" -B "$work/cmake-build" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$strict_cflags" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
run_consumer "$work/cmake-build/consumer"

step "consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086  # pkg-config output is a word list
"$cc" $strict_cflags "$consumer_src/consumer.c" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs halvo4) \
    -Wl,-rpath,"$(pkg-config --variable=libdir halvo4)"
run_consumer "$work/pc-consumer"
