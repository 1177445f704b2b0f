#!/usr/bin/env bash
# tests/fuzz/build_repl.sh: builds the console fuzzer into build/fuzz-repl/.
#
#   build/fuzz-repl/fuzz_repl         libFuzzer + AddressSanitizer + UBSan and
#                                     the heap guard, 32-bit: the line editor
#                                     and whole REPL sessions (fuzz_repl.h)
#   build/fuzz-repl/fuzz_repl_replay  the same objects with a plain main() that
#                                     replays files (fuzz_repl_replay.cpp)
#
# Run (a finding then replays with build/fuzz-repl/fuzz_repl FILE):
#   mkdir -p build/fuzz-repl/corpus build/fuzz-repl/findings
#   ASAN_OPTIONS=detect_stack_use_after_return=0:abort_on_error=1:detect_leaks=0 \
#     build/fuzz-repl/fuzz_repl -max_total_time=300 -max_len=2048 -timeout=10 \
#     -dict=tests/fuzz/fuzz_repl.dict -artifact_prefix=build/fuzz-repl/findings/ \
#     build/fuzz-repl/corpus tests/fuzz/repl_corpus
# Needs clang-14 (installed when missing). The console's own sources are
# compiled with -Werror; the rest of the firmware goes through compile_one.sh
# as in build.sh, and a source that does not compile at all is left out of
# the archive (the link then shows whether the fuzzer needed it).
# Incremental through ninja.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/fuzz-repl"

. "$top/tests/fuzz/common.sh"
fuzz_prepare
fuzz_flags "-I$top/tests/fuzz"
export FUZZ_HEAP_GUARD=1
own_flags="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -DOV_FUZZ_HEAP_GUARD=1 -Wall -Wextra -Werror"

nf="$out/build.ninja.new"
{
    echo "# written by tests/fuzz/build_repl.sh"
    fuzz_ninja_rules
    hdrs="$out/genhdr/qstrdefs.generated.h $out/genhdr/messages.generated.h"
    while read -r f; do
        fuzz_is_firmware "$f" || continue
        rel=${f#"$top/"}
        o="obj/${rel//\//_}.o"
        case "$rel" in
            shared/readline/*|shared/runtime/pyexec.cpp)
                echo "build $o: own $f | $hdrs $top/tests/fuzz/nlr_setjmp.h" ;;
            *)
                echo "build $o: fw $f | $hdrs $top/tests/fuzz/compile_one.sh $top/tests/fuzz/gc_memfns.h $top/tests/fuzz/nlr_setjmp.h" ;;
        esac
    done <"$list"
    for s in fuzz_repl fuzz_repl_replay fuzz_env heap_guard replay_files; do
        echo "build obj/fuzz_$s.o: own $top/tests/fuzz/$s.cpp | $hdrs"
    done
} >"$nf"
if cmp -s "$nf" "$out/build.ninja"; then rm "$nf"; else mv "$nf" "$out/build.ninja"; fi

ninja -C "$out" -k 0 -j "$(nproc)" >"$out/ninja.log" 2>&1 || true
for f in fuzz_fuzz_repl fuzz_fuzz_repl_replay fuzz_replay_files fuzz_fuzz_env fuzz_heap_guard shared_readline_readline.cpp \
    shared_runtime_pyexec.cpp; do
    [ -f "$out/obj/$f.o" ] || { cat "$out/ninja.log" >&2; exit 1; }
done
if grep -q FAILED "$out/ninja.log"; then
    echo "left out (did not compile):" $(grep '^FAILED' "$out/ninja.log" | sed 's/FAILED: obj\///; s/\.o$//')
fi
rm -f "$out/libfirmware.a"
find "$out/obj" -name '*.o' ! -name 'fuzz_*' -print0 | xargs -0 ar qcs "$out/libfirmware.a"
own_objs=("$out/obj/fuzz_fuzz_repl.o" "$out/obj/fuzz_fuzz_env.o" "$out/obj/fuzz_heap_guard.o")
link="-m32 -fsanitize=address,undefined -Wl,--wrap=_Z8gc_allocjj,--wrap=_Z7gc_freePv,--wrap=_Z10gc_reallocPvjb"
clang++-14 $link -fsanitize=fuzzer "${own_objs[@]}" "$out/libfirmware.a" -o "$out/fuzz_repl"
clang++-14 $link -fsanitize=fuzzer-no-link "$out/obj/fuzz_fuzz_repl_replay.o" "$out/obj/fuzz_replay_files.o" "${own_objs[@]}" "$out/libfirmware.a" \
    -o "$out/fuzz_repl_replay"
echo "built $out/fuzz_repl and $out/fuzz_repl_replay"
