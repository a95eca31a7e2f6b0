#!/usr/bin/env bash
# Whole-program download benchmark: one file (default 1 GiB) uploaded through the headless program to
# s3rver, then downloaded to the download root, timed and measured (wall time, program CPU seconds,
# resident memory growth), side by side with the raw ceilings of the same server: curl GETs of the same
# stored chunk objects over one connection and over four.
#
#   bench/download_compare.sh [build dir, default build-release] [size in MiB, default 1024]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-release}"
size_mib="${2:-1024}"
work="$(mktemp -d /tmp/orvel-dlbench.XXXXXX)"
services="$work/services"
cleanup() {
  [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  bash "$top/scripts/test-services" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$top/scripts/test-services" start "$services" >/dev/null
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["s3_port"])' "$services/services.json")
export ORVEL_DEPOT_CA_FILE="$services/ca.pem"

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
mkdir -p "$work/home"
ORVEL_DEPOT_HOME="$work/home" "$build/orvel-depot" --headless >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 200); do grep -qo 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" && break; sleep 0.1; done
address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" | head -1)
origin=${address%%/?token=*}
token=${address##*token=}
ipc() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "$origin/__ovd/ipc"; echo; }

ipc '{"cmd":"app_setup","args":{"name":"bench","password":"Pw_bench.42!","lang":"en","cacheSize":512,"storeType":9,
  "storeName":"s3","accessKey":"S3RVER","secretKey":"bench-secret-key","region":"us-east-1","bucketName":"orvel-test",
  "endpoint":"127.0.0.1:'"$port"'"}}' >/dev/null
ipc '{"cmd":"upload_files","args":{"filePaths":["'"$work/big.bin"'"],"toFolderId":"0"}}' >/dev/null
db="$work/home/data/com.orvel.depot/database/data.db"
[[ -f "$db" ]] || db=$(find "$work/home" -name data.db | head -1)
sql() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }
for _ in $(seq 3000); do [[ "$(sql 'select count(*) from file_info where status=1 and file_type<>0')" == 1 ]] && break; sleep 0.2; done
file_id=$(sql 'select id from file_info where status=1 and file_type<>0 limit 1')

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
tick=$(getconf CLK_TCK)
cpu0=$(cpu); rss0=$(rss); t0=$(date +%s.%N)
ipc '{"cmd":"download_files","args":{"fileIdList":["'"$file_id"'"]}}' >/dev/null
peak=$rss0
for _ in $(seq 30000); do
  r=$(rss); (( r > peak )) && peak=$r
  [[ "$(sql 'select count(*) from file_download_task where status in (1,8)')" == 1 ]] && break
  sleep 0.05
done
t1=$(date +%s.%N); cpu1=$(cpu)
status=$(sql 'select status || " " || err_msg from file_download_task')
mib=$size_mib
ours=$(python3 -c "print(f'{$mib*1.048576/($t1-$t0):.0f}')")
cpus=$(python3 -c "print(f'{($cpu1-$cpu0)/$tick:.2f}')")
cmp -s "$work/big.bin" "$(find "$work/home" -path '*com.orvel.depot*' -name big.bin -newer "$work/big.bin" | head -1)" \
  && same=yes || same=NO

# The same objects as s3rver stores them, fetched with curl (s3rver checks no signature).
mapfile -t keys < <(cd "$services/s3data/orvel-test" && find . -name '*._S3rver_object' | sed 's|^\./||; s|\._S3rver_object$||' | grep "/$file_id/" | sort -t/ -k3 -n)
urls=(); for k in "${keys[@]}"; do urls+=("https://127.0.0.1:$port/orvel-test/$k"); done
curl_run() {  # connections
  local n=$1 start end
  start=$(date +%s.%N)
  for ((c = 0; c < n; c++)); do
    args=(); for ((i = c; i < ${#urls[@]}; i += n)); do args+=(-o /dev/null "${urls[i]}"); done
    curl -sS --fail --cacert "$ORVEL_DEPOT_CA_FILE" "${args[@]}" &
  done
  wait
  end=$(date +%s.%N)
  python3 -c "print(f'{$mib*1.048576/($end-$start):.0f}')"
}
one=$(curl_run 1); four=$(curl_run 4)
echo "download of $size_mib MiB: task '$status', bytes equal: $same"
echo "ours: $ours MB/s, program CPU $cpus s, RSS growth $(( (peak - rss0) / 1024 )) MiB"
echo "curl ceiling: one connection $one MB/s, four connections $four MB/s (${#urls[@]} objects)"
python3 -c "print(f'ours / four-connection ceiling: {$ours/$four:.2f}')"
