#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, then builds the consumer
# against it the two ways a user would (find_package, pkg-config), checks
# that every installed program and both consumers resolve their libraries
# inside the prefix, and runs both consumers on the simulated robot.
set -euo pipefail

usage="usage: run_consumer_test.sh BUILD_DIR CONSUMER_SRC C_COMPILER LIBDIR EXTRA_CFLAGS
                            [CXX_COMPILER CXX_PROGRAM PYTHON PYTHON_ENV VERSION]
Installs BUILD_DIR into a temporary prefix and builds and runs the consumer
in CONSUMER_SRC against it (LIBDIR as CMAKE_INSTALL_LIBDIR; EXTRA_CFLAGS for
sanitized builds, may be empty). With the last five it also builds and runs
the C++ program CXX_PROGRAM (using halvo4.hpp) and, when PYTHON is not empty,
imports the installed Python package with PYTHON (PYTHON_ENV: blank-separated
NAME=VALUE entries for its environment, may be empty; VERSION: the version
the package's metadata must give)."
if [[ ${1:-} == --help ]]; then
    echo "$usage"
    exit 0
fi
if [[ $# -ne 5 && $# -ne 10 ]]; then
    echo "$usage" >&2
    exit 2
fi
build_dir=$1 consumer_src=$2 cc=$3 libdir=$4 extra_cflags=$5
cxx=${6:-} cxx_program=${7:-} python=${8:-} python_env=${9:-} version=${10:-}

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

[[ -n $cxx ]] || exit 0

step "installed beside the C header: halvo4.hpp; the license in share/doc/halvo4"
for file in include/halvo4.hpp share/doc/halvo4/LICENSE; do
    [[ -f $prefix/$file ]] || { echo "$prefix/$file is missing" >&2; exit 1; }
done

step "C++ consumer ($(basename "$cxx_program")) through find_package"
cmake -S "$consumer_src" -B "$work/cxx-build" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $extra_cflags" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DHALVO_CXX_EXAMPLE="$cxx_program" >"$work/cxx-configure.log"
cmake --build "$work/cxx-build" --target cpp_consumer >"$work/cxx-build.log"
check_libraries "$work/cxx-build/cpp_consumer"
out=$(env -u LD_LIBRARY_PATH OSTRELIO_COM3=sim "$work/cxx-build/cpp_consumer")
echo "$out"
if [[ $out != "options 4d 80"$'\n'"AD1 "* ]]; then
    echo "cpp_consumer: unexpected output" >&2
    exit 1
fi

[[ -n $python ]] || exit 0
step "Python package from the installed tree"
mapfile -t packages < <(find "$prefix" -path '*/halvo4/_installed.py' -printf '%h\n')
if [[ ${#packages[@]} -ne 1 ]]; then
    echo "expected one installed halvo4 package under $prefix, found: ${packages[*]}" >&2
    exit 1
fi
site=$(dirname "${packages[0]}")
echo "package in ${site#"$prefix"/}"
# shellcheck disable=SC2086  # python_env is a word list of NAME=VALUE
out=$(cd "$work" && env -u LD_LIBRARY_PATH -u HALVO4_LIBRARY -u PYTHONPATH $python_env \
    PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import halvo4
with halvo4.Controller(port="sim") as robot, halvo4.IcsLink() as line:
    robot.ack()
    print(halvo4.__file__)
    print(halvo4.loaded_from())
    print(robot.read_analog(10), line.servo(6).pos(8000))
import importlib.metadata
print(importlib.metadata.version("halvo4"), halvo4.__version__)
')
echo "$out"
expected="$site/halvo4/__init__.py"$'\n'"$prefix/$libdir/libhalvo4_COM3.so.1"$'\n'"170 7500"
expected+=$'\n'"$version $version"
if [[ $out != "$expected" ]]; then
    echo "python: expected:" >&2
    echo "$expected" >&2
    exit 1
fi
