#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $ORVA_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${ORVA_BUILD_DIR:-build}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja ${ORVA_CMAKE_ARGS:-}
fi
cmake --build "$dir" -j "$(nproc)"
