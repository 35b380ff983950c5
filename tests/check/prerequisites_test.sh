#!/usr/bin/env bash
# ./check on a machine without some of its packages: it must say at once, in
# one message, which are missing and the command that installs them, and
# build nothing. dpkg-query is played by a script that reports the packages
# named in $MISSING as not installed and every other one as installed.
#   prerequisites_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
for name in $MISSING; do
    [ "$name" = "$3" ] && { echo "dpkg-query: no packages found matching $3" >&2; exit 1; }
done
printf 'install ok installed'
FAKE
chmod +x "$fake/dpkg-query"
# Should the check let the run begin, it ends at its first cmake.
printf '#!/bin/sh\necho "the run began: cmake $*"\nexit 99\n' >"$fake/cmake"
chmod +x "$fake/cmake"

status=0
out=$(cd "$source_dir" && MISSING="python3-pytest wine64" PATH="$fake:$PATH" ./check 2>"$fake/err") \
    || status=$?
expected="./check: these packages are missing: python3-pytest wine64
Install them with:  sudo apt-get install -y python3-pytest wine64
(or run sudo .ci/run, which installs them and then runs ./check)"
fail=0
[ "$status" -eq 2 ] || { echo "exit status $status, expected 2"; fail=1; }
[ -z "$out" ] || { echo "it began the run: $out" | head -3; fail=1; }
[ "$(cat "$fake/err")" = "$expected" ] || {
    echo "stderr was:"; cat "$fake/err"; echo "expected:"; echo "$expected"; fail=1; }
exit $fail
