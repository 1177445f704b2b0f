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

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-i386.a ] || need+=(libclang-rt-14-dev)
echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null || need+=(g++-multilib)
if [ ${#need[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
fi

mkdir -p "$out/genhdr" "$out/obj"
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

common="-std=gnu++20 -m32 -msse2 -mfpmath=sse -I$top -I$out -I$top/ports/host -I$top/tests/fuzz -fno-exceptions -fno-rtti"
# clang and the non-local jumps: see nlr_setjmp.h
jumps="-include $top/tests/fuzz/nlr_setjmp.h"
san="-fsanitize=address,undefined -fsanitize-address-use-after-return=never -fno-sanitize-recover=undefined -fno-omit-frame-pointer -UNDEBUG -DORVANE_SANITIZE=1"
export FUZZ_CLANG=clang++-14
export FUZZ_GXX=g++
export FUZZ_CLANG_FLAGS="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -w"
export FUZZ_GXX_FLAGS="$common -O1 -g -UNDEBUG -w"
export FUZZ_HEAP_GUARD=1
own_flags="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -DOV_FUZZ_HEAP_GUARD=1 -Wall -Wextra -Werror"

nf="$out/build.ninja.new"
{
    echo "# written by tests/fuzz/build_repl.sh"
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
    hdrs="$out/genhdr/qstrdefs.generated.h $out/genhdr/messages.generated.h"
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
        case "$rel" in
            shared/readline/*|shared/runtime/pyexec.cpp)
                echo "build $o: own $f | $hdrs $top/tests/fuzz/nlr_setjmp.h" ;;
            *)
                echo "build $o: fw $f | $hdrs $top/tests/fuzz/compile_one.sh $top/tests/fuzz/gc_memfns.h $top/tests/fuzz/nlr_setjmp.h" ;;
        esac
    done <"$list"
    for s in fuzz_repl fuzz_repl_replay fuzz_env heap_guard; do
        echo "build obj/fuzz_$s.o: own $top/tests/fuzz/$s.cpp | $hdrs"
    done
} >"$nf"
if cmp -s "$nf" "$out/build.ninja"; then rm "$nf"; else mv "$nf" "$out/build.ninja"; fi

ninja -C "$out" -k 0 -j "$(nproc)" >"$out/ninja.log" 2>&1 || true
for f in fuzz_fuzz_repl fuzz_fuzz_repl_replay fuzz_fuzz_env fuzz_heap_guard shared_readline_readline.cpp \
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
clang++-14 $link -fsanitize=fuzzer-no-link "$out/obj/fuzz_fuzz_repl_replay.o" "${own_objs[@]}" "$out/libfirmware.a" \
    -o "$out/fuzz_repl_replay"
echo "built $out/fuzz_repl and $out/fuzz_repl_replay"
