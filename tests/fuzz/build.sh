#!/usr/bin/env bash
# tests/fuzz/build.sh: builds the compiler fuzzer into build/fuzz/.
#
#   build/fuzz/fuzz_compile   libFuzzer + AddressSanitizer + UBSan, 32-bit:
#                             compiles each input
#   build/fuzz/fuzz_run       the same, compiling and running each input
#   build/fuzz/fuzz_replay    the same objects with a plain main() that replays
#                             files (see replay_main.cpp)
#   build/fuzz/fuzz_ovy       loads each input as a .ovy module (fuzz_ovy.cpp);
#                             fuzz_ovy_replay replays files through it
#   build/fuzz/fuzz_re        the regex compiler and matcher on each input
#                             (fuzz_re.cpp; CTest replays tests/fuzz/re_corpus)
#
# Needs clang-14 (installed when missing). The genhdr headers are made the way
# the CMake build makes them, from the same source list. FUZZ_HEAP_GUARD=0
# leaves out the heap guard (heap_guard.cpp). Incremental: a ninja file is
# written and ninja rebuilds what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/fuzz"
guard=${FUZZ_HEAP_GUARD:-1}
# FUZZ_GC_STRESS=1: a collection before every allocation, and the heap guard
# closes every reclaimed block, so that anything the collector cannot see
# from its roots is caught as soon as it is used. Built in build/fuzz/gcstress.
stress=()
if [ "${FUZZ_GC_STRESS:-0}" = 1 ]; then
    out="$top/build/fuzz/gcstress"
    stress=(-DORVANE_GC_STRESS=1)
fi

. "$top/tests/fuzz/common.sh"
fuzz_prepare
fuzz_flags "${stress[@]}"
export FUZZ_HEAP_GUARD=$guard
own_flags="$common $jumps -O1 -g $san -I$top/tests/fuzz -Wall -Wextra -Werror"
if [ "$guard" = 1 ]; then own_flags="$own_flags -DOV_FUZZ_HEAP_GUARD=1"; fi
link="-m32 -fsanitize=address,undefined"
if [ "$guard" = 1 ]; then
    link="$link -Wl,--wrap=_Z8gc_allocjj,--wrap=_Z7gc_freePv,--wrap=_Z10gc_reallocPvjb"
fi

# ---- the ninja file --------------------------------------------------------
nf="$out/build.ninja.new"
{
    echo "# written by tests/fuzz/build.sh"
    fuzz_ninja_rules
    echo "rule ar"
    echo "  command = rm -f \$out && ar qcs \$out \$in"
    echo "  description = AR \$out"
    echo "rule link"
    echo "  command = clang++-14 \$flags \$in -o \$out"
    echo "  description = LINK \$out"
    fw_objs=()
    while read -r f; do
        fuzz_is_firmware "$f" || continue
        rel=${f#"$top/"}
        o="obj/${rel//\//_}.o"
        echo "build $o: fw $f | $out/genhdr/qstrdefs.generated.h $out/genhdr/messages.generated.h $top/tests/fuzz/compile_one.sh $top/tests/fuzz/gc_memfns.h $top/tests/fuzz/nlr_setjmp.h"
        fw_objs+=("$o")
    done <"$list"
    own=(fuzz_env fuzz_compile fuzz_run)
    if [ "$guard" = 1 ]; then own+=(heap_guard); fi
    own_objs=()
    for s in "${own[@]}" libfuzzer_main libfuzzer_run_main replay_main replay_files fuzz_ovy fuzz_ovy_replay fuzz_re fuzz_inflate fuzz_json fuzz_msgpack; do
        echo "build obj/fuzz_$s.o: own $top/tests/fuzz/$s.cpp | $out/genhdr/qstrdefs.generated.h"
    done
    for s in "${own[@]}"; do own_objs+=("obj/fuzz_$s.o"); done
    # An archive, as in the CMake build: only the objects the entry needs are linked.
    echo "build libfirmware.a: ar ${fw_objs[*]}"
    echo "build fuzz_compile: link obj/fuzz_libfuzzer_main.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_run: link obj/fuzz_libfuzzer_run_main.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_replay: link obj/fuzz_replay_main.o obj/fuzz_replay_files.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer-no-link"
    echo "build fuzz_ovy: link obj/fuzz_fuzz_ovy.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_ovy_replay: link obj/fuzz_fuzz_ovy_replay.o obj/fuzz_replay_files.o obj/fuzz_fuzz_ovy.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer-no-link"
    # The re fuzzer (fuzz_re.cpp): the regex compiler and matcher.
    echo "build fuzz_re: link obj/fuzz_fuzz_re.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    # The data-module fuzzers (fuzz_inflate.cpp, fuzz_json.cpp, fuzz_msgpack.cpp).
    for s in fuzz_inflate fuzz_json fuzz_msgpack; do
        echo "build $s: link obj/fuzz_$s.o ${own_objs[*]} libfirmware.a"
        echo "  flags = $link -fsanitize=fuzzer"
    done
    echo "default fuzz_compile fuzz_run fuzz_replay fuzz_ovy fuzz_ovy_replay fuzz_re fuzz_inflate fuzz_json fuzz_msgpack"
} >"$nf"
if cmp -s "$nf" "$out/build.ninja"; then rm "$nf"; else mv "$nf" "$out/build.ninja"; fi

ninja -C "$out" -j "$(nproc)" >"$out/ninja.log" 2>&1 || { cat "$out/ninja.log" >&2; exit 1; }
# How each firmware source was compiled (see compile_one.sh).
for r in clang-noconstinit clang-constexpr gcc; do
    files=$(grep -lx "$r" "$out"/obj/*.route 2>/dev/null | sed -e "s|$out/obj/||" -e 's|\.o\.route$||' | tr '\n' ' ' || true)
    if [ -n "$files" ]; then echo "compiled as $r: $files"; fi
done
echo "built $out/fuzz_compile, $out/fuzz_run, $out/fuzz_replay, $out/fuzz_ovy and $out/fuzz_ovy_replay"
