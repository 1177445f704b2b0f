#!/usr/bin/env bash
# tools/build.sh [normal|asan]: configure (once) and build one configuration.
# normal -> build/      (executables in build/bin/)
# asan   -> build/asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
kind=${1:-normal}
case "$kind" in
    normal) dir="$top/build"; extra=() ;;
    asan) dir="$top/build/asan"; extra=(-DORVANE_SANITIZE=ON) ;;
    *) echo "usage: $0 [normal|asan]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$top" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON "${extra[@]}" >/dev/null
fi
jobs=$(nproc)
cmake --build "$dir" -j "$jobs"
