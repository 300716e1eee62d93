#!/usr/bin/env bash
# Decompression speed side by side, whole process to /dev/null: qovex -dc against zstd -d, lz4 -d,
# gzip -d and pigz -d (each on its own format made from the same original, at its default level)
# and cat of the original, best of ROUNDS taken in turns, as MB/s of the original and as ratios of
# the times; then the in-process MB/s of each of the decoder's paths that this machine can run.
#   bench/decode.sh [FILE...]   (default: ~32 MB of text and of binaries found on this machine and
#                                64 MiB of zeros; 32 MB of random bytes are always added)
#   ROUNDS=5 BUILD=build bench/decode.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-5}
runstat=$build/bench/runstat
decode_bench=$build/bench/decode_bench
qovex=$build/cli/qovex
[[ -x $runstat && -x $decode_bench && -x $qovex ]] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$top/bench/inputs.sh"

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  assemble text-32MB 32000000 /usr/include /usr/share/doc -- '*.h' '*.txt' 'README*' '*.html'
  assemble binary-32MB 32000000 /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -- '*.so*' '*.a'
  head -c 67108864 /dev/zero > "$work/zeros"
  files=("$work/text-32MB" "$work/binary-32MB" "$work/zeros")
fi
head -c 32000000 /dev/urandom > "$work/random-32MB"
files+=("$work/random-32MB")

# Each tool as "NAME|SUFFIX|COMPRESS COMMAND|DECOMPRESS COMMAND"; the compress command is a filter.
tools=("qovex -dc|qovex|$qovex -c -q|$qovex -dc -q")
command -v zstd >/dev/null && tools+=("zstd -d|zst|zstd -q -c|zstd -dc -q")
command -v lz4 >/dev/null && tools+=("lz4 -d|lz4|lz4 -q -c|lz4 -dc -q")
command -v gzip >/dev/null && tools+=("gzip -d|gz|gzip -c|gzip -dc")
command -v pigz >/dev/null && tools+=("pigz -d|pgz|pigz -c|pigz -dc")

for file in "${files[@]}"; do
  name=$(basename "$file")
  size=$(stat -c %s "$file")
  # Inputs and commands: each tool's stream of the file, and cat of the original.
  inputs=() commands=() names=()
  for entry in "${tools[@]}"; do
    IFS='|' read -r tname suffix comp decomp <<<"$entry"
    read -r -a argv <<<"$comp"
    "${argv[@]}" < "$file" > "$work/$name.$suffix"
    read -r -a argv <<<"$decomp"
    "${argv[@]}" < "$work/$name.$suffix" | cmp -s - "$file" || { echo "$tname does not give $name back" >&2; exit 1; }
    names+=("$tname") inputs+=("$work/$name.$suffix") commands+=("$decomp")
  done
  names+=("cat") inputs+=("$file") commands+=("cat")
  # Best time of each over the rounds, which go through all commands in turn so that a slow spell
  # of a shared machine falls on all of them alike.
  bests=()
  for _ in $(seq "$rounds"); do
    for i in "${!commands[@]}"; do
      read -r -a argv <<<"${commands[i]}"
      line=$("$runstat" "${inputs[i]}" "${argv[@]}")
      t=${line%% *}
      if [[ -z ${bests[i]:-} ]] || awk -v a="$t" -v b="${bests[i]%% *}" 'BEGIN { exit !(a < b) }'; then
        bests[i]=$line
      fi
    done
  done
  printf '\n%s (%.1f MB), decompression to /dev/null, best of %d rounds\n' "$name" "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" "$rounds"
  printf '%-10s %9s %9s %9s %8s %9s %8s\n' tool MB/s seconds "qovex/it" "CPU s" "peak MiB" "in/orig"
  read -r qovex_seconds _ <<<"${bests[0]}"
  for i in "${!names[@]}"; do
    read -r seconds peak cpu <<<"${bests[i]}"
    insize=$(stat -c %s "${inputs[i]}")
    awk -v n="${names[i]}" -v s="$seconds" -v q="$qovex_seconds" -v c="$cpu" -v m="$peak" \
        -v i="$insize" -v o="$size" \
      'BEGIN { printf "%-10s %9.1f %9.4f %8.2fx %8.2f %9.1f %8.3f\n", n, o / s / 1e6, s, q / s, c, m / 1024, i / o }'
  done
  printf 'In process (%s, decoded from memory to /dev/null, best of %d, alternating)\n' "$name" "$rounds"
  "$decode_bench" "$work/$name.qovex" "$rounds"
done
