#!/usr/bin/env bash
# The built window in a real X server (Xvfb, with a window manager), driven as a user drives it:
# pick a picture with "OpenPic" in the file dialog; compress /dev/zero, see the progress dialog and
# cancel it with Escape; type a path into the line edit, click "compress", close the message box;
# compress the picture by its name in the working directory and take a screenshot of the window;
# resize the window; decompress flag.qovex through the File menu; close it with Alt+F4. Then once
# more, started with the picture as its FILE: compress /dev/zero and close the main window while
# the dialog shows. Checks "flag.qovex" against qovex, that cancelled runs leave the working directory
# as it was, and that the program exits with 0 each time.
#   window_end_to_end.sh TARNWICK QOVEX ICON SCREENSHOT
# Waits are generous and end as soon as their condition holds, so that a loaded machine only
# makes the run slower.
set -euo pipefail

if [[ -z "${TARNWICK_E2E_DISPLAY:-}" ]]; then
  for tool in xvfb-run xdotool openbox import convert; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (run scripts/install-deps.sh)"; exit 1; }
  done
  export TARNWICK_E2E_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

app=$(realpath "$1") qovex=$(realpath "$2") icon=$(realpath "$3") screenshot=$(realpath -m "$4")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  if [[ -n ${app_pid:-} ]]; then
    kill -0 "$app_pid" 2>/dev/null && echo "tarnwick is running" || echo "tarnwick is not running"
  fi
  [[ -s app.log ]] && { echo "its output:"; cat app.log; }
  echo "windows:"; xdotool search --name . getwindowname %@ 2>/dev/null | sort | uniq -c || true
  kill -0 "${pids[0]}" 2>/dev/null && echo "openbox is running" || echo "openbox is not running"
  for id in $(main_window_ids); do
    xwininfo -id "$id" | grep -E 'Map State'
    xwininfo -id "$id" -tree | grep -E 'Parent window'
  done
  exit 1
}

# Waits up to 60 s for `condition` (a command) to succeed.
wait_for() {
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do "$@" && return 0; sleep 0.1; done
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
printf 'earlier output' > flag.qovex
# The working directory's entries, less the files this script makes for itself.
listing() { ls -A | grep -vxE 'start.png|shot.png|dialog.png|expected.qovex|app.log|restored.png' || true; }

openbox >/dev/null 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null || fail "window manager did not start"

# The main window, mapped or not: the one named exactly "Tarnwick" (searches ignore case, and
# Qt's hidden leader window is called "tarnwick").
main_window_ids() {
  local id
  for id in $(xdotool search --name '^Tarnwick$' 2>/dev/null); do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == Tarnwick ]] && echo "$id"
  done
  return 0
}
start_app() {
  "$app" "$@" >>app.log 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  # Openbox, when the window shows up while it is still starting, can drop the request to map it
  # and leave it unmapped for good; a window that exists but stays unmapped is mapped again.
  local deadline=$((SECONDS + 60)) next=$((SECONDS + 3)) id
  until visible '^Tarnwick$'; do
    ((SECONDS < deadline)) || fail "the window did not appear"
    kill -0 "$app_pid" 2>/dev/null || fail "tarnwick ended before its window appeared"
    if ((SECONDS >= next)); then
      for id in $(main_window_ids); do
        echo "the window is still unmapped: mapping it again"
        xdotool windowmap "$id" 2>/dev/null || true
      done
      next=$((SECONDS + 3))
    fi
    sleep 0.1
  done
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' | head -n 1)
  timeout 60 xdotool windowactivate --sync "$window" || fail "the window could not be activated"
  sleep 0.5
}
start_app

# Find the controls as a user sees them: down the left edge of the grid, below the menu bar, the
# line edit and the two buttons are the only bands that differ from the window's background. Until
# the window has painted, the bands are not there yet. The column is at the same share of the
# window's width at every size: x 85 of 800.
find_bands() {
  local width height column
  read -r width height < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  column=$((width * 85 / 800))
  import -window "$window" start.png
  mapfile -t bands < <(convert start.png -crop "1x$((height - 40))+$column+40" +repage -depth 8 txt:- | awk -F'[,: ]+' '
    NR == 1 { next }
    { y = $2 + 40; colour = $0; sub(/.*#/, "", colour); colour = substr(colour, 1, 6) }
    y == 42 { background = colour }
    y > 42 && colour != background && start < 0 { start = y }
    y > 42 && colour == background && start >= 0 { print start, y - 1; start = -1 }
    BEGIN { start = -1 }' | awk '
    # A button gradient can touch the background colour for a row or two: join such pieces.
    NR > 1 && $1 - end <= 3 { end = $2; next }
    NR > 1 { print begin, end }
    { begin = $1; end = $2 }
    END { if (NR) print begin, end }')
  # Controls are 18 to 60 pixels high: taller is the preview once it shows a picture, thinner the
  # text of the status bar or a line.
  local band top bottom controls=()
  for band in "${bands[@]}"; do
    read -r top bottom <<<"$band"
    ((bottom - top >= 17 && bottom - top <= 60)) && controls+=("$band")
  done
  bands=("${controls[@]}")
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
background=$(convert start.png -crop 1x1+390+150 +repage -depth 8 txt:- | tail -n 1)
preview_shown() {
  import -window "$window" shot.png
  [[ $(convert shot.png -crop 1x1+390+150 +repage -depth 8 txt:- | tail -n 1) != "$background" ]]
}
wait_for preview_shown || fail "no preview shown"

# Types `text` into the line edit, replacing what stands there, and clicks "compress".
compress() {
  wait_for focused '^Tarnwick$' || fail "the window does not have the focus"
  xdotool mousemove --window "$window" 390 "$line_edit_y" click 1
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  xdotool mousemove --window "$window" 390 "$compress_y" click 1
}
# Waits for the message box, checks it has the focus, and closes it with Return.
close_box() {
  wait_for focused '^title$' || fail "no message box with the focus after compress"
  sleep 0.2
  xdotool key Return
  wait_for gone '^title$' || fail "message box did not close"
}
# Waits for the progress dialog and gives it the focus.
focus_dialog() {
  wait_for visible '^Compressing$' || fail "no progress dialog"
  local dialog
  dialog=$(xdotool search --onlyvisible --name '^Compressing$' | head -n 1)
  focused '^Compressing$' || timeout 60 xdotool windowactivate --sync "$dialog" || true
  wait_for focused '^Compressing$' || fail "the progress dialog did not get the focus"
}

# /dev/zero never ends: the dialog shows, Escape cancels, and nothing changes on disk.
wait_for focused '^Tarnwick$' || fail "the window did not get the focus back"
before=$(listing)
compress /dev/zero
focus_dialog
import -window "$(xdotool search --onlyvisible --name '^Compressing$' | head -n 1)" dialog.png
xdotool key Escape
wait_for gone '^Compressing$' || fail "Escape did not end the progress dialog"
sleep 0.5
visible '^title$' && fail "a message box followed the cancel"
[[ $(cat flag.qovex) == "earlier output" ]] || fail "the cancel changed flag.qovex"
[[ $(listing) == "$before" ]] || fail "the cancel left files behind: $(listing)"

# A path typed into the line edit.
compress notes.txt
close_box
[[ -f flag.qovex ]] || fail "flag.qovex was not written"
"$qovex" compress notes.txt expected.qovex
cmp flag.qovex expected.qovex || fail "flag.qovex is not the stream of notes.txt"

# The picture by its name in the working directory; the window then shows the preview, the path
# and the summary of the run in the status bar.
compress photo.png
close_box
"$qovex" compress photo.png expected.qovex
cmp flag.qovex expected.qovex || fail "flag.qovex is not the stream of photo.png"
xdotool mousemove 0 0
status_shown() {
  import -window "$window" shot.png
  [[ $(convert shot.png -crop 200x1+10+585 +repage -format '%k' info:) -gt 1 ]]
}
wait_for status_shown || fail "no summary in the status bar"
mkdir -p "$(dirname "$screenshot")"
cp shot.png "$screenshot"

# Smaller and larger, the line edit and both buttons stay inside the window, in their order and
# whole; back at 800 by 600 they stand where they stood.
for size in "500 400" "1400 1000" "800 600"; do
  read -r w h <<<"$size"
  xdotool windowsize --sync "$window" "$w" "$h" 2>/dev/null || xdotool windowsize "$window" "$w" "$h"
  sized() { xwininfo -id "$window" | grep -q "Width: $w\$" && xwininfo -id "$window" | grep -q "Height: $h\$"; }
  wait_for sized || fail "the window did not take the size ${w}x$h"
  sleep 0.3
  wait_for find_bands || fail "at ${w}x$h expected line edit, OpenPic and compress, found bands: ${bands[*]}"
  for band in "${bands[@]}"; do
    read -r top bottom <<<"$band"
    ((bottom - top >= 18 && bottom < h)) || fail "at ${w}x$h a control is cut: $top-$bottom"
  done
done
[[ $(middle "${bands[0]}") == "$line_edit_y" && $(middle "${bands[1]}") == "$open_y" &&
  $(middle "${bands[2]}") == "$compress_y" ]] || fail "back at 800x600 the controls moved: ${bands[*]}"

# File > Decompress…: the stream, then where to write it; the file comes back byte for byte.
wait_for focused '^Tarnwick$' || fail "the window does not have the focus"
xdotool key --clearmodifiers alt+f
sleep 0.5
xdotool key d
wait_for focused 'Choose a stream to decompress' || fail "no stream dialog with the focus"
sleep 0.3
xdotool type --delay 10 "$work/flag.qovex"
xdotool key Return
wait_for focused 'Decompress into' || fail "no dialog for the decompressed file"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 10 "$work/restored.png"
xdotool key Return
close_box
cmp restored.png photo.png || fail "the decompressed file is not photo.png"

# Close the window as a user would; the program ends with exit code 0.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for gone '^Tarnwick$' || fail "window did not close"
status=0
wait "$app_pid" || status=$?
[[ $status -eq 0 ]] || fail "tarnwick exited with $status"

# Closing the main window while a compression runs cancels it; the program ends with 0 and leaves
# the working directory as it was.
before=$(listing)
# Started with FILE: the picture is previewed and its name stands in the line edit.
start_app photo.png
wait_for preview_shown || fail "tarnwick photo.png shows no preview"
compress /dev/zero
focus_dialog
timeout 60 xdotool windowactivate --sync "$window" || fail "the main window could not be activated"
xdotool key --clearmodifiers alt+F4
wait_for gone '^Tarnwick$' || fail "window did not close during the compression"
status=0
wait "$app_pid" || status=$?
[[ $status -eq 0 ]] || fail "tarnwick exited with $status after a close during a compression"
[[ $(listing) == "$before" ]] || fail "the close during a compression left files behind: $(listing)"
echo "1 passed, 0 failed"
