# The link between the whole-program benches' clients and their test server. Sourced by
# bench/upload_compare.sh and bench/download_compare.sh: with LINK=a|b|c in the environment, every client
# of the bench (the program, rclone, curl) reaches the server through bench/link_emulator on that profile
# (a: RTT 20 ms, 25 MB/s per connection; b: RTT 60 ms, 12 MB/s per connection, 100 MB/s in all; c: RTT
# 2 ms, no caps); without LINK, or with LINK=none, they reach it directly.
#
#   link_start <server port> <build dir> <work dir>  → sets link_port, the port the clients use (the
#                                                      server's own without a link); the emulator's log,
#                                                      a line per opened and closed connection, is
#                                                      <work>/link.log
#   link_connections                                 → the connections the link has accepted so far
#   link_stop                                        (also when no link was started)
#
# The proxy passes TLS through untouched, so the clients keep verifying the server's certificate, which
# names 127.0.0.1 whatever the port.

link_pid=""
link_port=""
link_log=""

link_start() {
  local upstream=$1 build=$2 work=$3 profile=${LINK:-none}
  if [[ "$profile" == none ]]; then
    link_port=$upstream
    return 0
  fi
  local emulator="$build/bench/link_emulator"
  [[ -x "$emulator" ]] || { echo "LINK=$profile needs $emulator (build the release preset)" >&2; return 1; }
  "$emulator" --profile "$profile" --upstream "$upstream" >"$work/link.port" 2>"$work/link.log" &
  link_pid=$!
  link_log="$work/link.log"
  local _
  for _ in $(seq 100); do grep -q '^listening ' "$work/link.port" && break; sleep 0.05; done
  grep -q '^listening ' "$work/link.port" || { echo "the link emulator did not start:" >&2; cat "$work/link.log" >&2; return 1; }
  echo "link profile $profile: $(head -1 "$work/link.log")" >&2
  link_port=$(awk '/^listening / {print $2}' "$work/link.port")
}

link_connections() {
  if [[ -z "$link_log" ]]; then echo 0; return 0; fi
  grep -c '^connection [0-9]* opened' "$link_log" || true
}

link_stop() {
  [[ -n "$link_pid" ]] || return 0
  kill -TERM "$link_pid" 2>/dev/null || true
  wait "$link_pid" 2>/dev/null || true
  link_pid=""
}
