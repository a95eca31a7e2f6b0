#!/usr/bin/env bash
# Whole-program upload against the raw ceiling, on one s3rver started here (its speed swings between
# starts, so both sides run against the same server in the same run):
#   1. curl PUTs of the same bytes as 4 MiB objects over one kept-alive TLS connection;
#   2. orvel-depot --headless: upload_files of the file, from the command to the task being done, with the
#      program's CPU seconds and its resident memory growth;
#   3. rclone crypt, when rclone is installed.
# Usage: bench/upload_compare.sh [size in MiB, default 1024]   (uses build-release/orvel-depot)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-1024}
work=$(mktemp -d)
trap 'bash "$top/scripts/test-services" stop "$work/services" >/dev/null 2>&1 || true; [ -n "${prog:-}" ] && kill "$prog" 2>/dev/null; rm -rf "$work"' EXIT
bash "$top/scripts/test-services" start "$work/services"
port=$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["s3_port"])' "$work/services/services.json")
ca="$work/services/ca.pem"
head -c $((mib << 20)) /dev/urandom >"$work/src.bin"
split -b 4194304 -d -a 5 "$work/src.bin" "$work/part."

# 1. curl: one process, one connection, one PUT per 4 MiB object (s3rver checks no signature).
args=()
for p in "$work"/part.*; do args+=(-T "$p" "https://127.0.0.1:$port/orvel-test/curl/$(basename "$p")" -o /dev/null); done
t0=$(date +%s.%N)
curl -sS --cacert "$ca" -H "Authorization: AWS S3RVER:x" "${args[@]}"
t1=$(date +%s.%N)
curl_s=$(echo "$t1 - $t0" | bc -l)
rm -f "$work"/part.*

# 2. the program.
home="$work/home"
ORVEL_DEPOT_HOME="$home" ORVEL_DEPOT_CA_FILE="$ca" "$top/build-release/orvel-depot" --headless >"$work/prog.log" 2>&1 &
prog=$!
for _ in $(seq 200); do grep -qE 'http://127.0.0.1:[0-9]+/\?token=' "$work/prog.log" && break; sleep 0.1; done
addr=$(grep -oE 'http://127.0.0.1:[0-9]+/\?token=[0-9a-f]+' "$work/prog.log" | head -1)
bport=$(echo "$addr" | sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|'); token=${addr##*=}
call() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "http://127.0.0.1:$bport/__ovd/ipc"; }
call '{"cmd":"app_setup","args":{"name":"bench","password":"Bench_pw1","lang":"en","cacheSize":512,"storeType":9,"storeName":"s3","accessKey":"S3RVER","secretKey":"S3RVER","region":"us-east-1","bucketName":"orvel-test","endpoint":"127.0.0.1:'"$port"'","syncUrl":"","syncAccessKey":"","syncSecretKey":""}}' >/dev/null
db="$home/data/database/data.db"
cpu() { awk '{print ($14 + $15) / 100}' "/proc/$prog/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$prog/status"; }
cpu0=$(cpu); rss0=$(rss); peak=$rss0
t0=$(date +%s.%N)
call '{"cmd":"upload_files","args":{"filePaths":["'"$work/src.bin"'"],"toFolderId":"0"}}' >/dev/null
until [ "$(python3 -c 'import sqlite3,sys;print(sqlite3.connect(sys.argv[1]).execute("select status from file_upload_task").fetchone()[0])' "$db")" = 1 ]; do
  r=$(rss); [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.05
done
t1=$(date +%s.%N)
prog_s=$(echo "$t1 - $t0" | bc -l)
prog_cpu=$(echo "$(cpu) - $cpu0" | bc -l)
conns=$(grep -c 'presigned uri:' "$work/prog.log" || true)

printf 'size                 %d MiB\n' "$mib"
printf 'curl (one conn)      %.1f MB/s  (%.2f s)\n' "$(echo "$mib * 1.048576 / $curl_s" | bc -l)" "$curl_s"
printf 'orvel-depot          %.1f MB/s  (%.2f s), CPU %.2f s (%.2f s/GiB), RSS growth %d MiB, %d PUTs\n' \
  "$(echo "$mib * 1.048576 / $prog_s" | bc -l)" "$prog_s" "$prog_cpu" "$(echo "$prog_cpu * 1024 / $mib" | bc -l)" \
  $(((peak - rss0) / 1024)) "$conns"
printf 'ratio                %.2f of the curl ceiling\n' "$(echo "$curl_s / $prog_s" | bc -l)"
if command -v rclone >/dev/null; then echo "rclone is installed; its crypt remote is not configured by this script"; fi
