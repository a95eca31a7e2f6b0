#!/usr/bin/env bash
# Whole-program upload against the raw ceiling, on one s3rver started here (its speed swings between
# starts, so both sides run against the same server in the same run):
#   1. curl PUTs of the same bytes as 4 MiB objects over one kept-alive TLS connection, and the same PUTs
#      presigned as the program sends them, when botocore is installed;
#   2. orvel-depot --headless: upload_files of the file, from the command to the task being done, with the
#      program's CPU seconds, its resident memory growth and the connections it opens to the store;
#   3. rclone crypt, when rclone is installed.
# Usage: [PERF_OUT=file] bench/upload_compare.sh [size in MiB, default 1024]   (uses build-release/orvel-depot)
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

# 1b. the same PUTs in the form the program sends them (presigned SigV4 address, an empty content-type,
#     no 100-continue round trip), when botocore can presign: s3rver checks these signatures, which costs
#     it time the header form above does not.
signed_s=""
if python3 -c 'import botocore' 2>/dev/null; then
  python3 - "$port" "$work" >"$work/urls" <<'PY'
import os, sys, botocore.session
from botocore.config import Config
port, work = sys.argv[1], sys.argv[2]
client = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url="https://127.0.0.1:" + port, aws_access_key_id="S3RVER",
    aws_secret_access_key="S3RVER", config=Config(signature_version="s3v4", s3={"addressing_style": "path"}))
for name in sorted(n for n in os.listdir(work) if n.startswith("part.")):
    print(os.path.join(work, name), client.generate_presigned_url(
        "put_object", Params={"Bucket": "orvel-test", "Key": "signed/" + name}, ExpiresIn=3600))
PY
  args=()
  while read -r part url; do args+=(-T "$part" "$url" -o /dev/null); done <"$work/urls"
  t0=$(date +%s.%N)
  curl -sS --cacert "$ca" -H 'content-type;' -H 'Expect:' "${args[@]}"
  t1=$(date +%s.%N)
  signed_s=$(echo "$t1 - $t0" | bc -l)
fi
rm -f "$work"/part.*

# 2. the program, under strace when it is installed, to count the TCP connections it opens (only
#    connect() stops the program: the seccomp filter lets every other call through untouched).
home="$work/home"
launch=()
if command -v strace >/dev/null; then
  launch=(strace -f -qq --seccomp-bpf -e trace=connect -e signal=none -o "$work/connects")
fi
ORVEL_DEPOT_HOME="$home" ORVEL_DEPOT_CA_FILE="$ca" "${launch[@]}" "$top/build-release/orvel-depot" --headless \
  >"$work/prog.log" 2>&1 &
prog=$!
for _ in $(seq 200); do grep -qE 'http://127.0.0.1:[0-9]+/\?token=' "$work/prog.log" && break; sleep 0.1; done
addr=$(grep -oE 'http://127.0.0.1:[0-9]+/\?token=[0-9a-f]+' "$work/prog.log" | head -1) ||
  { echo "the program did not start:" >&2; tail -20 "$work/prog.log" >&2; exit 1; }
# Under strace, the program is strace's child.
if [ ${#launch[@]} -gt 0 ]; then prog=$(cat "/proc/$prog/task/$prog/children" | awk '{print $1}'); fi
bport=$(echo "$addr" | sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|'); token=${addr##*=}
call() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "http://127.0.0.1:$bport/__ovd/ipc"; }
setup=$(call '{"cmd":"app_setup","args":{"name":"bench","password":"Bench_pw1","lang":"en","cacheSize":512,"storeType":9,"storeName":"s3","accessKey":"S3RVER","secretKey":"S3RVER","region":"us-east-1","bucketName":"orvel-test","endpoint":"127.0.0.1:'"$port"'","syncUrl":"","syncAccessKey":"","syncSecretKey":""}}')
case "$setup" in *'"error"'*|*'"err'*) echo "app_setup failed: $setup" >&2; exit 1 ;; esac
db="$home/data/database/data.db"
sql() { python3 -c 'import sqlite3,sys
r=sqlite3.connect(sys.argv[1],timeout=5).execute(sys.argv[2]).fetchone()
print("" if r is None else r[0])' "$db" "$1" 2>/dev/null || true; }
cpu() { awk '{print ($14 + $15) / 100}' "/proc/$prog/stat"; }
status_kib() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$prog/status"; }
connects() { if [ -f "$work/connects" ]; then grep -c "htons($port)" "$work/connects" || true; else echo "?"; fi; }
puts() { grep -c 'presigned uri:' "$work/prog.log" || true; }
cpu0=$(cpu); rss0=$(status_kib VmRSS); conn0=$(connects); puts0=$(puts)
# PERF_OUT=<file> records a CPU profile of the program during the upload.
if [ -n "${PERF_OUT:-}" ]; then perf record -e cpu-clock -F 999 -g -p "$prog" -o "$PERF_OUT" >/dev/null 2>&1 & perf_pid=$!; fi
t0=$(date +%s.%N)
call '{"cmd":"upload_files","args":{"filePaths":["'"$work/src.bin"'"],"toFolderId":"0"}}' >/dev/null
# Done is status 1, failed 2; a run that neither ends nor moves within its time is reported, not waited on.
deadline=$(($(date +%s) + 60 + mib))
while :; do
  status=$(sql 'select status from file_upload_task')
  [ "$status" = 1 ] && break
  if [ "$status" = 2 ]; then echo "the upload failed: $(sql 'select err_msg from file_upload_task')" >&2; exit 1; fi
  if [ "$(date +%s)" -gt "$deadline" ]; then echo "the upload did not end in time (status '$status')" >&2; exit 1; fi
  sleep 0.05
done
# The task row's mtime is when the program recorded it done: the end, whatever the polling's delay.
t1=$(echo "$(sql 'select mtime from file_upload_task') / 1000" | bc -l)
prog_s=$(echo "$t1 - $t0" | bc -l)
if [ -n "${perf_pid:-}" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
prog_cpu=$(echo "$(cpu) - $cpu0" | bc -l)
# The peak resident size since start, against the resident size before the upload.
growth_mib=$((($(status_kib VmHWM) - rss0) / 1024))
conns=$(connects); [ "$conns" != "?" ] && conns=$((conns - conn0))
nputs=$(($(puts) - puts0))

printf 'size                 %d MiB\n' "$mib"
printf 'curl (one conn)      %.1f MB/s  (%.2f s)\n' "$(echo "$mib * 1.048576 / $curl_s" | bc -l)" "$curl_s"
[ -n "$signed_s" ] && printf 'curl, presigned      %.1f MB/s  (%.2f s)\n' "$(echo "$mib * 1.048576 / $signed_s" | bc -l)" "$signed_s"
printf 'orvel-depot          %.1f MB/s  (%.2f s), CPU %.2f s (%.2f s/GiB), RSS growth %d MiB\n' \
  "$(echo "$mib * 1.048576 / $prog_s" | bc -l)" "$prog_s" "$prog_cpu" "$(echo "$prog_cpu * 1024 / $mib" | bc -l)" \
  "$growth_mib"
printf 'store connections    %s opened for %d PUTs\n' "$conns" "$nputs"
printf 'ratio                %.2f of the curl ceiling\n' "$(echo "$curl_s / $prog_s" | bc -l)"
if command -v rclone >/dev/null; then echo "rclone is installed; its crypt remote is not configured by this script"; fi
