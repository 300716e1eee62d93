#!/usr/bin/env bash
# Compression speed side by side: the plain model, the engine on one thread (the single-thread
# path), the engine at its default thread count, gzip -1, gzip -6, zstd -1 and pigz -6 on all the
# engine's threads (where installed; pigz compresses blocks in parallel into another format, shown
# for comparison) on the same files in one run, best of ROUNDS taken in turns, with MB/s, the
# ratio to the plain model, processor time, peak memory and output size. The same rounds also
# time the engine at 1, 2, 4, 8 and 16 threads for the scaling table. Then what the progress
# observer costs, and how the time grows from 1 to 8 to 64 MB.
#   bench/compare.sh [FILE...]      (default: ~32 MB of text and of binaries found on this machine,
#                                    and the hard inputs of `throughput --generate`)
#   ROUNDS=5 BUILD=build bench/compare.sh
# The engine's default thread count is that of the machine's processors (at most 16), or
# TARNWICK_THREADS.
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
source "$top/bench/inputs.sh"

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  assemble text 67108864 /usr/include /usr/share/doc -- '*.h' '*.txt' 'README*' '*.html'
  assemble binary 67108864 /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -- '*.so*' '*.a'
  head -c 32000000 "$work/text" > "$work/text-32MB"
  head -c 32000000 "$work/binary" > "$work/binary-32MB"
  files=("$work/text-32MB" "$work/binary-32MB")
  # Inputs that were cliffs once: sorted records make deep one-sided trees, two letters make two
  # trees only, a changing byte mix misleads a split of the trees judged from the start, zeros
  # are one long repeat, and a short piece repeated makes trees that never forget their past.
  for input in sorted:4194304 letters:16777216 shift:16777216 zeros:67108864 repeats:16777216; do
    "$throughput" --generate "${input%%:*}" "${input#*:}" > "$work/${input%%:*}"
    files+=("$work/${input%%:*}")
  done
fi

default_threads=$("$throughput" --threads)
tools=("plain:$throughput --plain" "engine 1T:$throughput --engine 1"
       "engine ${default_threads}T:$throughput --engine")
command -v gzip >/dev/null && tools+=("gzip -1:gzip -1 -c" "gzip -6:gzip -6 -c")
command -v zstd >/dev/null && tools+=("zstd -1:zstd -1 -q -c")
command -v pigz >/dev/null && tools+=("pigz -6 -p $default_threads:pigz -6 -p $default_threads -c")
scaling=(1 2 4 8 16)

# Best time of each command over $rounds rounds. The rounds go through all commands in turn, so
# that a slow spell of a shared machine falls on all of them alike rather than on one.
#   best_of FILE COMMAND_STRING... -> one "SECONDS PEAK_KIB CPU_SECONDS" line per command, in order
best_of() {
  local file=$1
  shift
  local -a bests=()
  local i line t cmd
  for _ in $(seq "$rounds"); do
    i=0
    for cmd in "$@"; do
      read -r -a argv <<<"$cmd"
      line=$("$runstat" "$file" "${argv[@]}")
      t=${line%% *}
      if [[ -z ${bests[i]:-} ]] || awk -v a="$t" -v b="${bests[i]%% *}" 'BEGIN { exit !(a < b) }'; then
        bests[i]=$line
      fi
      i=$((i + 1))
    done
  done
  printf '%s\n' "${bests[@]}"
}

for file in "${files[@]}"; do
  size=$(stat -c %s "$file")
  awk -v n="$(basename "$file")" -v s="$size" -v r="$rounds" 'BEGIN { printf "\n%s (%.1f MB), best of %d rounds\n", n, s / 1e6, r }'
  printf '%-14s %9s %9s %9s %8s %9s %8s\n' tool MB/s "vs plain" "vs gzip6" "CPU s" "peak MiB" "out/in"
  commands=()
  for entry in "${tools[@]}"; do commands+=("${entry#*:}"); done
  for t in "${scaling[@]}"; do commands+=("$throughput --engine $t"); done
  mapfile -t results < <(best_of "$file" "${commands[@]}")
  read -r plain_seconds _ <<<"${results[0]}"
  gzip6_seconds=""
  for i in "${!tools[@]}"; do
    [[ ${tools[i]%%:*} == "gzip -6" ]] && read -r gzip6_seconds _ <<<"${results[i]}"
  done
  for i in "${!tools[@]}"; do
    name=${tools[i]%%:*}
    read -r -a cmd <<<"${commands[i]}"
    read -r seconds peak cpu <<<"${results[i]}"
    out=$("${cmd[@]}" < "$file" | wc -c)
    awk -v n="$name" -v s="$seconds" -v p="$plain_seconds" -v g="${gzip6_seconds:-0}" -v c="$cpu" \
        -v m="$peak" -v o="$out" -v i="$size" \
      'BEGIN { printf "%-14s %9.1f %8.2fx %8.2fx %8.2f %9.1f %8.3f\n", n, i / s / 1e6, p / s,
               (g > 0 ? g / s : 0), c, m / 1024, o / i }'
  done
  printf '\nScaling (same rounds): threads, seconds, vs plain, vs 1 thread, CPU s, peak MiB\n'
  base=${#tools[@]}
  read -r one _ <<<"${results[base]}"
  for k in "${!scaling[@]}"; do
    read -r seconds peak cpu <<<"${results[base + k]}"
    awk -v t="${scaling[k]}" -v s="$seconds" -v p="$plain_seconds" -v o="$one" -v c="$cpu" -v m="$peak" \
      'BEGIN { printf "%-14s %9.3f %8.2fx %8.2fx %8.2f %9.1f\n", t, s, p / s, o / s, c, m / 1024 }'
  done
  printf '\nProgress observer (in one process, best of %s, alternating)\n' "$rounds"
  "$throughput" --observer "$file" "$rounds"
done

if [[ $# -eq 0 ]]; then
  printf '\nGrowth with the input size (text; seconds, best of %s)\n' "$rounds"
  printf '%-8s %10s %10s %10s %10s\n' size plain "engine 1T" "engine" ratio
  for mb in 1 8 64; do
    head -c $((mb * 1048576)) "$work/text" > "$work/part"
    mapfile -t results < <(best_of "$work/part" "$throughput --plain" "$throughput --engine 1" "$throughput --engine")
    read -r tp _ <<<"${results[0]}"
    read -r t1 _ <<<"${results[1]}"
    read -r te peak _ <<<"${results[2]}"
    awk -v m="$mb" -v a="$tp" -v b="$t1" -v e="$te" -v k="$peak" \
      'BEGIN { printf "%-8s %10.3f %10.3f %10.3f %9.2fx   engine peak %.1f MiB\n", m " MB", a, b, e, a / e, k / 1024 }'
  done
fi
if [[ $# -eq 0 ]]; then BUILD=$build ROUNDS=$rounds "$top/bench/deep_trees.sh"; fi

if [[ $# -gt 0 ]]; then BUILD=$build "$top/bench/decode.sh" "$@"; else BUILD=$build "$top/bench/decode.sh" "$work/text-32MB" "$work/binary-32MB" "$work/zeros"; fi

# What threads cost: one thread against all of them, beside pigz and zstd, on inputs of its own.
BUILD=$build ROUNDS=$rounds "$top/bench/threads.sh" "$@"
