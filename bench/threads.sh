#!/usr/bin/env bash
# What threads cost and give: per input, the engine on one thread and on all of its threads, wall
# time and processor time (all threads, user and system), beside pigz -6 -p N and zstd -3 -T0
# where installed (each left out where it is missing), best of ROUNDS taken in turns on the same
# files in one run. Checks that one thread and all threads write the same stream.
#   bench/threads.sh [FILE...]   (default: 32 MB of text, 32 MB of binaries, a 300 MB mix of both,
#                                 word-like text at 8, 24 and 48 MiB, and the inputs whose segment
#                                 replays do not settle: two letters, four letters, bits, a
#                                 300-byte piece repeated over 8 MB; and short inputs read whole:
#                                 the piece repeated over 1 MiB, which codes fast alone, and
#                                 64 KiB of it before 1.2 MiB of words, which does not)
#   ROUNDS=3 BUILD=build bench/threads.sh
# Columns: wall seconds and processor seconds of one thread and of all; all/1 of each; pigz and
# zstd wall and processor seconds; the engine's wall on all threads over pigz's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-3}
runstat=$build/bench/runstat
throughput=$build/bench/throughput
[[ -x $runstat && -x $throughput ]] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

threads=$("$throughput" --threads)

source "$top/bench/inputs.sh"

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  assemble text-32MB 32000000 /usr/include /usr/share/doc -- '*.h' '*.txt' 'README*' '*.html'
  assemble binary-32MB 32000000 /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -- '*.so*' '*.a'
  # The mix: every file under /usr in a fixed order, text and binaries as they come.
  assemble mix-300MB 300000000 /usr -- '*'
  files=("$work/text-32MB" "$work/binary-32MB" "$work/mix-300MB")
  for input in words-8MiB:words:8388608 words-24MiB:words:25165824 words-48MiB:words:50331648 \
               letters-16MiB:letters:16777216 letters4-16MiB:letters4:16777216 bits-16MiB:bits:16777216 \
               repeats-8MB:repeats:8000000 repeats-1MiB:repeats:1048576; do
    IFS=: read -r name kind bytes <<<"$input"
    "$throughput" --generate "$kind" "$bytes" > "$work/$name"
    files+=("$work/$name")
  done
  # A fast start does not tell that the rest is fast too.
  { head -c 65536 "$work/repeats-1MiB"; head -c 1245184 "$work/words-8MiB"; } > "$work/repeats-then-words"
  files+=("$work/repeats-then-words")
fi

commands=("$throughput --engine 1" "$throughput --engine $threads")
labels=(one all)
command -v pigz >/dev/null && { commands+=("pigz -6 -p $threads -c"); labels+=(pigz); }
command -v zstd >/dev/null && { commands+=("zstd -3 -T0 -q -c"); labels+=(zstd); }

# Best wall time of each command over the rounds, taken in turns; its processor time with it.
best_of() {  # FILE COMMAND... -> "SECONDS PEAK_KIB CPU_SECONDS" per command
  local file=$1
  shift
  local -a bests=()
  local i line cmd
  for _ in $(seq "$rounds"); do
    i=0
    for cmd in "$@"; do
      read -r -a argv <<<"$cmd"
      line=$("$runstat" "$file" "${argv[@]}")
      if [[ -z ${bests[i]:-} ]] || awk -v a="${line%% *}" -v b="${bests[i]%% *}" 'BEGIN { exit !(a < b) }'; then
        bests[i]=$line
      fi
      i=$((i + 1))
    done
  done
  printf '%s\n' "${bests[@]}"
}

printf '\nThreads: 1 and %d, best of %d rounds (wall s / processor s)\n' "$threads" "$rounds"
printf '%-16s %7s %7s %7s %7s %7s %7s %6s' input "1T wall" "1T cpu" "NT wall" "NT cpu" "wall N/1" "cpu N/1" "NT MiB"
[[ " ${labels[*]} " == *" pigz "* ]] && printf ' %9s %9s %8s' "pigz wall" "pigz cpu" "NT/pigz"
[[ " ${labels[*]} " == *" zstd "* ]] && printf ' %9s %9s' "zstd wall" "zstd cpu"
printf '\n'
for file in "${files[@]}"; do
  "$throughput" --engine 1 < "$file" > "$work/one.stream"
  "$throughput" --engine "$threads" < "$file" > "$work/all.stream"
  cmp -s "$work/one.stream" "$work/all.stream" || { echo "streams differ on $(basename "$file")" >&2; exit 1; }
  mapfile -t results < <(best_of "$file" "${commands[@]}")
  read -r w1 _ c1 <<<"${results[0]}"
  read -r wn pn cn <<<"${results[1]}"
  awk -v n="$(basename "$file")" -v w1="$w1" -v c1="$c1" -v wn="$wn" -v cn="$cn" -v pn="$pn" \
    'BEGIN { printf "%-16s %7.3f %7.3f %7.3f %7.3f %7.2fx %6.2fx %6.1f", n, w1, c1, wn, cn, wn / w1, cn / c1, pn / 1024 }'
  for k in "${!labels[@]}"; do
    read -r w _ c <<<"${results[k]}"
    case ${labels[k]} in
      pigz) awk -v w="$w" -v c="$c" -v e="$wn" 'BEGIN { printf " %9.3f %9.3f %7.2fx", w, c, e / w }' ;;
      zstd) awk -v w="$w" -v c="$c" 'BEGIN { printf " %9.3f %9.3f", w, c }' ;;
    esac
  done
  printf '\n'
done
