#!/usr/bin/env bash
# Whole-program download benchmark on one s3rver started here (its speed swings between starts, so every
# figure comes from the same server in the same run):
#   1. the source: a file (default 1 GiB) placed in the program's store the way an upload leaves it, by
#      bench_download_source (the program's own chunk sealing, without the time an upload takes);
#   2. stream latency: time to the first byte of a 1 MB range in the middle of the file, cold (its chunk
#      not fetched yet, p50 over several chunks) and warm (cached, p50 of repeats);
#   3. the download to the download root: MB/s, program CPU seconds, resident memory growth; run twice
#      plain and twice with its task listed by the progress monitor, alternating;
#   4. the raw ceilings: curl GETs of the same stored 4 MiB objects over one connection and over four
#      (over four both before and after the downloads, and their mean taken), with curl's own CPU;
#   5. the floor of the program's CPU here: curl's CPU over four connections (with the program's TLS suite)
#      and the chunk opening of bench/chunk_cipher_cost.sh, which the program does on top of receiving.
#
#   bench/download_compare.sh [build dir, default build-release] [size in MiB, default 1024]
#
# With BENCH_PERF_DIR set, `perf record -g` samples the program during the warm stream requests
# (stream.perf.data) and the first plain download (download.perf.data), written to that folder. With
# BENCH_STRACE_DIR set, `strace -c -f` counts the system calls of the first plain download instead
# (download.strace.txt); either slows the run it watches, so its figures are not comparable.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-release}"
size_mib="${2:-1024}"
password='Pw_bench.42!'
work="$(mktemp -d /tmp/orvel-dlbench.XXXXXX)"
services="$work/services"
cleanup() {
  if [[ -n "${pid:-}" ]]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  bash "$top/scripts/test-services" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$top/scripts/test-services" start "$services" >/dev/null
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["s3_port"])' "$services/services.json")
export ORVEL_DEPOT_CA_FILE="$services/ca.pem"
export ORVEL_DEPOT_HOME="$work/home"
mkdir -p "$ORVEL_DEPOT_HOME"

"$build/orvel-depot" --headless >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -qo 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" && break; sleep 0.1; done
address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" | head -1)
origin=${address%%/?token=*}
token=${address##*token=}
ipc() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "$origin/__ovd/ipc"; echo; }
ipc '{"cmd":"app_setup","args":{"name":"bench","password":"'"$password"'","lang":"en","cacheSize":512,"storeType":9,
  "storeName":"s3","accessKey":"S3RVER","secretKey":"bench-secret-key","region":"us-east-1","bucketName":"orvel-test",
  "endpoint":"127.0.0.1:'"$port"'","syncUrl":"","syncAccessKey":"","syncSecretKey":""}}' >/dev/null

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
# The helper logs like the program; its last line is the id.
file_id=$("$build/bench/bench_download_source" "$password" "$work/big.bin" 2>/dev/null | tail -1)
db="$ORVEL_DEPOT_HOME/data/database/data.db"
sql() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }
download_root="$ORVEL_DEPOT_HOME/data/com.orvel.depot"
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
p50() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
perf_pid=""
perf_start() {  # name → samples the program into $BENCH_PERF_DIR/<name>.perf.data until perf_stop
  if [[ -n "${BENCH_PERF_DIR:-}" ]]; then
    perf record -g -q -o "$BENCH_PERF_DIR/$1.perf.data" -p "$pid" >/dev/null 2>&1 &
  elif [[ -n "${BENCH_STRACE_DIR:-}" && "$1" == download ]]; then
    strace -c -f -p "$pid" -o "$BENCH_STRACE_DIR/$1.strace.txt" >/dev/null 2>&1 &
  else
    return 0
  fi
  perf_pid=$!
  sleep 0.5
}
perf_stop() {
  [[ -n "$perf_pid" ]] || return 0
  kill -INT "$perf_pid"; wait "$perf_pid" 2>/dev/null || true
  perf_pid=""
}

# 2. Stream latency (before any download, so no chunk of the file is cached yet).
total=$((size_mib * 1024 * 1024))
chunk=4194304
ttfb() {  # first byte → seconds to the first byte, in ms
  curl -sS -o /dev/null -H "X-Orvel-Token: $token" -H "Range: bytes=$1-$(($1 + 999999))" \
    -w '%{time_starttransfer}\n' "$origin/__ovd/stream/$file_id" | awk '{printf "%.2f\n", $1 * 1000}'
}
middle_chunk=$((total / 2 / chunk))
cold=$(for i in $(seq 0 8); do ttfb $(((middle_chunk + i) * chunk + chunk / 4)); done | p50)
perf_start stream
warm=$(for i in $(seq 1 21); do ttfb $((middle_chunk * chunk + chunk / 4)); done | p50)
perf_stop

# 4. (set up before the downloads) The same objects as s3rver stores them, fetched with curl (s3rver
#    checks no signature).
mapfile -t keys < <(cd "$services/s3data/orvel-test" && find . -name '*._S3rver_object' |
  sed 's|^\./||; s|\._S3rver_object$||' | grep "/$file_id/" | sort -t/ -k3 -n)
urls=(); for k in "${keys[@]}"; do urls+=("https://127.0.0.1:$port/orvel-test/$k"); done
curl_run() {  # connections [curl options] → "MB/s CPU-seconds-per-GiB" (of the curl processes themselves)
  local n=$1 start end times="$work/curl-times.$1"
  shift
  : >"$times"
  start=$(date +%s.%N)
  for ((c = 0; c < n; c++)); do
    args=(); for ((i = c; i < ${#urls[@]}; i += n)); do args+=(-o /dev/null "${urls[i]}"); done
    /usr/bin/time -a -o "$times" -f '%U %S' curl -sS --fail --cacert "$ORVEL_DEPOT_CA_FILE" "$@" "${args[@]}" &
  done
  wait
  end=$(date +%s.%N)
  python3 -c "print(f'{$size_mib*1.048576/($end-$start):.0f}', \
    f'{sum(float(x) for l in open(\"$times\") for x in l.split())*1024/$size_mib:.2f}')"
}
four_before=$(curl_run 4)

# 3. Downloads. Each one starts from no local copy; `monitored` lists the task as the transfer view does.
download() {  # monitored: 0|1 → "MB/s cpu-seconds rss-growth-MiB status"
  rm -f "$download_root/big.bin"
  local before cpu0 rss0 peak t0 t1 cpu1 r
  before=$(sql 'select count(*) from file_download_task where status in (1,8)')
  cpu0=$(cpu); rss0=$(rss); peak=$rss0; t0=$(date +%s.%N)
  ipc '{"cmd":"download_files","args":{"fileIdList":["'"$file_id"'"]}}' >/dev/null
  [[ "$1" == 1 ]] && ipc '{"cmd":"query_downloading_task","args":{"pageNo":1,"pageSize":10}}' >/dev/null
  for _ in $(seq 60000); do
    r=$(rss); ((r > peak)) && peak=$r
    [[ "$(sql 'select count(*) from file_download_task where status in (1,8)')" -gt "$before" ]] && break
    sleep 0.02
  done
  t1=$(date +%s.%N); cpu1=$(cpu)
  python3 -c "print(f'{$size_mib*1.048576/($t1-$t0):.0f} {($cpu1-$cpu0)/$tick:.2f} {($peak-$rss0)//1024}')"
}
perf_start download
plain1=$(download 0)
perf_stop
monitored1=$(download 1); plain2=$(download 0); monitored2=$(download 1)
failed=$(sql 'select count(*) from file_download_task where status <> 1')
cmp -s "$work/big.bin" "$download_root/big.bin" && same=yes || same=NO

one=$(curl_run 1); four_after=$(curl_run 4)
# The program offers TLS_AES_128_GCM_SHA256 first; curl's default takes AES-256-GCM. The same suite as ours:
four_aes128=$(curl_run 4 --tls13-ciphers TLS_AES_128_GCM_SHA256)
# The server's speed drifts within a run too: the ceiling is the mean of the runs before and after ours.
read -r fb cb <<<"$four_before"; read -r fa ca <<<"$four_after"
four=$(python3 -c "print(f'{($fb + $fa) / 2:.0f} {($cb + $ca) / 2:.2f}')")

read -r p1 c1 m1 <<<"$plain1"; read -r p2 c2 m2 <<<"$plain2"
read -r q1 d1 n1 <<<"$monitored1"; read -r q2 d2 n2 <<<"$monitored2"
echo "download of $size_mib MiB (${#urls[@]} objects): failed tasks $failed, last copy bit-exact: $same"
printf '%-34s %8s %10s %10s\n' "" "MB/s" "CPU s/GiB" "RSS +MiB"
for row in "ours, plain (run 1):$p1:$c1:$m1" "ours, plain (run 2):$p2:$c2:$m2" \
           "ours, monitor listing (run 1):$q1:$d1:$n1" "ours, monitor listing (run 2):$q2:$d2:$n2"; do
  IFS=: read -r what rate cpus mem <<<"$row"
  printf '%-34s %8s %10.2f %10s\n' "$what" "$rate" "$(python3 -c "print($cpus*1024/$size_mib)")" "$mem"
done
read -r one one_cpu <<<"$one"; read -r four four_cpu <<<"$four"
printf '%-34s %8s %10s\n' "curl, one connection" "$one" "$one_cpu" "curl, four connections" "$four" "$four_cpu"
echo "  (four connections before ours: $fb MB/s, after: $fa MB/s)"
read -r f128 c128 <<<"$four_aes128"
printf '%-34s %8s %10s\n' "curl, four, AES-128-GCM as ours" "$f128" "$c128"
# What the program does on top of receiving the bytes: opening the chunks (writing them is not counted).
open_cost=$(bash "$top/bench/chunk_cipher_cost.sh" "$build" open)
if [[ -n "$open_cost" ]]; then
  printf 'floor: that curl CPU + the chunk opening (%s s/GiB) = %.2f s/GiB\n' "$open_cost" \
    "$(python3 -c "print($c128 + $open_cost)")"
fi
python3 - "$p1" "$p2" "$q1" "$q2" "$four" "$f128" <<'EOF'
import sys
p1, p2, q1, q2, four, four128 = map(float, sys.argv[1:])
plain, monitored = (p1 + p2) / 2, (q1 + q2) / 2
print(f"ours / four-connection ceiling: {plain / four:.2f} (against the same TLS suite as ours: {plain / four128:.2f})")
print(f"monitor listing vs plain: {100 * (monitored - plain) / plain:+.1f} %")
EOF
echo "stream, 1 MB range mid-file, time to first byte p50: cold $cold ms, warm $warm ms"
if command -v rclone >/dev/null; then echo "rclone is installed; its crypt remote is not configured by this script"; fi
