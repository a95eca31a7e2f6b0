# The S3 server the whole-program comparisons run against, started through scripts/test-services. Sourced
# by bench/upload_compare.sh and bench/download_compare.sh, which set `top` to the repository's folder.
#
# SERVER=s3rver (the default) or SERVER=gateway: the single-node Ceph S3 gateway of scripts/test-gateway,
# which checks every signature as the stores users bring do and is no bottleneck for the sides it serves
# (some 15 s more to start). Figures of the two servers are not comparable with each other: compare the
# sides of one run.
#
#   bench_server_start <state dir>   starts it and sets server_port, server_access_key, server_secret_key
#                                    and server_ca (the CA file that its certificate comes from)
#   bench_server_stop <state dir>
#   bench_server_clear <bucket>      deletes every object of the bucket
#   bench_server_get_urls <bucket>   GET addresses presigned for an hour of the keys on standard input,
#                                    one a line, in the same order
#   bench_server_keys <bucket>       every key of the bucket, one a line

server_kind=${SERVER:-s3rver}
server_dir=""
server_port=""
server_access_key=""
server_secret_key=""
server_ca=""

bench_server_start() {
  server_dir=$1
  case "$server_kind" in
    s3rver) bash "$top/scripts/test-services" start "$server_dir" >/dev/null ;;
    gateway) bash "$top/scripts/test-services" start "$server_dir" gateway >/dev/null ;;
    *) echo "SERVER must be s3rver or gateway, not '$server_kind'" >&2; return 2 ;;
  esac
  read -r server_port server_access_key server_secret_key < <(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
g = s.get("gateway") if sys.argv[2] == "gateway" else None
print(*((g["port"], g["access_key"], g["secret_key"]) if g else (s["s3_port"], s["s3_access_key"], s["s3_secret_key"])))' \
    "$server_dir/services.json" "$server_kind")
  server_ca="$server_dir/ca.pem"
}

bench_server_stop() { bash "$top/scripts/test-services" stop "$1" >/dev/null 2>&1 || true; }

bench_s3_tool() {
  python3 "$top/tests/services/s3_tool.py" "https://127.0.0.1:$server_port" "$server_access_key" \
    "$server_secret_key" "$server_ca" "$@"
}

bench_server_clear() {
  if [ "$server_kind" = s3rver ]; then
    # s3rver keeps objects as files: removing them is faster than deleting them one by one.
    find "$server_dir/s3data/$1" -mindepth 1 -maxdepth 1 -exec rm -rf {} + 2>/dev/null || true
  else
    bench_s3_tool delete "$1" ""
  fi
}

bench_server_get_urls() { bench_s3_tool get-urls "$1"; }
bench_server_keys() { bench_s3_tool list "$1" ""; }
