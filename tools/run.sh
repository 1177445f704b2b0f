#!/usr/bin/env bash
# Builds the host executables and boots the simulated board (build/bin/lumaro)
# with the given arguments: its console on this terminal, its drive in
# lumaro_drive.img in the current directory (or --drive FILE), made with the
# default files when missing. `tools/run.sh --orvane ARGS` runs the bare
# interpreter instead (build/bin/orvane FILE.py | -c CODE | the REPL).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh" normal >/dev/null
if [ "${1:-}" = --orvane ]; then
    shift
    exec "$top/build/bin/orvane" "$@"
fi
exec "$top/build/bin/lumaro" "$@"
