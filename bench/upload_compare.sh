#!/usr/bin/env bash
# Whole-program upload against the raw ceiling, on one S3 server started here (s3rver, or with SERVER=gateway
# the Ceph S3 gateway, see bench/bench_server.sh; its speed swings between starts, so every side runs
# against the same server in the same run):
#   1. curl PUTs of the same bytes as 4 MiB objects over one kept-alive TLS connection, presigned as the
#      program sends them (botocore signs the addresses; the servers refuse unsigned PUTs), with curl's own CPU;
#   2. orvel-depot --headless: upload_files of the file, from the command to the task being done, with the
#      program's CPU seconds, its resident memory growth and the connections it opens to the store;
#   3. the floor of the program's CPU here: curl's CPU for the same PUTs (with the program's TLS suite) and
#      the chunk seal of bench/chunk_cipher_cost.sh, which the program does on top of sending;
#   4. rclone crypt (bench/rclone_peer.sh, its default settings), when rclone is installed: `rclone copyto`
#      of the same file to its crypt remote on the same server, timed as one process from start to exit,
#      with its CPU seconds (/usr/bin/time) and its peak resident size, and ours/rclone, the program's
#      MB/s over rclone's in that round;
#   5. the median over the rounds of the program's and rclone's MB/s and CPU s/GiB, and ours/rclone of
#      those medians.
# ROUNDS=n (default 3) repeats the curl PUTs, the program's upload and rclone's n times in turn, so that
# the server's drift shows on all sides alike. PROGRAMS="a b …" times each of those binaries in every round
# (before and after a change, say; default build-release/orvel-depot; ours/rclone is the first one's).
# PERF_OUT=<file> records a CPU profile (perf record -g) of the first program's first upload, in place of
# strace's connection count. LINK=a|b|c puts every side behind the link emulator on that profile
# (bench/link_profile.sh; default none).
# Usage: [SERVER=s3rver|gateway] [ROUNDS=n] [PROGRAMS=...] [PERF_OUT=file] [LINK=a|b|c] bench/upload_compare.sh
#        [size in MiB, default 1024]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-1024}
rounds=${ROUNDS:-3}
read -r -a programs <<<"${PROGRAMS:-$top/build-release/orvel-depot}"
work=$(mktemp -d)
prog=""
launcher=""
stop_program() {
  [ -n "$launcher" ] || return 0
  kill -TERM "$prog" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  prog=""; launcher=""
}
source "$top/bench/bench_server.sh"
source "$top/bench/link_profile.sh"
trap 'stop_program; link_stop; bench_server_stop "$work/services"; rm -rf "$work"' EXIT
bench_server_start "$work/services"
link_start "$server_port" "$top/build-release" "$work"
port=$link_port
ca=$server_ca
source "$top/bench/rclone_peer.sh"
have_rclone=yes
rclone_peer_setup "$work" "$port" "$ca" orvel-test "$server_access_key" "$server_secret_key" || have_rclone=""
mkdir -p "$work/figures"
head -c $((mib << 20)) /dev/urandom >"$work/src.bin"
# A file just written is still dirty in the page cache, and a direct read of it makes the kernel write
# it out first, on the reader's account: a cost a file the user picks does not have.
sync
split -b 4194304 -d -a 5 "$work/src.bin" "$work/part."
mbps() { echo "$mib * 1.048576 / $1" | bc -l; }
# Objects of earlier runs go between runs, so that a long series does not fill the disk.
clear_objects() { bench_server_clear orvel-test; }

# 1. curl: the PUTs in the form the program sends them (presigned SigV4 address, an empty content-type,
#    no 100-continue round trip), one process, one connection, one PUT per 4 MiB object.
python3 -c 'import botocore' 2>/dev/null || { echo "botocore is needed to presign the PUTs (scripts/install-deps)" >&2; exit 1; }
signed_curl() {
  python3 - "$port" "$work" "$server_access_key" "$server_secret_key" >"$work/urls" <<'PY'
import os, sys, botocore.session
from botocore.config import Config
port, work, access_key, secret_key = sys.argv[1:5]
options = {"signature_version": "s3v4", "s3": {"addressing_style": "path"}}
try:  # newer botocore only: no checksum in the presigned PUT, which the gateway would refuse
    config = Config(request_checksum_calculation="when_required", **options)
except TypeError:
    config = Config(**options)
client = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url="https://127.0.0.1:" + port, aws_access_key_id=access_key,
    aws_secret_access_key=secret_key, config=config)
for name in sorted(n for n in os.listdir(work) if n.startswith("part.")):
    print(os.path.join(work, name), client.generate_presigned_url(
        "put_object", Params={"Bucket": "orvel-test", "Key": "signed/" + name}, ExpiresIn=3600))
PY
  args=()
  while read -r part url; do args+=(-T "$part" "$url" -o /dev/null); done <"$work/urls"
  local timed
  timed=$(timed_signed_puts)
  read -r signed_s signed_cpu <<<"$timed"
  # The program offers TLS_AES_128_GCM_SHA256 first; curl's default takes AES-256-GCM. The same suite as ours:
  timed=$(timed_signed_puts --tls13-ciphers TLS_AES_128_GCM_SHA256)
  read -r signed128_s signed128_cpu <<<"$timed"
}
# The presigned PUTs of `args` in one curl process with the options given: "<seconds> <curl's CPU
# seconds>". A refused PUT fails the run (--fail): a refusal answers before the body is read, so its
# time would be no ceiling at all.
timed_signed_puts() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -o "$work/curl-time" -f '%U %S' \
    curl -sS --fail --cacert "$ca" "$@" -H 'content-type;' -H 'Expect:' "${args[@]}" || return 1
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc -l) $(awk '{print $1 + $2}' "$work/curl-time")"
}
per_gib() { echo "$1 * 1024 / $mib" | bc -l; }
# One round's "<MB/s> <CPU s/GiB>" of a side (`$1`: prog<n> or rclone), for the medians.
record() { echo "$2 $3" >>"$work/figures/$1"; }
# 2. the program `$1` (label `$2`, figures recorded as `$3`), under strace when it is installed, to count
#    the TCP connections it opens (only connect() stops the program: the seccomp filter lets every other
#    call through untouched), or under perf when `$4` names a profile to record.
run_program() {
  local binary=$1 label=$2 key=$3 profile=${4:-}
  local home="$work/home" log="$work/prog.log"
  rm -rf "$home" "$work/connects"
  local launch=()
  if [ -n "$profile" ]; then
    launch=(perf record -e cpu-clock -F 999 -g -o "$profile" --)
  elif command -v strace >/dev/null; then
    launch=(strace -f -qq --seccomp-bpf -e trace=connect -e signal=none -o "$work/connects")
  fi
  ORVEL_DEPOT_HOME="$home" ORVEL_DEPOT_CA_FILE="$ca" "${launch[@]}" "$binary" --headless >"$log" 2>&1 &
  launcher=$!; prog=$launcher
  for _ in $(seq 200); do grep -qE 'http://127.0.0.1:[0-9]+/\?token=' "$log" && break; sleep 0.1; done
  local addr
  addr=$(grep -oE 'http://127.0.0.1:[0-9]+/\?token=[0-9a-f]+' "$log" | head -1) ||
    { echo "the program did not start:" >&2; tail -20 "$log" >&2; exit 1; }
  # Under strace or perf, the program is their child.
  if [ ${#launch[@]} -gt 0 ]; then prog=$(awk '{print $1}' "/proc/$launcher/task/$launcher/children"); fi
  local bport token
  bport=$(echo "$addr" | sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|'); token=${addr##*=}
  call() { curl -sS -H "X-Orvel-Token: $token" -H 'Content-Type: application/json' -d "$1" "http://127.0.0.1:$bport/__ovd/ipc"; }
  local setup
  setup=$(call '{"cmd":"app_setup","args":{"name":"bench","password":"Bench_pw1","lang":"en","cacheSize":512,"storeType":9,"storeName":"s3","accessKey":"'"$server_access_key"'","secretKey":"'"$server_secret_key"'","region":"us-east-1","bucketName":"orvel-test","endpoint":"127.0.0.1:'"$port"'","syncUrl":"","syncAccessKey":"","syncSecretKey":""}}')
  case "$setup" in *'"error"'*|*'"err'*) echo "app_setup failed: $setup" >&2; exit 1 ;; esac
  local db="$home/data/database/data.db"
  sql() { python3 -c 'import sqlite3,sys
r=sqlite3.connect(sys.argv[1],timeout=5).execute(sys.argv[2]).fetchone()
print("" if r is None else r[0])' "$db" "$1" 2>/dev/null || true; }
  cpu() { awk '{print ($14 + $15) / 100}' "/proc/$prog/stat"; }
  status_kib() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$prog/status"; }
  connects() { if [ -f "$work/connects" ]; then grep -c "htons($port)" "$work/connects" || true; else echo "?"; fi; }
  puts() { grep -c 'presigned uri:' "$log" || true; }
  local cpu0 rss0 conn0 puts0 t0 t1
  cpu0=$(cpu); rss0=$(status_kib VmRSS); conn0=$(connects); puts0=$(puts)
  t0=$(date +%s.%N)
  call '{"cmd":"upload_files","args":{"filePaths":["'"$work/src.bin"'"],"toFolderId":"0"}}' >/dev/null
  # Done is status 1, failed 8; a run that neither ends nor moves within its time is reported, not waited on.
  local deadline=$(($(date +%s) + 60 + mib)) status
  while :; do
    status=$(sql 'select status from file_upload_task')
    [ "$status" = 1 ] && break
    if [ "$status" = 8 ]; then echo "the upload failed: $(sql 'select err_msg from file_upload_task')" >&2; exit 1; fi
    if [ "$(date +%s)" -gt "$deadline" ]; then echo "the upload did not end in time (status '$status')" >&2; exit 1; fi
    sleep 0.05
  done
  # The task row's mtime is when the program recorded it done: the end, whatever the polling's delay.
  t1=$(echo "$(sql 'select mtime from file_upload_task') / 1000" | bc -l)
  local prog_s prog_cpu growth_mib conns nputs
  prog_s=$(echo "$t1 - $t0" | bc -l)
  prog_cpu=$(echo "$(cpu) - $cpu0" | bc -l)
  # The peak resident size since start, against the resident size before the upload.
  growth_mib=$((($(status_kib VmHWM) - rss0) / 1024))
  conns=$(connects); [ "$conns" != "?" ] && conns=$((conns - conn0))
  # Log records that are not warnings reach the log within half a second.
  sleep 0.6
  nputs=$(($(puts) - puts0))
  stop_program
  printf '%-20s %.1f MB/s  (%.2f s), CPU %.2f s (%.2f s/GiB), RSS growth %d MiB, %s connections for %d PUTs\n' \
    "$label" "$(mbps "$prog_s")" "$prog_s" "$prog_cpu" "$(per_gib "$prog_cpu")" "$growth_mib" \
    "$conns" "$nputs"
  record "$key" "$(mbps "$prog_s")" "$(per_gib "$prog_cpu")"
  clear_objects
}

# 4. rclone crypt: the same file to its crypt remote, as a user copies it.
run_rclone() {
  local timed rclone_s rclone_cpu rclone_rss ours
  timed=$(rclone_timed copyto "$work/src.bin" benchcrypt:src.bin) ||
    { echo "rclone's upload failed" >&2; exit 1; }
  read -r rclone_s rclone_cpu rclone_rss <<<"$timed"
  ours=$(tail -1 "$work/figures/prog0" | awk '{print $1}')
  printf '%-20s %.1f MB/s  (%.2f s), CPU %.2f s (%.2f s/GiB), peak RSS %d MiB; ours/rclone %.2f\n' \
    "rclone crypt" "$(mbps "$rclone_s")" "$rclone_s" "$rclone_cpu" "$(per_gib "$rclone_cpu")" "$rclone_rss" \
    "$(echo "$ours / $(mbps "$rclone_s")" | bc -l)"
  record rclone "$(mbps "$rclone_s")" "$(per_gib "$rclone_cpu")"
  clear_objects
}

# 5. Medians over the rounds, side by side.
column_median() { awk -v c="$2" '{print $c}' "$work/figures/$1" | median; }
print_medians() {
  printf '%-34s %8s %10s %12s\n' "median of $rounds round(s)" "MB/s" "CPU s/GiB" "ours/rclone"
  local n key rate rclone_rate=""
  if [ -n "$have_rclone" ]; then rclone_rate=$(column_median rclone 1); fi
  for n in "${!programs[@]}"; do
    key=prog$n; rate=$(column_median "$key" 1)
    printf '%-34s %8.1f %10.2f' "orvel-depot #$((n + 1))" "$rate" "$(column_median "$key" 2)"
    if [ -n "$rclone_rate" ]; then printf ' %12.2f' "$(echo "$rate / $rclone_rate" | bc -l)"; fi
    printf '\n'
  done
  if [ -n "$rclone_rate" ]; then
    printf '%-34s %8.1f %10.2f\n' "rclone crypt" "$rclone_rate" "$(column_median rclone 2)"
  fi
}

printf 'size                 %d MiB, %d round(s)\n' "$mib" "$rounds"
seal_cost=$(bash "$top/bench/chunk_cipher_cost.sh" "$top/build-release" seal)
for round in $(seq "$rounds"); do
  signed_curl
  printf 'curl, presigned      %.1f MB/s  (%.2f s), CPU %.2f s/GiB\n' "$(mbps "$signed_s")" "$signed_s" \
    "$(per_gib "$signed_cpu")"
  printf 'curl, presigned, AES-128-GCM as ours  %.1f MB/s  (%.2f s), CPU %.2f s/GiB\n' "$(mbps "$signed128_s")" \
    "$signed128_s" "$(per_gib "$signed128_cpu")"
  if [ -n "$seal_cost" ]; then
    printf 'floor: that curl CPU + the chunk seal (%.2f s/GiB) = %.2f s/GiB\n' "$seal_cost" \
      "$(echo "$(per_gib "$signed128_cpu") + $seal_cost" | bc -l)"
  fi
  clear_objects
  for n in "${!programs[@]}"; do
    profile=""
    [ "$round" = 1 ] && [ "$n" = 0 ] && profile=${PERF_OUT:-}
    run_program "${programs[$n]}" "orvel-depot #$((n + 1))" "prog$n" "$profile"
  done
  if [ -n "$have_rclone" ]; then run_rclone; fi
done
[ -n "$have_rclone" ] || echo "rclone is not installed (make bench installs it): no rclone crypt figures"
print_medians
