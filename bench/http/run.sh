#!/usr/bin/env bash
# Requests per second and latency of the HTTP server for GET / and for an
# OPTIONS request with 1, 16 and 64 connections, side by side with nginx
# serving a static file on the same machine in the same run (the ceiling of
# loopback HTTP here). Needs wrk and nginx (scripts/setup.sh --bench installs them).
#
#   bench/http/run.sh            # uses build/bin/orva
#   ORVA_BUILD_DIR=build-api DURATION=10s bench/http/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${ORVA_BUILD_DIR:-build}/bin/orva"
duration="${DURATION:-5s}"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench/http: $tool is missing (run scripts/setup.sh --bench)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "bench/http: $bin is missing (build first)" >&2; exit 1; }

work="$(mktemp -d /tmp/orva-bench-http.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done
  echo "bench/http: nothing answers on port $1" >&2; exit 1
}

orva_port="$(free_port)"
printf '[ORVA]\nServer = sqlite:%s\nPort = %s\n' "$work" "$orva_port" > "$work/ORVA.ini"
ORVA_MODE=release "$bin" -INI="$work/ORVA.ini" > "$work/orva.out" 2>&1 &
pids+=($!)
wait_port "$orva_port"

nginx_port="$(free_port)"
mkdir -p "$work/www" "$work/nginx"
cp ui/static/index.html "$work/www/index.html"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$nginx_port"

echo 'wrk.method = "OPTIONS"' > "$work/options.lua"

# One wrk run: requests/s, median and 99th percentile latency.
measure() {  # name url connections [script]
  local name="$1" url="$2" conns="$3" script="${4:-}" threads=$(( $3 < 2 ? $3 : 2 ))
  local out
  out="$(wrk -t"$threads" -c"$conns" -d"$duration" --latency ${script:+-s "$script"} "$url")"
  local rps p50 p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  printf '%-22s %5s %12s %10s %10s\n' "$name" "$conns" "$rps" "$p50" "$p99"
  echo "$name $conns $rps" >> "$work/results"
}

echo "HTTP benchmark, $duration per run, $(nproc) cores"
printf '%-22s %5s %12s %10s %10s\n' target conns 'requests/s' p50 p99
for c in 1 16 64; do
  measure "orva GET /" "http://127.0.0.1:$orva_port/" "$c"
  measure "orva OPTIONS /x" "http://127.0.0.1:$orva_port/x" "$c" "$work/options.lua"
  measure "nginx GET /index.html" "http://127.0.0.1:$nginx_port/index.html" "$c"
done

echo
echo "orva GET / as a share of nginx's static file:"
for c in 1 16 64; do
  awk -v c="$c" '$NF && $(NF-1) == c && /^orva GET/ {o=$NF} $(NF-1) == c && /^nginx/ {n=$NF}
    END { if (n > 0) printf "  %2d connections: %.0f%%\n", c, 100 * o / n }' "$work/results"
done
