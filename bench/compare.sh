#!/usr/bin/env bash
# Compression speed side by side: the plain model, the engine, gzip -1, gzip -6 and zstd -1 (where
# installed) on the same files in one run, best of ROUNDS, with MB/s, peak memory, output size and
# the ratios to the plain model; then how the time grows from 1 to 8 to 64 MB.
#   bench/compare.sh [FILE...]      (default: ~32 MB of text and of binaries found on this machine)
#   ROUNDS=5 BUILD=build bench/compare.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
runstat=$build/bench/runstat
throughput=$build/bench/throughput
[[ -x $runstat && -x $throughput ]] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Text: C headers and documentation; binary: shared libraries. Assembled in a fixed order.
assemble() {  # NAME BYTES DIR... -- PATTERN...
  local name=$1 bytes=$2
  shift 2
  local dirs=() patterns=()
  while [[ $1 != -- ]]; do dirs+=("$1"); shift; done
  shift
  local find_args=()
  for p in "$@"; do find_args+=(-o -name "$p"); done
  find "${dirs[@]}" -type f \( "${find_args[@]:1}" \) -size -4M 2>/dev/null | LC_ALL=C sort |
    while read -r f; do cat "$f" 2>/dev/null || true; done | head -c "$bytes" > "$work/$name" || true
}

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  assemble text 67108864 /usr/include /usr/share/doc -- '*.h' '*.txt' 'README*' '*.html'
  assemble binary 67108864 /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -- '*.so*' '*.a'
  head -c 32000000 "$work/text" > "$work/text-32MB"
  head -c 32000000 "$work/binary" > "$work/binary-32MB"
  files=("$work/text-32MB" "$work/binary-32MB")
fi

tools=("plain:$throughput --plain" "engine:$throughput --engine")
command -v gzip >/dev/null && tools+=("gzip -1:gzip -1 -c" "gzip -6:gzip -6 -c")
command -v zstd >/dev/null && tools+=("zstd -1:zstd -1 -q -c")

best() {  # FILE COMMAND... -> "SECONDS PEAK_KIB", best time of $rounds
  local file=$1
  shift
  local bestline="" t
  for _ in $(seq "$rounds"); do
    line=$("$runstat" "$file" "$@")
    t=${line%% *}
    if [[ -z $bestline ]] || awk -v a="$t" -v b="${bestline%% *}" 'BEGIN { exit !(a < b) }'; then bestline=$line; fi
  done
  echo "$bestline"
}

for file in "${files[@]}"; do
  size=$(stat -c %s "$file")
  awk -v n="$(basename "$file")" -v s="$size" 'BEGIN { printf "\n%s (%.1f MB)\n", n, s / 1e6 }'
  printf '%-8s %10s %10s %12s %10s\n' tool MB/s "vs plain" "peak MiB" "out/in"
  plain_seconds=""
  for entry in "${tools[@]}"; do
    name=${entry%%:*}
    read -r -a cmd <<<"${entry#*:}"
    read -r seconds peak <<<"$(best "$file" "${cmd[@]}")"
    out=$("${cmd[@]}" < "$file" | wc -c)
    [[ -n $plain_seconds ]] || plain_seconds=$seconds
    awk -v n="$name" -v s="$seconds" -v p="$plain_seconds" -v m="$peak" -v o="$out" -v i="$size" \
      'BEGIN { printf "%-8s %10.1f %9.2fx %12.1f %10.3f\n", n, i / s / 1e6, p / s, m / 1024, o / i }'
  done
done

if [[ $# -eq 0 ]]; then
  printf '\nGrowth with the input size (text; seconds, best of %s)\n' "$rounds"
  printf '%-8s %10s %10s %10s\n' size plain engine ratio
  for mb in 1 8 64; do
    head -c $((mb * 1048576)) "$work/text" > "$work/part"
    read -r tp _ <<<"$(best "$work/part" "$throughput" --plain)"
    read -r te peak <<<"$(best "$work/part" "$throughput" --engine)"
    awk -v m="$mb" -v a="$tp" -v b="$te" -v k="$peak" \
      'BEGIN { printf "%-8s %10.3f %10.3f %9.2fx   engine peak %.1f MiB\n", m " MB", a, b, a / b, k / 1024 }'
  done
fi
