#!/usr/bin/env bash
# Builds the host executables and runs the interpreter with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh" normal >/dev/null
exec "$top/build/bin/orvane" "$@"
