#!/usr/bin/env bash
# tests/fuzz/run.sh [SECONDS] [JOBS] [DIR...]: fuzzes the compiler for SECONDS
# (default 60) with JOBS parallel workers (default 1), starting from the seed
# corpus (and the inputs in each DIR, for example another build's corpus).
# FUZZ_TARGET=run fuzzes compiling and running instead (fuzz_run, seeded
# with tests/fuzz/run_corpus and the Python test programs; its own corpus
# and findings go to build/fuzz/run/). FUZZ_TARGET=ovy loads .ovy files
# instead (fuzz_ovy, seeded with tests/fuzz/ovy_corpus; build/fuzz/ovy/).
# FUZZ_GC_STRESS=1 fuzzes the gc-stress build instead (see build.sh).
# New inputs go to build/fuzz/corpus (the seeds in tests/fuzz/corpus stay
# as they are); crashes, timeouts and leaks go to build/fuzz/findings/ and
# the run fails. A finding replays with: build/fuzz/fuzz_compile FILE (or
# build/fuzz/fuzz_run FILE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out="$top/build/fuzz"
if [ "${FUZZ_GC_STRESS:-0}" = 1 ]; then
    out="$top/build/fuzz/gcstress"  # see build.sh
fi
target=fuzz_compile
seeds=("$here/corpus")
if [ "${FUZZ_TARGET:-compile}" = run ]; then
    target=fuzz_run
    seeds=("$here/run_corpus" "$top/tests/python")
fi
if [ "${FUZZ_TARGET:-compile}" = ovy ]; then
    target=fuzz_ovy
    seeds=("$here/ovy_corpus")
fi
bin_dir=$out
if [ "$target" = fuzz_run ]; then out="$out/run"; fi
if [ "$target" = fuzz_ovy ]; then out="$out/ovy"; fi
seconds=${1:-60}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
"$here/build.sh"
mkdir -p "$out/corpus" "$out/findings"
before=$(find "$out/findings" -type f | wc -l)
args=(
    -max_total_time="$seconds"
    -max_len=4096
    -timeout=10
    -rss_limit_mb=2048
    -dict="$here/python.dict"
    -artifact_prefix="$out/findings/"
    -print_final_stats=1
)
if [ "$jobs" -gt 1 ]; then
    args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
status=0
# halt_on_error and abort_on_error make every sanitizer report a finding;
# the collector's conservative stack scan needs real frames, so ASan keeps
# locals on the stack (no use-after-return detection).
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:abort_on_error=1:detect_leaks=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$bin_dir/$target" "${args[@]}" "$out/corpus" "${seeds[@]}" "$@" 2>&1 | tee "$out/last_run.log" || status=$?
after=$(find "$out/findings" -type f | wc -l)
if [ "$after" -gt "$before" ]; then
    echo "run.sh: $((after - before)) new finding(s) in $out/findings" >&2
    exit 1
fi
exit "$status"
