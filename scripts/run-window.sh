#!/usr/bin/env bash
# Starts the built window in build/run, a working directory that holds its icon; "flag.qovex"
# is written there.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
app="$top/$build/app/tarnwick"
if [[ ! -x "$app" ]]; then
  echo "The window has not been built: $app is missing." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: start 'make run' from a desktop session (or under xvfb-run)." >&2
  exit 1
fi
mkdir -p "$top/$build/run"
cp "$top/app/Application.ico" "$top/$build/run/"
cd "$top/$build/run"
exec "$app"
