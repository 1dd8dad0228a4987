#!/usr/bin/env bash
# palum-server beside nginx (Debian's, one process, sendfile on) on loopback, with curl as the
# client: a download of a SIZE MiB file (default 1024) from each server's static files, and an
# upload of it (palum-server: the whole-job multipart upload; nginx: PUT through its DAV module),
# each stored on the same disk. Rounds are interleaved (default 3) and the median throughput is
# printed per server with its peak resident set (VmHWM, reset before each transfer). Run by hand:
#   bench/server_vs_nginx.sh [path/to/palum-server] [MiB] [rounds]
set -euo pipefail

server=${1:-build/release/server/palum-server}
mib=${2:-1024}
rounds=${3:-3}
[ -x "$server" ] || { echo "no server binary at $server (build the palum-server target)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/palum-nginx-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/palum/files" "$work/nginx/root" "$work/nginx/tmp"
# Real data, not a sparse file: disk reads and writes are part of what is measured.
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/palum/files/big.bin"
ln "$work/palum/files/big.bin" "$work/nginx/root/big.bin"
src="$work/palum/files/big.bin"
bytes=$(stat -c %s "$src")

"$server" --root "$work/palum" --listen 127.0.0.1:0 > "$work/palum.out" 2> "$work/palum.err" &
pids+=($!)
palum_pid=$!
for _ in $(seq 100); do [ -s "$work/palum.out" ] && break; sleep 0.05; done
palum_url="http://127.0.0.1:$(head -1 "$work/palum.out" | sed 's/.*:\([0-9]*\)\/$/\1/')"

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
    location / { dav_methods PUT; }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" 2> "$work/nginx.start" &
pids+=($!)
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port"
for _ in $(seq 100); do curl -s -o /dev/null "$nginx_url/" && break; sleep 0.05; done

peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# time_run PID OUT_FILE command...: runs the transfer, prints "seconds peak_kib".
time_run() {
  local pid=$1; shift
  echo 5 > "/proc/$pid/clear_refs" 2>/dev/null || true
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2> "$work/curl.err" || { echo "transfer failed: $* $(cat "$work/curl.err")" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(peak_kib "$pid")"
}

declare -A results
for round in $(seq "$rounds"); do
  rm -f "$work/down.bin"
  results[palum_down]+="$(time_run $palum_pid curl -sS --fail -o "$work/down.bin" "$palum_url/files/big.bin");"
  cmp -s "$work/down.bin" "$src" || { echo "palum-server download differs" >&2; exit 1; }
  rm -f "$work/down.bin"
  results[nginx_down]+="$(time_run $nginx_pid curl -sS --fail -o "$work/down.bin" "$nginx_url/big.bin");"
  cmp -s "$work/down.bin" "$src" || { echo "nginx download differs" >&2; exit 1; }
  rm -f "$work/down.bin" "$work/palum/uploads/up.bin" "$work/nginx/root/up.bin"
  results[palum_up]+="$(time_run $palum_pid curl -sS --fail -F "upfile[]=@$src;filename=up.bin" "$palum_url/upload");"
  cmp -s "$work/palum/uploads/up.bin" "$src" || { echo "palum-server stored other bytes" >&2; exit 1; }
  results[nginx_up]+="$(time_run $nginx_pid curl -sS --fail -T "$src" "$nginx_url/up.bin");"
  cmp -s "$work/nginx/root/up.bin" "$src" || { echo "nginx stored other bytes" >&2; exit 1; }
  rm -f "$work/palum/uploads/up.bin" "$work/nginx/root/up.bin"
done

# median MiB/s and the largest peak of the rounds.
summary() {
  local rates peak
  rates=$(echo "$1" | tr ';' '\n' | awk -v b="$bytes" 'NF == 2 { printf "%.1f\n", b / 1048576 / $1 }' | sort -n)
  peak=$(echo "$1" | tr ';' '\n' | awk 'NF == 2 && $2 > p { p = $2 } END { printf "%.1f", p / 1024 }')
  echo "$(echo "$rates" | awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }') $peak"
}
echo "$mib MiB each way, median of $rounds interleaved rounds, curl $(curl --version | head -1 | cut -d' ' -f2), $(nginx -v 2>&1 | cut -d' ' -f3)"
printf "%-10s %22s %22s %8s\n" "" "palum-server MiB/s" "nginx MiB/s" "ratio"
for kind in down up; do
  read -r pr pm <<<"$(summary "${results[palum_$kind]}")"
  read -r nr nm <<<"$(summary "${results[nginx_$kind]}")"
  printf "%-10s %10s (%5s MiB) %10s (%5s MiB) %8.2f\n" "$([ $kind = down ] && echo download || echo upload)" \
    "$pr" "$pm" "$nr" "$nm" "$(echo "$pr / $nr" | bc -l)"
done
echo "(in parentheses: the server's peak resident set during that transfer)"
