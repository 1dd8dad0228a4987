#!/usr/bin/env bash
# Throughput and peak memory of palum-server with curl as the client, on loopback: a whole-job
# multipart upload, a resumable (fixed-boundary) upload sent chunked, a download and a ranged
# download of a file of SIZE MiB (default 1024). The server's peak resident set (VmHWM) is reset
# before each transfer and read after it. Run by hand:
#   bench/server_transfer.sh [path/to/palum-server] [MiB]
set -euo pipefail

server=${1:-build/release/server/palum-server}
mib=${2:-1024}
[ -x "$server" ] || { echo "no server binary at $server (build the palum-server target)" >&2; exit 1; }

work=$(mktemp -d /tmp/palum-bench-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/files"
# Real data, not a sparse file: the server's disk writes and reads are part of what is measured.
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/root/files/big.bin"
bytes=$(stat -c %s "$work/root/files/big.bin")

"$server" --root "$work/root" --listen 127.0.0.1:0 > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
port=$(head -1 "$work/out" | sed 's/.*:\([0-9]*\)\/$/\1/')
url="http://127.0.0.1:$port"

peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }
reset_peak() { echo 5 > "/proc/$pid/clear_refs" 2>/dev/null || true; }

measure() {  # name, then the curl command; prints MiB/s and the server's peak RSS
  local name=$1; shift
  reset_peak
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/reply" 2> "$work/curl.err" || { echo "$name: curl failed: $(cat "$work/curl.err")"; exit 1; }
  end=$(date +%s.%N)
  awk -v n="$name" -v b="$bytes" -v s="$start" -v e="$end" -v p="$(peak_kib)" \
    'BEGIN { t = e - s; printf "%-28s %8.1f MiB/s  %6.2f s  server peak RSS %6.1f MiB\n", n, b / 1048576 / t, t, p / 1024 }'
}

echo "palum-server, $mib MiB, curl $(curl --version | head -1 | cut -d' ' -f2), idle RSS $(( $(peak_kib) / 1024 )) MiB"
measure "upload (whole-job multipart)" \
  curl -sS --fail -F "upfile[]=@$work/root/files/big.bin;filename=up.bin" "$url/upload"
cmp -s "$work/root/uploads/up.bin" "$work/root/files/big.bin" || { echo "upload stored wrong bytes"; exit 1; }

boundary=---------------------------7d16d3vesprin
measure "upload (resumable, chunked)" \
  bash -c "{ printf -- '--%s\r\nContent-Disposition: form-data; name=\"httpfile\"; filename=\"ex.bin\"\r\n\r\n' $boundary;
             cat '$work/root/files/big.bin'; printf -- '\r\n--%s--\r\n' $boundary; } |
           curl -sS --fail -X POST -T - -H 'Content-Type: multipart/form-data; boundary=$boundary' '$url/uploadex'"
cmp -s "$work/root/uploads/ex.bin" "$work/root/files/big.bin" || { echo "resumable upload stored wrong bytes"; exit 1; }
rm -f "$work/root/uploads/"*

measure "download (GET)" curl -sS --fail -o "$work/down.bin" "$url/files/big.bin"
cmp -s "$work/down.bin" "$work/root/files/big.bin" || { echo "download gave wrong bytes"; exit 1; }
rm -f "$work/down.bin"
measure "download (POST, Range 1-)" curl -sS --fail -X POST -H "Range: bytes=1-" -o /dev/null "$url/files/big.bin"
