#!/usr/bin/env bash
# Whole-program download benchmark on one S3 server started here (s3rver, or with SERVER=gateway the Ceph S3
# gateway, see bench/bench_server.sh; its speed swings between starts, so every figure comes from the same
# server in the same run):
#   1. the source: a file (default 1 GiB) placed in the program's store the way an upload leaves it, by
#      bench_download_source (the program's own chunk sealing, without the time an upload takes), and
#      copied into rclone's crypt remote on the same server (bench/rclone_peer.sh) when rclone is installed;
#   2. stream latency: time to the first byte of a 1 MB range in the middle of the file, cold (its chunk
#      not fetched yet, p50 over several chunks) and warm (cached, p50 of repeats);
#   3. the download to the download root: MB/s, program CPU seconds, resident memory growth, in ROUNDS
#      rounds (default 3) of, in turn: ours plain, ours with its task listed by the progress monitor, and
#      rclone crypt copying the same file from its crypt remote to an empty local folder with its default
#      settings (MB/s and CPU of its process from start to exit, and its peak resident size), and again
#      with 8 ranged streams (--multi-thread-streams 8 --multi-thread-cutoff 64Mi); then the median of the
#      rounds of each, and ours/rclone, the program's median MB/s over rclone's;
#   4. the raw floors: curl GETs of the same stored 4 MiB objects over 1, 4, 8 and 16 connections, the
#      counts of GETs the program keeps in flight (4, 8 and 16 both before and after the downloads, and
#      their mean taken), with curl's own CPU; each of ours is also given over curl at 4, 8 and 16;
#   5. the floor of the program's CPU here: curl's CPU over four connections (with the program's TLS suite)
#      and the chunk opening of bench/chunk_cipher_cost.sh, which the program does on top of receiving;
#   6. a folder download: FOLDER_FILES files (default 200; 0 leaves it out) of 1–8 MiB of random bytes,
#      placed by bench_download_source in a folder the program makes (create_dir) and copied by rclone
#      into its crypt remote; in ROUNDS rounds, download_files of the folder (until every task has ended)
#      and then `rclone copy` of the crypt folder to an empty local one: files per second, MB/s and CPU
#      seconds of each, their medians and ours/rclone of the files per second.
# Without rclone (make bench installs it) its figures are left out.
#
#   [SERVER=s3rver|gateway] [ROUNDS=n] [FOLDER_FILES=n] [PROGRAMS="a b …"] [LINK=a|b|c] bench/download_compare.sh
#                                        [build dir, default build-release] [size in MiB, default 1024]
#
# PROGRAMS="a b …" times each of those binaries in every round of 3. and 6. (before and after a change,
# say; default <build dir>/orvel-depot; ours/rclone is the first one's). They take turns on one home and one
# catalog: each is started for its turn, unlocked with the password and stopped again; stream latency and
# the profiles are the first one's.
#
# With BENCH_PERF_DIR set, `perf record -g` samples the program during the warm stream requests
# (stream.perf.data) and the first plain download (download.perf.data), written to that folder. With
# BENCH_STRACE_DIR set, `strace -c -f` counts the system calls of the first plain download instead
# (download.strace.txt); either slows the run it watches, so its figures are not comparable.
#
# LINK=a|b|c puts every side behind the link emulator on that profile (bench/link_profile.sh; default none).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-release}"
size_mib="${2:-1024}"
rounds="${ROUNDS:-3}"
folder_files="${FOLDER_FILES:-200}"
password='Pw_bench.42!'
work="$(mktemp -d /tmp/orvel-dlbench.XXXXXX)"
services="$work/services"
source "$top/bench/bench_server.sh"
source "$top/bench/link_profile.sh"
cleanup() {
  if [[ -n "${pid:-}" ]]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  link_stop
  bench_server_stop "$services"
  rm -rf "$work"
}
trap cleanup EXIT

bench_server_start "$services"
link_start "$server_port" "$build" "$work"
port=$link_port
export ORVEL_DEPOT_CA_FILE="$server_ca"
export ORVEL_DEPOT_HOME="$work/home"
mkdir -p "$ORVEL_DEPOT_HOME"
source "$top/bench/rclone_peer.sh"
have_rclone=yes
rclone_peer_setup "$work" "$port" "$ORVEL_DEPOT_CA_FILE" orvel-test "$server_access_key" "$server_secret_key" ||
  have_rclone=""

read -r -a programs <<<"${PROGRAMS:-$build/orvel-depot}"
origin=""; token=""
ipc() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "$origin/__ovd/ipc"; echo; }
# Starts program `$1` on the bench's home: set up on its first start, unlocked with the password after.
start_program() {
  : >"$work/program.log"
  "$1" --headless >"$work/program.log" 2>&1 &
  pid=$!
  local address
  for _ in $(seq 300); do grep -qo 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" && break; sleep 0.1; done
  address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/program.log" | head -1) ||
    { echo "$1 did not start:" >&2; tail -20 "$work/program.log" >&2; exit 1; }
  origin=${address%%/?token=*}
  token=${address##*token=}
  if [[ ! -f "$work/set-up" ]]; then
    ipc '{"cmd":"app_setup","args":{"name":"bench","password":"'"$password"'","lang":"en","cacheSize":512,"storeType":9,
  "storeName":"s3","accessKey":"'"$server_access_key"'","secretKey":"'"$server_secret_key"'","region":"us-east-1","bucketName":"orvel-test",
  "endpoint":"127.0.0.1:'"$port"'","syncUrl":"","syncAccessKey":"","syncSecretKey":""}}' >/dev/null
    touch "$work/set-up"
  else
    ipc '{"cmd":"validate_password","args":{"password":"'"$password"'"}}' | grep -q '"data":true' ||
      { echo "$1 did not unlock" >&2; exit 1; }
  fi
}
stop_program() {
  [[ -n "${pid:-}" ]] || return 0
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  pid=""
}
current=""
use_program() {  # n → program n runs (the one running stays when it is that one)
  [[ "$current" == "$1" ]] && return 0
  stop_program
  start_program "${programs[$1]}"
  current=$1
}
use_program 0
mkdir -p "$work/figures"
record() { echo "$2" >>"$work/figures/$1"; }  # kind.n, "figures" → one run more
runs() { cat "$work/figures/$1" 2>/dev/null || true; }  # kind.n → its runs, one a line
label() { if ((${#programs[@]} > 1)); then echo "$1 #$(($2 + 1))"; else echo "$1"; fi; }
# Program n's runs of the single-file download into `plain` and `monitored`.
program_runs() { mapfile -t plain < <(runs "plain.$1"); mapfile -t monitored < <(runs "monitored.$1"); }

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
# The helper logs like the program; its last line is the id.
file_id=$("$build/bench/bench_download_source" "$password" "$work/big.bin" 2>/dev/null | tail -1)
if [[ -n "$have_rclone" ]]; then rclone_peer copyto "$work/big.bin" benchcrypt:big.bin; fi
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

# 4. (set up before the downloads) The same stored objects, fetched with curl at presigned addresses.
mapfile -t urls < <(bench_server_keys orvel-test | grep "/$file_id/" | sort -t/ -k3 -n |
  bench_server_get_urls orvel-test)
# The addresses name the server itself; behind a link, curl reaches it through the link (the Host header,
# which the signature covers, stays the server's).
through_link=()
[[ "$port" != "$server_port" ]] && through_link=(--connect-to "127.0.0.1:$server_port:127.0.0.1:$port")
curl_run() {  # connections [curl options] → "MB/s CPU-seconds-per-GiB" (of the curl processes themselves)
  local n=$1 start end times="$work/curl-times.$1"
  shift
  : >"$times"
  start=$(date +%s.%N)
  for ((c = 0; c < n; c++)); do
    args=(); for ((i = c; i < ${#urls[@]}; i += n)); do args+=(-o /dev/null "${urls[i]}"); done
    /usr/bin/time -a -o "$times" -f '%U %S' curl -sS --fail --cacert "$ORVEL_DEPOT_CA_FILE" "${through_link[@]}" "$@" "${args[@]}" &
  done
  wait
  end=$(date +%s.%N)
  python3 -c "print(f'{$size_mib*1.048576/($end-$start):.0f}', \
    f'{sum(float(x) for l in open(\"$times\") for x in l.split())*1024/$size_mib:.2f}')"
}
# Connection counts that curl runs at both before and after the downloads, since the server drifts.
CURL_BOTH_SIDES=(4 8 16)
declare -A curl_before curl_after curl_mean
for n in "${CURL_BOTH_SIDES[@]}"; do curl_before[$n]=$(curl_run "$n"); done

# 3. Downloads, each from no local copy.
# download_files of id `$2`, until `$3` more tasks have ended (done or failed), listing them as the
# transfer view does when `$1` is 1 → "seconds CPU-seconds RSS-growth-MiB" of the program. The time ends
# when the program recorded the last task's end (its row's mtime, in ms of the same clock as `date`),
# not when the polling below noticed it: on a loaded machine each poll starts processes that take tens
# of milliseconds, and the polling saw a task's end up to 0.6 s after its row said so.
timed_download() {
  local before cpu0 rss0 peak t0 t1 cpu1 r ended
  before=$(sql 'select count(*) from file_download_task where status in (1,8)')
  cpu0=$(cpu); rss0=$(rss); peak=$rss0; t0=$(date +%s.%N)
  ipc '{"cmd":"download_files","args":{"fileIdList":["'"$2"'"]}}' >/dev/null
  [[ "$1" == 1 ]] && ipc '{"cmd":"query_downloading_task","args":{"pageNo":1,"pageSize":10}}' >/dev/null
  for _ in $(seq 60000); do
    r=$(rss); ((r > peak)) && peak=$r
    [[ "$(sql 'select count(*) from file_download_task where status in (1,8)')" -ge $((before + $3)) ]] &&
      break
    sleep 0.02
  done
  t1=$(date +%s.%N); cpu1=$(cpu)
  ended=$(sql 'select max(mtime) from file_download_task where status in (1,8)')
  python3 -c "print(f'{min($t1, $ended / 1000) - $t0:.3f} {($cpu1-$cpu0)/$tick:.2f} {($peak-$rss0)//1024}')"
}
download() {  # monitored: 0|1 → "MB/s CPU-seconds RSS-growth-MiB"
  rm -f "$download_root/big.bin"
  local s c m
  read -r s c m <<<"$(timed_download "$1" "$file_id" 1)"
  python3 -c "print(f'{$size_mib*1.048576/$s:.0f} $c $m')"
}
# [rclone options] → "MB/s CPU-seconds peak-RSS-MiB" of rclone copying the file to an empty folder
rclone_download() {
  rm -rf "$work/rclone-out"
  local timed s c m
  timed=$(rclone_timed copy "$@" benchcrypt:big.bin "$work/rclone-out") ||
    { echo "rclone's download failed" >&2; exit 1; }
  read -r s c m <<<"$timed"
  python3 -c "print(f'{$size_mib*1.048576/$s:.0f} $c $m')"
}
peer=(); peer8=()
RCLONE_8_STREAMS=(--multi-thread-streams 8 --multi-thread-cutoff 64Mi)
peer_same=""; same=yes
for round in $(seq "$rounds"); do
  for n in "${!programs[@]}"; do
    use_program "$n"
    if [[ "$round" == 1 && "$n" == 0 ]]; then perf_start download; fi
    record "plain.$n" "$(download 0)"
    perf_stop
    if [[ "$round" == 1 ]]; then cmp -s "$work/big.bin" "$download_root/big.bin" || same=NO; fi
    record "monitored.$n" "$(download 1)"
  done
  if [[ -n "$have_rclone" ]]; then
    peer+=("$(rclone_download)")
    if [[ -z "$peer_same" ]]; then
      cmp -s "$work/big.bin" "$work/rclone-out/big.bin" && peer_same=yes || peer_same=NO
    fi
    rm -rf "$work/rclone-out"
    peer8+=("$(rclone_download "${RCLONE_8_STREAMS[@]}")")
    rm -rf "$work/rclone-out"
  fi
done
failed=$(sql 'select count(*) from file_download_task where status <> 1')
cmp -s "$work/big.bin" "$download_root/big.bin" || same=NO

one=$(curl_run 1)
for n in "${CURL_BOTH_SIDES[@]}"; do curl_after[$n]=$(curl_run "$n"); done
# The program offers TLS_AES_128_GCM_SHA256 first; curl's default takes AES-256-GCM. The same suite as ours:
four_aes128=$(curl_run 4 --tls13-ciphers TLS_AES_128_GCM_SHA256)
# The server's speed drifts within a run too: each floor is the mean of the runs before and after ours.
for n in "${CURL_BOTH_SIDES[@]}"; do
  read -r fb cb <<<"${curl_before[$n]}"; read -r fa ca <<<"${curl_after[$n]}"
  curl_mean[$n]=$(python3 -c "print(f'{($fb + $fa) / 2:.0f} {($cb + $ca) / 2:.2f}')")
done
four=${curl_mean[4]}

per_gib() { python3 -c "print($1 * 1024 / $size_mib)"; }
field() {  # n, then runs of space-separated figures → the n-th figure of each, one a line
  local n=$1
  shift
  printf '%s\n' "$@" | awk -v n="$n" '{print $n}'
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
print_runs() {  # label, then runs of "MB/s CPU-seconds MiB"
  local what=$1 n=0 run rate cpus mem
  shift
  for run in "$@"; do
    n=$((n + 1)); read -r rate cpus mem <<<"$run"
    printf '%-34s %8s %10.2f %10s\n' "$what (run $n)" "$rate" "$(per_gib "$cpus")" "$mem"
  done
}
print_median() {  # label, then runs of "MB/s CPU-seconds MiB" → with rclone's, ours/rclone of the MB/s;
  local what=$1 rate n     # ours over curl at each connection count of CURL_BOTH_SIDES
  shift
  rate=$(field 1 "$@" | median)
  printf '%-34s %8.0f %10.2f' "$what" "$rate" "$(per_gib "$(field 2 "$@" | median)")"
  if [[ -n "$have_rclone" ]]; then
    printf ' %12s %12s' "$(ratio "$rate" "$(field 1 "${peer[@]}" | median)")" \
      "$(ratio "$rate" "$(field 1 "${peer8[@]}" | median)")"
  else
    printf ' %12s %12s' - -
  fi
  for n in "${CURL_BOTH_SIDES[@]}"; do printf ' %8s' "$(ratio "$rate" "${curl_mean[$n]%% *}")"; done
  printf '\n'
}

echo "download of $size_mib MiB (${#urls[@]} objects): failed tasks $failed, first copy of each and last copy bit-exact: $same"
if [[ -n "$have_rclone" ]]; then echo "rclone crypt's first copy bit-exact: $peer_same"; fi
printf '%-34s %8s %10s %10s\n' "" "MB/s" "CPU s/GiB" "RSS +MiB"
for n in "${!programs[@]}"; do
  program_runs "$n"
  print_runs "$(label "ours, plain" "$n")" "${plain[@]}"
  print_runs "$(label "ours, monitor listing" "$n")" "${monitored[@]}"
done
if [[ -n "$have_rclone" ]]; then
  print_runs "rclone crypt, peak RSS" "${peer[@]}"
  print_runs "rclone crypt 8 streams, peak RSS" "${peer8[@]}"
fi
read -r one one_cpu <<<"$one"
printf '%-34s %8s %10s\n' "curl, one connection" "$one" "$one_cpu"
for n in "${CURL_BOTH_SIDES[@]}"; do
  read -r rate cpus <<<"${curl_mean[$n]}"
  printf '%-34s %8s %10s   (before ours: %s MB/s, after: %s MB/s)\n' "curl, $n connections" "$rate" "$cpus" \
    "${curl_before[$n]%% *}" "${curl_after[$n]%% *}"
done
read -r four four_cpu <<<"$four"
read -r f128 c128 <<<"$four_aes128"
printf '%-34s %8s %10s\n' "curl, four, AES-128-GCM as ours" "$f128" "$c128"
# What the program does on top of receiving the bytes: opening the chunks (writing them is not counted).
open_cost=$(bash "$top/bench/chunk_cipher_cost.sh" "$build" open)
if [[ -n "$open_cost" ]]; then
  printf 'floor: that curl CPU + the chunk opening (%s s/GiB) = %.2f s/GiB\n' "$open_cost" \
    "$(python3 -c "print($c128 + $open_cost)")"
fi
mean() { awk '{s += $1} END {print s / NR}'; }
for n in "${!programs[@]}"; do
  program_runs "$n"
  python3 - "$(label ours "$n")" "$(field 1 "${plain[@]}" | mean)" "$(field 1 "${monitored[@]}" | mean)" "$four" \
    "$f128" <<'EOF'
import sys
who = sys.argv[1]
plain, monitored, four, four128 = map(float, sys.argv[2:])
print(f"{who} / four-connection ceiling: {plain / four:.2f} (against the same TLS suite as ours: {plain / four128:.2f})")
print(f"{who}, monitor listing vs plain: {100 * (monitored - plain) / plain:+.1f} %")
EOF
done
printf '%-34s %8s %10s %12s %12s' "median of $rounds round(s)" "MB/s" "CPU s/GiB" "ours/rclone" "/ 8 streams"
for n in "${CURL_BOTH_SIDES[@]}"; do printf ' %8s' "/ curl $n"; done
printf '\n'
for n in "${!programs[@]}"; do
  program_runs "$n"
  print_median "$(label "ours, plain" "$n")" "${plain[@]}"
  print_median "$(label "ours, monitor listing" "$n")" "${monitored[@]}"
done
if [[ -n "$have_rclone" ]]; then
  printf '%-34s %8.0f %10.2f\n' "rclone crypt" "$(field 1 "${peer[@]}" | median)" \
    "$(per_gib "$(field 2 "${peer[@]}" | median)")"
  printf '%-34s %8.0f %10.2f\n' "rclone crypt, 8 streams" "$(field 1 "${peer8[@]}" | median)" \
    "$(per_gib "$(field 2 "${peer8[@]}" | median)")"
fi
echo "stream, 1 MB range mid-file, time to first byte p50: cold $cold ms, warm $warm ms"
[[ -n "$have_rclone" ]] || echo "rclone is not installed (make bench installs it): no rclone crypt figures"

# 6. The folder download, ours and rclone's in turn.
((folder_files > 0)) || exit 0
use_program 0
folder_name=bench-folder
folder="$work/$folder_name"
mkdir "$folder"
# Sizes from a fixed seed, so that every run downloads the same amounts; the bytes are random.
python3 - "$folder" "$folder_files" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
sizes = random.Random(28).choices(range(1 << 20, (8 << 20) + 1), k=count)
for i, size in enumerate(sizes):
    with open(os.path.join(folder, f"file-{i:03}.bin"), "wb") as out:
        out.write(os.urandom(size))
EOF
folder_bytes=$(du -cb "$folder"/* | tail -1 | cut -f1)
reply_data() {  # the Python expression `$1` of `d`, a command reply's data
  python3 -c 'import json,sys; d = json.load(sys.stdin)["data"]; print(eval(sys.argv[1]))' "$1"
}
store_id=$(ipc '{"cmd":"query_store","args":{}}' | reply_data 'd[0]["id"]')
folder_id=$(ipc '{"cmd":"create_dir","args":{"pid":"0","name":"'"$folder_name"'","isEncrypt":true,
  "storeId":"'"$store_id"'"}}' | reply_data d)
"$build/bench/bench_download_source" --into "$folder_id" "$password" "$folder"/* >/dev/null 2>&1 ||
  { echo "placing the folder's files failed" >&2; exit 1; }
if [[ -n "$have_rclone" ]]; then rclone_peer copy "$folder" "benchcrypt:$folder_name"; fi
# seconds CPU-seconds connections-before → "files/s MB/s CPU-seconds connections" (those the link saw
# opened since; "-" without a link)
folder_figures() {
  local opened=-
  if [[ -n "$link_pid" ]]; then opened=$(($(link_connections) - $3)); fi
  python3 -c "print(f'{$folder_files/$1:.1f} {$folder_bytes/1e6/$1:.0f} $2 $opened')"
}
folder_download() {  # → "files/s MB/s CPU-seconds connections" of the program
  rm -rf "${download_root:?}/$folder_name"
  local s c m opened
  opened=$(link_connections)
  read -r s c m <<<"$(timed_download 0 "$folder_id" "$folder_files")"
  folder_figures "$s" "$c" "$opened"
}
rclone_folder_download() {  # → "files/s MB/s CPU-seconds connections" of rclone
  rm -rf "$work/rclone-out"
  local timed s c m opened
  opened=$(link_connections)
  timed=$(rclone_timed copy "benchcrypt:$folder_name" "$work/rclone-out/$folder_name") ||
    { echo "rclone's folder download failed" >&2; exit 1; }
  read -r s c m <<<"$timed"
  folder_figures "$s" "$c" "$opened"
}
peer_folder=()
peer_folder_same=""; folder_same=yes
for round in $(seq "$rounds"); do
  for n in "${!programs[@]}"; do
    use_program "$n"
    record "folder.$n" "$(folder_download)"
    if [[ "$round" == 1 ]]; then diff -rq "$folder" "$download_root/$folder_name" >/dev/null || folder_same=NO; fi
  done
  if [[ -n "$have_rclone" ]]; then
    peer_folder+=("$(rclone_folder_download)")
    if [[ -z "$peer_folder_same" ]]; then
      diff -rq "$folder" "$work/rclone-out/$folder_name" >/dev/null && peer_folder_same=yes ||
        peer_folder_same=NO
    fi
    rm -rf "$work/rclone-out"
  fi
done
folder_failed=$(sql 'select count(*) from file_download_task where status <> 1')
diff -rq "$folder" "$download_root/$folder_name" >/dev/null || folder_same=NO

printf '\nfolder download of %d files, %.0f MB: failed tasks %d, first copy of each and last copy bit-exact: %s' "$folder_files" \
  "$(python3 -c "print($folder_bytes / 1e6)")" "$folder_failed" "$folder_same"
if [[ -n "$have_rclone" ]]; then printf ", rclone crypt's first copy: %s" "$peer_folder_same"; fi
printf '\n%-34s %8s %8s %10s %12s\n' "" "files/s" "MB/s" "CPU s" "connections"
print_folder_runs() {  # label, then runs of "files/s MB/s CPU-seconds connections"
  local what=$1 n=0 run files mbps cpus opened
  shift
  for run in "$@"; do
    n=$((n + 1)); read -r files mbps cpus opened <<<"$run"
    printf '%-34s %8s %8s %10s %12s\n' "$what (run $n)" "$files" "$mbps" "$cpus" "$opened"
  done
}
for n in "${!programs[@]}"; do
  mapfile -t ours_folder < <(runs "folder.$n")
  print_folder_runs "$(label ours "$n")" "${ours_folder[@]}"
done
if [[ -n "$have_rclone" ]]; then print_folder_runs "rclone crypt" "${peer_folder[@]}"; fi
printf '%-34s %8s %8s %10s %12s\n' "median of $rounds round(s)" "files/s" "MB/s" "CPU s" "ours/rclone"
peer_rate=""
if [[ -n "$have_rclone" ]]; then peer_rate=$(field 1 "${peer_folder[@]}" | median); fi
for n in "${!programs[@]}"; do
  mapfile -t ours_folder < <(runs "folder.$n")
  ours_rate=$(field 1 "${ours_folder[@]}" | median)
  printf '%-34s %8.1f %8.0f %10.2f' "$(label ours "$n")" "$ours_rate" "$(field 2 "${ours_folder[@]}" | median)" \
    "$(field 3 "${ours_folder[@]}" | median)"
  if [[ -n "$peer_rate" ]]; then printf ' %12s' "$(ratio "$ours_rate" "$peer_rate")"; fi
  printf '\n'
done
if [[ -n "$peer_rate" ]]; then
  printf '%-34s %8.1f %8.0f %10.2f\n' "rclone crypt" "$peer_rate" "$(field 2 "${peer_folder[@]}" | median)" \
    "$(field 3 "${peer_folder[@]}" | median)"
fi
