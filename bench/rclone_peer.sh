# rclone crypt, the peer the whole-program comparisons time beside the program. Sourced by
# bench/upload_compare.sh and bench/download_compare.sh; rclone is Debian's package (make bench installs it).
#
# Its remotes come from environment variables only, handed to each rclone process and never exported:
#   benchs3:     type s3, provider Other, endpoint https://127.0.0.1:<port>, the test server's keys, region
#                us-east-1, path-style addressing;
#   benchcrypt:  type crypt over benchs3:<bucket>/rclone, its password obscured by `rclone obscure`.
# rclone runs with HOME, its config file and its cache inside the bench's temporary folder, the test CA
# trusted through --ca-cert and AWS_CA_BUNDLE unset (the S3 client refuses a bundle of its own beside
# rclone's transport), so no file of the user's is read or changed.
#
# Everything else is rclone's default, as a user runs it (rclone 1.60): --transfers 4, --checkers 8,
# --buffer-size 16Mi; uploads above 200Mi go up in 5Mi parts, 4 at once; downloads above 250Mi are read by
# 4 ranged streams (--multi-thread-cutoff/--multi-thread-streams); crypt with standard name encryption and
# encrypted folder names.
#
#   rclone_peer_setup <work dir> <s3 port> <ca file> <bucket> [access key] [secret key]
#                                     (keys default to s3rver's; returns 1 when rclone is not installed)
#   rclone_peer <rclone arguments…>                             (runs rclone against those remotes)
#   rclone_timed <rclone arguments…>  → "<seconds> <CPU seconds> <peak RSS MiB>" of that one process
#   median                            → the median of the numbers on standard input, one a line

rclone_env=()
rclone_ca=""

rclone_peer_setup() {
  local work=$1 port=$2 ca=$3 bucket=$4 access_key=${5:-S3RVER} secret_key=${6:-S3RVER}
  command -v rclone >/dev/null || return 1
  local home="$work/rclone-home"
  mkdir -p "$home"
  : >"$home/rclone.conf"
  rclone_ca=$ca
  rclone_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
    RCLONE_CONFIG="$home/rclone.conf" RCLONE_CACHE_DIR="$home/.cache/rclone")
  local obscured
  obscured=$(env -u AWS_CA_BUNDLE "${rclone_env[@]}" rclone obscure 'Rclone_bench.42!')
  rclone_env+=(
    RCLONE_CONFIG_BENCHS3_TYPE=s3
    RCLONE_CONFIG_BENCHS3_PROVIDER=Other
    RCLONE_CONFIG_BENCHS3_ENDPOINT="https://127.0.0.1:$port"
    RCLONE_CONFIG_BENCHS3_ACCESS_KEY_ID="$access_key"
    RCLONE_CONFIG_BENCHS3_SECRET_ACCESS_KEY="$secret_key"
    RCLONE_CONFIG_BENCHS3_REGION=us-east-1
    RCLONE_CONFIG_BENCHS3_FORCE_PATH_STYLE=true
    RCLONE_CONFIG_BENCHCRYPT_TYPE=crypt
    RCLONE_CONFIG_BENCHCRYPT_REMOTE="benchs3:$bucket/rclone"
    RCLONE_CONFIG_BENCHCRYPT_PASSWORD="$obscured")
}

rclone_peer() {
  env -u AWS_CA_BUNDLE -u AWS_PROFILE "${rclone_env[@]}" rclone --ca-cert "$rclone_ca" "$@"
}

rclone_timed() {
  local times t0 t1
  times=$(mktemp)
  t0=$(date +%s.%N)
  /usr/bin/time -o "$times" -f '%U %S %M' \
    env -u AWS_CA_BUNDLE -u AWS_PROFILE "${rclone_env[@]}" rclone --ca-cert "$rclone_ca" "$@" ||
    { rm -f "$times"; return 1; }
  t1=$(date +%s.%N)
  awk -v s="$(echo "$t1 - $t0" | bc -l)" '{printf "%.3f %.2f %d\n", s, $1 + $2, $3 / 1024}' "$times"
  rm -f "$times"
}

median() {
  sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}
