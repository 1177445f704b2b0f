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

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
command -v ninja >/dev/null || need+=(ninja-build)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-i386.a ] || need+=(libclang-rt-14-dev)
echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null || need+=(g++-multilib)
if [ ${#need[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
fi

mkdir -p "$out/genhdr" "$out/obj"

# The same list, in the same order, as the CMake build's firmware_sources.txt.
dirs=(py extmod shared/runtime shared/readline shared/timeutils supervisor shared-bindings shared-module ports/host)
list="$out/firmware_sources.txt"
{
    for d in "${dirs[@]}"; do
        [ -d "$top/$d" ] || continue
        find "$top/$d" -type f -name '*.cpp' | LC_ALL=C sort
        find "$top/$d" -type f \( -name '*.h' -o -name '*.def' \) | LC_ALL=C sort
    done
} >"$list.new"
if cmp -s "$list.new" "$list"; then rm "$list.new"; else mv "$list.new" "$list"; fi

python3 "$top/tools/gen_qstr.py" --sources "$list" --out "$out/genhdr"
python3 "$top/tools/gen_messages.py" --sources "$list" --qstrs "$out/genhdr/qstrlist.json" --out "$out/genhdr"

common="-std=gnu++20 -m32 -msse2 -mfpmath=sse -I$top -I$out -I$top/ports/host -fno-exceptions -fno-rtti ${stress[*]}"
# clang and the non-local jumps: see nlr_setjmp.h
jumps="-include $top/tests/fuzz/nlr_setjmp.h"
san="-fsanitize=address,undefined -fsanitize-address-use-after-return=never -fno-sanitize-recover=undefined -fno-omit-frame-pointer -UNDEBUG -DORVANE_SANITIZE=1"
export FUZZ_CLANG=clang++-14
export FUZZ_GXX=g++
export FUZZ_CLANG_FLAGS="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -w"
export FUZZ_GXX_FLAGS="$common -O1 -g -UNDEBUG -w"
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
    echo "rule fw"
    echo "  command = bash $top/tests/fuzz/compile_one.sh \$in \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = CXX \$in"
    echo "rule own"
    echo "  command = clang++-14 $own_flags -MMD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = CXX \$in"
    echo "rule ar"
    echo "  command = rm -f \$out && ar qcs \$out \$in"
    echo "  description = AR \$out"
    echo "rule link"
    echo "  command = clang++-14 \$flags \$in -o \$out"
    echo "  description = LINK \$out"
    fw_objs=()
    while read -r f; do
        case "$f" in
            *.cpp) ;;
            *) continue ;;
        esac
        case "$f" in
            */ports/host/main_*.cpp) continue ;;
        esac
        rel=${f#"$top/"}
        o="obj/${rel//\//_}.o"
        echo "build $o: fw $f | $out/genhdr/qstrdefs.generated.h $out/genhdr/messages.generated.h $top/tests/fuzz/compile_one.sh $top/tests/fuzz/gc_memfns.h $top/tests/fuzz/nlr_setjmp.h"
        fw_objs+=("$o")
    done <"$list"
    own=(fuzz_env fuzz_compile fuzz_run)
    if [ "$guard" = 1 ]; then own+=(heap_guard); fi
    own_objs=()
    for s in "${own[@]}" libfuzzer_main libfuzzer_run_main replay_main fuzz_ovy fuzz_ovy_replay fuzz_re fuzz_inflate fuzz_json fuzz_msgpack; do
        echo "build obj/fuzz_$s.o: own $top/tests/fuzz/$s.cpp | $out/genhdr/qstrdefs.generated.h"
    done
    for s in "${own[@]}"; do own_objs+=("obj/fuzz_$s.o"); done
    # An archive, as in the CMake build: only the objects the entry needs are linked.
    echo "build libfirmware.a: ar ${fw_objs[*]}"
    echo "build fuzz_compile: link obj/fuzz_libfuzzer_main.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_run: link obj/fuzz_libfuzzer_run_main.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_replay: link obj/fuzz_replay_main.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer-no-link"
    echo "build fuzz_ovy: link obj/fuzz_fuzz_ovy.o ${own_objs[*]} libfirmware.a"
    echo "  flags = $link -fsanitize=fuzzer"
    echo "build fuzz_ovy_replay: link obj/fuzz_fuzz_ovy_replay.o obj/fuzz_fuzz_ovy.o ${own_objs[*]} libfirmware.a"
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
