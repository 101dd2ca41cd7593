#!/usr/bin/env bash
# Prepares the demo in .demo/ once: the INI file and the embedded instance.
# Later runs keep what is there and print the dashboard password again.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
demo="$root/.demo"
ini="$demo/ORVA.ini"
mkdir -p "$demo"

if [ ! -f "$ini" ]; then
  # A plain password must not look like a scrambled value (only hex digits).
  pass="pw$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 14 || true)"
  cat >"$ini" <<INI
; Demo settings written by scripts/demo.sh. Delete .demo/ to start afresh.
[ORVA]
Server = sqlite:$demo/instance
Database = master
Port = 8091
Autorun = true
Master = master
Zelvan = $root/build/bin/Zelvan.exe
L = demo:demo
DashPass = $pass
INI
fi

# The master database holds the alias table; demo files written before it
# was named get the setting too.
if ! grep -q '^Master *=' "$ini"; then
  sed -i 's/^\[ORVA\]$/[ORVA]\nMaster = master/' "$ini"
fi

if [ -x build/bin/orva-instance ] && [ ! -f "$demo/instance/master.db" ]; then
  build/bin/orva-instance --demo "$demo/instance"
fi

pass=$(sed -n 's/^DashPass *= *//p' "$ini" | head -n 1)
echo "Dashboard: user \"ad\", password \"$pass\" (DashPass in $ini)"
