#!/usr/bin/env bash
# The page runner itself, on a page made to hold one fault of each kind it
# must catch, and blocks it must leave alone or take as they are.
#   runner_test.sh PYTHON RUNNER BUILD_DIR
set -euo pipefail
python=$1 runner=$2 build=$3
source_dir=$(mktemp -d)
trap 'rm -rf "$source_dir"' EXIT
cat >"$source_dir/page.md" <<'PAGE'
A session whose output drifted:

```
$ echo one; echo two
one
three
```

Exported variables and the last status carry over; `...` ends a long output:

```sh
export GREETING=hello
```

```
$ echo $GREETING; false
hello
$ echo $?
1
$ yes
y
...
```

<!-- doc-test: file note.txt -->
```
written, not run
```

```sh
grep -q "written, not run" note.txt
exit 3
```

<!-- doc-test: skip would fail -->
```sh
exit 1
```

<!-- doc-test: any output -->
```
$ date
Mon Jan  1 00:00:00 UTC 2001
```

```sh
cmake --build --preset default
```
PAGE
status=0
out=$("$python" "$runner" "$source_dir" "$build" "$source_dir/page.md" 2>&1) || status=$?
fail=0
expect() { grep -qF -- "$1" <<<"$out" || { echo "missing from the report: $1"; fail=1; }; }
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; fail=1; }
expect 'page.md:3: $ echo one; echo two'
expect 'page.md:30: the block ended with status 3'
expect 'page.md:46: the block would configure or build the tree under test'
expect 'page.md: 5 blocks run, 3 failed'
[ "$fail" -eq 0 ] || echo "$out"
exit "$fail"
