#!/usr/bin/env bash
# The window with a TARNWICK_THREADS that is no thread count: it says so once on standard error,
# its control bytes escaped, and starts all the same; with a valid count it says nothing.
#   window_thread_setting.sh TARNWICK
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen

# Waits up to a minute for the window (pid) to name the setting in errors; fails if it stops first.
wait_for_message() {
  for _ in $(seq 600); do
    grep -q TARNWICK_THREADS errors && return
    kill -0 "$pid" 2>/dev/null || { echo "the window stopped:"; cat errors; exit 1; }
    sleep 0.1
  done
}

TARNWICK_THREADS=lots "$program" 2> errors &
pid=$!
wait_for_message
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "the window stopped after the message:"; cat errors; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
count=$(grep -c 'TARNWICK_THREADS="lots"' errors || true)
[[ $count -eq 1 ]] || { echo "expected the setting named once, got $count lines:"; cat errors; exit 1; }

# A value with a line break and a terminal escape in it: one line, the bytes written as escapes.
TARNWICK_THREADS=$'lots\n\e[31mred' "$program" 2> errors &
pid=$!
wait_for_message
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
lines=$(grep -v -e XDG_RUNTIME_DIR -e propagateSizeHints errors | wc -l)
[[ $lines -eq 1 ]] || { echo "expected one line, got $lines:"; cat -A errors; exit 1; }
grep -qF 'TARNWICK_THREADS="lots\n\x1b[31mred"' errors || { echo "the value is not escaped:"; cat -A errors; exit 1; }
if grep -q $'\e' errors; then echo "an escape byte reached standard error:"; cat -A errors; exit 1; fi

TARNWICK_THREADS=2 "$program" 2> errors &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || { echo "the window stopped:"; cat errors; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
if grep -q TARNWICK_THREADS errors; then echo "a valid setting was reported:"; cat errors; exit 1; fi
echo ok
