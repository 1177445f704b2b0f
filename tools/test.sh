#!/usr/bin/env bash
# Builds the normal and the sanitizer configuration and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
for kind in normal asan; do
    "$top/tools/build.sh" "$kind"
    case "$kind" in normal) dir="$top/build" ;; asan) dir="$top/build/asan" ;; esac
    echo "== tests: $kind build"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
