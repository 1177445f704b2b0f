#!/usr/bin/env bash
# Builds the normal and the sanitizer configuration and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
for kind in normal asan; do
    "$top/tools/build.sh" "$kind"
    case "$kind" in normal) dir="$top/build" ;; asan) dir="$top/build/asan" ;; esac
    echo "== tests: $kind build"
    # No single test should take minutes: one that hangs fails instead of
    # holding the run up.
    ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$(nproc)" || status=1
done
exit $status
