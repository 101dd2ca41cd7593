#!/usr/bin/env bash
# Sets up what is missing, builds, prepares the demo in .demo/ and runs the
# server in this console until Ctrl+C. Extra arguments go to orva.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh
./scripts/demo.sh
exec build/bin/orva -INI="$PWD/.demo/ORVA.ini" "$@"
