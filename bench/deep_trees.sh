#!/usr/bin/env bash
# Sorted inputs, which make the match finder's trees deep, side by side in one run: the plain
# model, the engine on one thread and at its default thread count, and gzip -6, best of ROUNDS
# taken in turns, as MB/s and as ratios to gzip -6 and to the plain model. With BASE set to the
# build directory of another version, its engine runs in the same rounds (one thread and the
# default count), with the ratio of this engine to it.
#   bench/deep_trees.sh            (the four generated inputs)
#   ROUNDS=5 BUILD=build BASE=/path/to/other/build bench/deep_trees.sh [FILE...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
base=${BASE:-}
runstat=$build/bench/runstat
throughput=$build/bench/throughput
generator=$build/bench/deep_inputs
[[ -x $runstat && -x $throughput && -x $generator ]] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  files=()
  for input in rising:2097152 falling:2516582 csv:2306867 log:2621440; do
    "$generator" "${input%%:*}" "${input#*:}" > "$work/sorted-${input%%:*}"
    files+=("$work/sorted-${input%%:*}")
  done
fi

tools=("plain:$throughput --plain" "engine 1T:$throughput --engine 1" "engine:$throughput --engine")
if [[ -n $base ]]; then
  tools+=("base 1T:$base/bench/throughput --engine 1" "base:$base/bench/throughput --engine")
fi
command -v gzip >/dev/null && tools+=("gzip -6:gzip -6 -c")

printf '\nDeep trees: sorted inputs, best of %d rounds taken in turns\n' "$rounds"
for file in "${files[@]}"; do
  size=$(stat -c %s "$file")
  declare -a best=()
  for _ in $(seq "$rounds"); do
    for i in "${!tools[@]}"; do
      read -r -a argv <<<"${tools[i]#*:}"
      line=$("$runstat" "$file" "${argv[@]}")
      t=${line%% *}
      if [[ -z ${best[i]:-} ]] || awk -v a="$t" -v b="${best[i]%% *}" 'BEGIN { exit !(a < b) }'; then
        best[i]=$line
      fi
    done
  done
  reference=$("${throughput}" --plain < "$file" | md5sum)
  awk -v n="$(basename "$file")" -v s="$size" 'BEGIN { printf "\n%s (%.1f MB)\n", n, s / 1e6 }'
  printf '%-12s %9s %9s %9s %9s %8s %9s\n' tool MB/s "vs plain" "vs gzip6" "vs base" "CPU s" "peak MiB"
  plain_s=${best[0]%% *}
  gzip_s=0
  base1_s=0
  baseN_s=0
  for i in "${!tools[@]}"; do
    case ${tools[i]%%:*} in
      "gzip -6") gzip_s=${best[i]%% *} ;;
      "base 1T") base1_s=${best[i]%% *} ;;
      base) baseN_s=${best[i]%% *} ;;
    esac
  done
  for i in "${!tools[@]}"; do
    name=${tools[i]%%:*}
    read -r seconds peak cpu <<<"${best[i]}"
    against=0
    [[ $name == "engine 1T" ]] && against=$base1_s
    [[ $name == engine ]] && against=$baseN_s
    if [[ $name != gzip* ]]; then
      read -r -a argv <<<"${tools[i]#*:}"
      [[ $("${argv[@]}" < "$file" | md5sum) == "$reference" ]] || echo "  $name: stream differs from the plain model's" >&2
    fi
    awk -v n="$name" -v s="$seconds" -v p="$plain_s" -v g="$gzip_s" -v b="$against" -v c="$cpu" -v m="$peak" -v i="$size" \
      'BEGIN { printf "%-12s %9.2f %8.2fx %8.2fx %8s %8.2f %9.1f\n", n, i / s / 1e6, p / s, (g > 0 ? g / s : 0),
               (b > 0 ? sprintf("%.2fx", b / s) : "-"), c, m / 1024 }'
  done
  unset best
done
