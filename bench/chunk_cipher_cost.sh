#!/usr/bin/env bash
# The CPU seconds per GiB that sealing (seal) or opening (open) full 4 MiB chunks costs on this machine, as
# chunk_writer_bench of the build measures them on one core; prints nothing when that bench is not built.
# The two transfer comparisons add it to curl's own CPU for the same bytes: the least CPU a program that
# sends or receives them in the chunk format could use here.
# Usage: bench/chunk_cipher_cost.sh <build dir> seal|open
set -euo pipefail
bench="$1/bench/chunk_writer_bench"
case "${2:-}" in
  seal) name=BM_ChunkWriterSeal ;;
  open) name=BM_ChunkOpen ;;
  *) echo "usage: $0 <build dir> seal|open" >&2; exit 2 ;;
esac
[ -x "$bench" ] || exit 0
"$bench" --benchmark_filter="^$name/" --benchmark_format=csv 2>/dev/null |
  awk -F, -v n="\"$name/" 'index($1, n) == 1 && $6 > 0 { printf "%.2f\n", 1073741824 / $6 }'
