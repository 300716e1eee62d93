#!/usr/bin/env bash
# The built window in a real X server (Xvfb, with a window manager), driven as a user drives it:
# pick a picture with "OpenPic" in the file dialog, type a path into the line edit, click
# "compress", close the message box, close the window with Alt+F4. Checks "flag.qovex" against
# qovex and saves a screenshot of the window with its preview.
#   window_end_to_end.sh TARNWICK QOVEX ICON SCREENSHOT
set -euo pipefail

if [[ -z "${TARNWICK_E2E_DISPLAY:-}" ]]; then
  for tool in xvfb-run xdotool openbox import convert; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (run scripts/install-deps.sh)"; exit 1; }
  done
  export TARNWICK_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi

app=$(realpath "$1") qovex=$(realpath "$2") icon=$(realpath "$3") screenshot=$4
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Waits up to 10 s for `condition` (a command) to succeed.
wait_for() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
gone() { ! visible "$1"; }
# True when the window named $1 has the keyboard focus, so that keys typed now reach it.
focused() {
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n $id && $(xdotool getactivewindow 2>/dev/null) == "$id" ]]
}

cd "$work"
cp "$icon" Application.ico
convert -size 400x300 gradient:'#1e5799-#7db9e8' -fill '#2e7d32' -draw 'polygon 0,300 150,110 290,300' \
  -fill '#43a047' -draw 'polygon 180,300 300,150 400,300' -fill '#ffd54f' -draw 'circle 330,70 360,70' photo.png
printf 'Tarnwick compresses any file, byte for byte, into flag.qovex.\n%.0s' {1..20} > notes.txt

openbox >/dev/null 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null || fail "window manager did not start"

"$app" >app.log 2>&1 &
app_pid=$!
pids+=("$app_pid")
window=$(xdotool search --sync --onlyvisible --name '^Tarnwick$' | head -n 1)
xdotool windowactivate --sync "$window"
sleep 0.5

# Find the controls as a user sees them: down the left edge of the grid, the line edit and the
# two buttons are the only bands that differ from the window's background. Until the window has
# painted, the bands are not there yet.
find_bands() {
  import -window "$window" start.png
  mapfile -t bands < <(convert start.png -crop 1x600+85+0 +repage -depth 8 txt:- | awk -F'[,: ]+' '
    NR == 1 { next }
    { y = $2; colour = $0; sub(/.*#/, "", colour); colour = substr(colour, 1, 6) }
    y == 2 { background = colour }
    y > 2 && colour != background && start < 0 { start = y }
    y > 2 && colour == background && start >= 0 { print start, y - 1; start = -1 }
    BEGIN { start = -1 }' | awk '
    # A button gradient can touch the background colour for a row or two: join such pieces.
    NR > 1 && $1 - end <= 3 { end = $2; next }
    NR > 1 { print begin, end }
    { begin = $1; end = $2 }
    END { if (NR) print begin, end }')
  [[ ${#bands[@]} -eq 3 ]]
}
wait_for find_bands || fail "expected line edit, OpenPic and compress, found bands: ${bands[*]}"
middle() { local a b; read -r a b <<<"$1"; echo $(((a + b) / 2)); }
line_edit_y=$(middle "${bands[0]}") open_y=$(middle "${bands[1]}") compress_y=$(middle "${bands[2]}")

# OpenPic: type the picture's path into the file dialog.
xdotool mousemove --window "$window" 390 "$open_y" click 1
wait_for focused 'please choose an image file' || fail "no file dialog with the focus"
sleep 0.3
xdotool type --delay 10 "$work/photo.png"
xdotool key Return
wait_for gone 'please choose an image file' || fail "file dialog did not close"
mkdir -p "$(dirname "$screenshot")"
background=$(convert start.png -crop 1x1+390+150 +repage -depth 8 txt:- | tail -n 1)
preview_shown() {
  import -window "$window" shot.png
  [[ $(convert shot.png -crop 1x1+390+150 +repage -depth 8 txt:- | tail -n 1) != "$background" ]]
}
wait_for preview_shown || fail "no preview shown"
cp shot.png "$screenshot"

# Type another path into the line edit and compress.
wait_for focused '^Tarnwick$' || fail "the window did not get the focus back"
xdotool mousemove --window "$window" 390 "$line_edit_y" click 1
xdotool key ctrl+a
xdotool type --delay 10 "notes.txt"
xdotool mousemove --window "$window" 390 "$compress_y" click 1
wait_for focused '^title$' || fail "no message box with the focus after compress"
sleep 0.2
import -window "$(xdotool search --onlyvisible --name '^title$' | head -n 1)" box.png
xdotool key Return
wait_for gone '^title$' || fail "message box did not close"

[[ -f flag.qovex ]] || fail "flag.qovex was not written"
"$qovex" compress notes.txt expected.qovex
cmp flag.qovex expected.qovex || fail "flag.qovex is not the stream of notes.txt"

# Close the window as a user would; the program ends with exit code 0.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for gone '^Tarnwick$' || fail "window did not close"
status=0
wait "$app_pid" || status=$?
[[ $status -eq 0 ]] || fail "tarnwick exited with $status"
echo "1 passed, 0 failed"
