# tests/fuzz/common.sh: what the fuzzer build scripts share; sourced by
# build.sh, build_fat.sh and build_repl.sh after they set `top` and `out`.
#
#   fuzz_prepare          installs clang-14 and the 32-bit runtimes when
#                         missing, lists the firmware sources (the same list,
#                         in the same order, as the CMake build's
#                         firmware_sources.txt) into $list and makes the
#                         genhdr headers from it, the way the CMake build does
#   fuzz_flags EXTRA...   sets common/jumps/san and the compile_one.sh
#                         variables; EXTRA goes into every compile line
#   fuzz_ninja_rules      prints the fw and own ninja rules
#   fuzz_is_firmware F    true for a firmware source of the archive (programs
#                         with their own main() are not part of it)

fuzz_prepare() {
    local need=()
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
    local dirs=(py extmod shared/runtime shared/readline shared/timeutils supervisor shared-bindings shared-module ports/host)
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
}

fuzz_flags() {
    common="-std=gnu++20 -m32 -msse2 -mfpmath=sse -I$top -I$out -I$top/ports/host -fno-exceptions -fno-rtti $*"
    # clang and the non-local jumps: see nlr_setjmp.h
    jumps="-include $top/tests/fuzz/nlr_setjmp.h"
    san="-fsanitize=address,undefined -fsanitize-address-use-after-return=never -fno-sanitize-recover=undefined -fno-omit-frame-pointer -UNDEBUG -DORVANE_SANITIZE=1"
    export FUZZ_CLANG=clang++-14
    export FUZZ_GXX=g++
    export FUZZ_CLANG_FLAGS="$common $jumps -O1 -g $san -fsanitize=fuzzer-no-link -w"
    export FUZZ_GXX_FLAGS="$common -O1 -g -UNDEBUG -w"
}

# Needs own_flags set.
fuzz_ninja_rules() {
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
}

fuzz_is_firmware() {
    case "$1" in
        *.cpp) ;;
        *) return 1 ;;
    esac
    case "$1" in
        */ports/host/main_*.cpp | */supervisor/main.cpp) return 1 ;;
    esac
    return 0
}
