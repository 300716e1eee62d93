#!/usr/bin/env bash
# The window's command line, as a shell sees it: --help and --version answer without a display;
# without a display the program says so in one line and ends with 1 (not Qt's abort); a usage
# error ends with 2 before any window shows.
#   window_command_line.sh TARNWICK
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; for f in out err; do [[ -s $f ]] && { echo "$f:"; cat "$f"; }; done; exit 1; }

# Runs the program without any display; sets $status.
headless() { status=0; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >out 2>err || status=$?; }

headless --help
[[ $status -eq 0 ]] || fail "--help exited with $status"
head -n 1 out | grep -qx 'Usage: tarnwick \[OPTION\]... \[FILE\]' || fail "--help printed no usage line"
grep -q -- '--version' out || fail "--help does not name --version"
[[ ! -s err ]] || fail "--help wrote to standard error"
headless -h
[[ $status -eq 0 ]] && cmp -s out <(env -u DISPLAY "$program" --help) || fail "-h is not --help"

headless --version
[[ $status -eq 0 ]] || fail "--version exited with $status"
[[ $(cat out) == "tarnwick 1.0.0" ]] || fail "--version printed '$(cat out)'"
headless -V
[[ $status -eq 0 && $(cat out) == "tarnwick 1.0.0" ]] || fail "-V is not --version"

# Into a full device: the text is lost, which the status tells.
status=0; env -u DISPLAY "$program" --help >/dev/full 2>err || status=$?
[[ $status -eq 1 ]] || fail "--help into /dev/full exited with $status"

# No display at all, and a display that is not there.
for display in "" ":97"; do
  status=0
  if [[ -z $display ]]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" photo.png >out 2>err || status=$?
  else
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=$display "$program" >out 2>err || status=$?
  fi
  [[ $status -eq 1 ]] || fail "without a display (DISPLAY='$display') the exit status is $status"
  [[ $(wc -l <err) -eq 1 ]] || fail "without a display (DISPLAY='$display') stderr holds $(wc -l <err) lines"
  grep -q '^tarnwick: cannot open .*display' err || fail "the line does not say that there is no display"
  [[ -z $display ]] || grep -qF '":97"' err || fail "the line does not name the display"
  [[ ! -e core ]] || fail "a core file"
done

# Usage errors, with a display (offscreen): status 2, the reason and a hint, no window.
for args in "--bogus" "one two"; do
  status=0
  # shellcheck disable=SC2086
  QT_QPA_PLATFORM=offscreen timeout 60 "$program" $args >out 2>err || status=$?
  [[ $status -eq 2 ]] || fail "'$args' exited with $status"
  grep -q '^tarnwick: ' err && grep -q "tarnwick --help" err || fail "'$args' gave no reason and hint"
done
echo ok
