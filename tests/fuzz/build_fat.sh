#!/usr/bin/env bash
# tests/fuzz/build_fat.sh: builds the FAT driver fuzzer into build/fuzz-fat/.
#
#   build/fuzz-fat/fuzz_fat         libFuzzer + AddressSanitizer + UBSan, 32-bit:
#                                   mounts each input image and walks, reads and
#                                   writes it (fuzz_fat.cpp)
#   build/fuzz-fat/fuzz_fat_replay  the same objects with a plain main() that
#                                   replays files (fuzz_fat_replay.cpp)
#
# Run:  build/fuzz-fat/fuzz_fat -max_len=140000 -timeout=10 NEW_CORPUS_DIR tests/fuzz/fat_corpus
# Needs clang-14 (installed when missing). The storage sources are compiled
# with -Werror; the rest of the firmware goes through compile_one.sh as in
# build.sh. Only the objects the entry needs are linked, and a firmware source
# that does not compile is left out of the archive (the link then shows
# whether the fuzzer needed it). Incremental through ninja.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/fuzz-fat"

. "$top/tests/fuzz/common.sh"
fuzz_prepare
fuzz_flags "-I$top/tests/storage"
export FUZZ_HEAP_GUARD=0
own_flags="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -Wall -Wextra -Werror"

nf="$out/build.ninja.new"
{
    echo "# written by tests/fuzz/build_fat.sh"
    fuzz_ninja_rules
    hdrs="$out/genhdr/qstrdefs.generated.h $out/genhdr/messages.generated.h"
    while read -r f; do
        fuzz_is_firmware "$f" || continue
        rel=${f#"$top/"}
        o="obj/${rel//\//_}.o"
        case "$rel" in
            extmod/fat/*|extmod/vfs_blockdev.cpp|extmod/vfs_fat_diskio.cpp|supervisor/filesystem*.cpp|supervisor/flash.cpp|ports/host/flash_host.cpp)
                echo "build $o: own $f | $hdrs" ;;
            *)
                echo "build $o: fw $f | $hdrs $top/tests/fuzz/compile_one.sh $top/tests/fuzz/nlr_setjmp.h" ;;
        esac
    done <"$list"
    for s in fuzz_fat fuzz_fat_replay replay_files; do
        echo "build obj/fuzz_$s.o: own $top/tests/fuzz/$s.cpp | $hdrs"
    done
} >"$nf"
if cmp -s "$nf" "$out/build.ninja"; then rm "$nf"; else mv "$nf" "$out/build.ninja"; fi

ninja -C "$out" -k 0 -j "$(nproc)" >"$out/ninja.log" 2>&1 || true
for s in fuzz_fat fuzz_fat_replay replay_files; do
    [ -f "$out/obj/fuzz_$s.o" ] || { cat "$out/ninja.log" >&2; exit 1; }
done
# Every object that compiled, with the storage ones required.
for f in extmod_fat_fat.cpp extmod_fat_fat_mkfs.cpp extmod_fat_fat_unicode.cpp extmod_vfs_fat_diskio.cpp; do
    [ -f "$out/obj/$f.o" ] || { cat "$out/ninja.log" >&2; exit 1; }
done
if grep -q FAILED "$out/ninja.log"; then
    echo "left out (did not compile):" $(grep '^FAILED' "$out/ninja.log" | sed 's/FAILED: obj\///; s/\.o$//')
fi
rm -f "$out/libfirmware.a"
find "$out/obj" -name '*.o' ! -name 'fuzz_*' -print0 | xargs -0 ar qcs "$out/libfirmware.a"
link="-m32 -fsanitize=address,undefined"
clang++-14 $link -fsanitize=fuzzer "$out/obj/fuzz_fuzz_fat.o" "$out/libfirmware.a" -o "$out/fuzz_fat"
clang++-14 $link -fsanitize=fuzzer-no-link "$out/obj/fuzz_fuzz_fat_replay.o" "$out/obj/fuzz_replay_files.o" "$out/obj/fuzz_fuzz_fat.o" "$out/libfirmware.a" -o "$out/fuzz_fat_replay"
echo "built $out/fuzz_fat and $out/fuzz_fat_replay"
