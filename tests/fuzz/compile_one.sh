#!/usr/bin/env bash
# tests/fuzz/compile_one.sh SRC OBJ: one firmware source for the fuzz build
# (called by the build.ninja that build.sh writes; the flags come from the
# environment set there).
#
# The firmware is written for g++, which accepts two things clang rejects:
# reinterpret_cast in constant initialisers of constinit tables, and constexpr
# reads of constinit arrays in generated headers. Each source therefore gets
# the first of these that compiles, and the route is recorded beside the
# object:
#   clang              as written, fully instrumented
#   clang-noconstinit  -Dconstinit= (the tables become ordinary statics,
#                      initialised at start-up; same contents)
#   clang-constexpr    -Dconstinit=constexpr (for the message tables)
#   gcc                g++ without sanitizers or coverage (last resort)
set -uo pipefail
src=$1
obj=$2
dep="$obj.d"
route="$obj.route"
err="$obj.err"
extra=()
if [ "${FUZZ_HEAP_GUARD:-1}" = 1 ] && [ "$(basename "$src")" = gc.cpp ] && [ "$(basename "$(dirname "$src")")" = py ]; then
    # The collector's own clearing and copying lift the guard's poison first,
    # and its marking reads whole blocks, tails included: it is left
    # uninstrumented by AddressSanitizer (UBSan and coverage stay).
    extra=(-include "$(dirname "$0")/gc_memfns.h" -fno-sanitize=address)
fi
# shellcheck disable=SC2086
try_clang() {
    "$FUZZ_CLANG" $FUZZ_CLANG_FLAGS "${extra[@]}" "$@" -MMD -MF "$dep" -c "$src" -o "$obj"
}
if try_clang 2>"$err"; then
    echo clang >"$route"
elif try_clang -Dconstinit= 2>/dev/null; then
    echo clang-noconstinit >"$route"
elif try_clang -Dconstinit=constexpr 2>/dev/null; then
    echo clang-constexpr >"$route"
elif [ ${#extra[@]} -gt 0 ]; then
    cat "$err" >&2  # the guard needs this file compiled with clang
    exit 1
# shellcheck disable=SC2086
elif "$FUZZ_GXX" $FUZZ_GXX_FLAGS -MMD -MF "$dep" -c "$src" -o "$obj" 2>>"$err"; then
    echo gcc >"$route"
else
    cat "$err" >&2
    exit 1
fi
rm -f "$err"
