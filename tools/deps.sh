#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v python3 >/dev/null || need+=(python3)
command -v g++ >/dev/null || need+=(g++)
[ -d /usr/src/googletest ] || need+=(googletest)
# g++-multilib brings the 32-bit libstdc++ and the 32-bit sanitizer runtimes
echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null || need+=(g++-multilib)
# peers of the storage tests: the volumes the firmware writes must satisfy them
command -v fsck.fat >/dev/null || need+=(dosfstools)
command -v mcopy >/dev/null || need+=(mtools)
# the peer of the msgpack tests
python3 -c 'import msgpack' 2>/dev/null || need+=(python3-msgpack)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${need[*]} (run as root, or install them)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
fi
