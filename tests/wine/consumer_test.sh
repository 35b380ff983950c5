#!/usr/bin/env bash
# The installed Windows tree as a user meets it: installs the cross build
# into a temporary prefix, checks what is there to copy to a Windows
# machine, builds the consumer (tests/consumer/app) against it with MinGW
# the three ways docs/windows.md gives (find_package, pkg-config, an import
# library made from the .def file as MSVC's lib /def: does), and runs each
# under wine on the simulated robot with the two DLLs beside it.
set -euo pipefail

usage="usage: consumer_test.sh BUILD_DIR CONSUMER_SRC TOOLCHAIN_FILE PREFIX_LINK"
if [[ ${1:-} == --help ]]; then
    echo "$usage"
    exit 0
fi
if [[ $# -ne 4 ]]; then
    echo "$usage" >&2
    exit 2
fi
build_dir=$(realpath "$1") consumer_src=$(realpath "$2") toolchain=$(realpath "$3") prefix_link=$4
here=$(dirname "$0")
triplet=x86_64-w64-mingw32

work=$(mktemp -d /tmp/halvo4_win_consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
strict_cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror"

step() { echo "== $*"; }
fail() {
    echo "$*" >&2
    exit 1
}

# The consumer imports Windows' own DLLs and libhalvo4_COM3.dll, nothing
# else; with the DLLs beside it, it proves the link on the simulated robot.
run_consumer() {
    local exe=$1 folder out
    cmake -DBINARY="$exe" -DOURS=libhalvo4_COM3.dll -DOBJDUMP="$triplet-objdump" \
        -P "$here/../exports/check_imports.cmake"
    folder=$(dirname "$exe")
    cp "$prefix"/bin/libhalvo4_COM3.dll "$prefix"/bin/OstrelIO.dll "$folder"
    out=$(OSTRELIO_COM3=sim "$here/run" "$prefix_link" "$exe" | tr -d '\r')
    echo "$out"
    [[ $out == "consumer: link acknowledged, options 4d 80" ]] || fail "$exe: unexpected output"
}

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

step "the tree to copy"
for file in bin/libhalvo4_COM3.dll bin/OstrelIO.dll bin/halvo.exe bin/pio_watch.exe \
    bin/adc_watch.exe bin/servo_sweep.exe include/halvo4.h include/ostrelio.h \
    lib/libhalvo4_COM3.dll.a lib/libOstrelIO.dll.a lib/libhalvo4_COM3.def lib/OstrelIO.def \
    lib/cmake/halvo4/halvo4Config.cmake lib/pkgconfig/halvo4.pc; do
    [[ -f $prefix/$file ]] || fail "not installed: $file"
done
out=$("$here/run" "$prefix_link" "$prefix/bin/halvo.exe" --port sim ack | tr -d '\r')
[[ $out == ok ]] || fail "installed halvo.exe: unexpected output: $out"

step "consumer through find_package"
cmake -S "$consumer_src" -B "$work/cmake-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_C_FLAGS="$strict_cflags" -Dhalvo4_DIR="$prefix/lib/cmake/halvo4" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
run_consumer "$work/cmake-build/consumer.exe"

step "consumer through pkg-config"
mkdir "$work/pc"
# shellcheck disable=SC2046,SC2086  # pkg-config output is a word list
"$triplet-gcc-posix" $strict_cflags "$consumer_src/consumer.c" -o "$work/pc/consumer.exe" \
    $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs halvo4)
run_consumer "$work/pc/consumer.exe"

step "consumer through an import library made from the .def file"
mkdir "$work/def"
# No --dllname: the .def file's LIBRARY line names the DLL.
"$triplet-dlltool" --input-def "$prefix/lib/libhalvo4_COM3.def" \
    --output-lib "$work/def/halvo4_COM3.lib"
# shellcheck disable=SC2086
"$triplet-gcc-posix" $strict_cflags -I"$prefix/include" "$consumer_src/consumer.c" \
    "$work/def/halvo4_COM3.lib" -o "$work/def/consumer.exe"
run_consumer "$work/def/consumer.exe"
