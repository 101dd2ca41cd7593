#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: a second
# run finds everything present and changes nothing. With --bench it also
# installs what the benchmarks in bench/ drive (wrk, and nginx as a yardstick);
# the tests never need them, and nginx starts a service when installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libpoco-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libfmt-dev libpng-dev libpam0g-dev
  libsqlite3-dev sqlite3 unixodbc-dev tdsodbc libsqliteodbc
  libgtest-dev libgmock-dev
  curl procps
)
[ "${1:-}" = "--bench" ] && packages+=(wrk nginx-light)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
