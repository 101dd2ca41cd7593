#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test tier. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
./scripts/build.sh
ctest --test-dir "${ORVA_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
