#!/usr/bin/env bash
# The built window in a real X server (Xvfb, with a window manager), driven as a user drives it:
# pick a picture with "OpenPic" in the file dialog; compress /dev/zero, see the progress dialog and
# cancel it with Escape; type a path into the line edit, click "compress", close the message box;
# compress the picture by its name in the working directory and take a screenshot of the window;
# press the window's shortcuts and click its menu while a compression from a FIFO runs, which must
# do nothing, and see the run reported and committed as soon as the FIFO ends; resize the window
# (the preview keeps its size); File > Compress to... beside the picture, once new and once
# replacing; decompress flag.qovex through the File menu; close it with Alt+F4. Then once more,
# started with the picture as its FILE: compress /dev/zero and close the main window while the
# dialog shows. Last, a stream opened as a file manager opens it, through the desktop entry's
# Exec line: the window offers to decompress it beside itself. Checks the streams against qovex,
# that cancelled runs leave the working directory as it was, and that the program exits with 0
# each time.
#   window_end_to_end.sh TARNWICK QOVEX ICON SCREENSHOT [SHOTS_DIR]
# SCREENSHOT is the window after a compression; SHOTS_DIR, when given, gets screenshots of the
# other steps.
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
desktop_entry=$(realpath "$(dirname "$0")/../app/tarnwick.desktop")
work=$(mktemp -d)
if [[ -n ${5:-} ]]; then shots=$(realpath -m "$5"); else shots=$work/shots; fi
mkdir -p "$shots"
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
listing() { ls -A | grep -vxE 'start.png|shot.png|dialog.png|expected.qovex|app.log|restored.png|shots' || true; }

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
# The extent of the picture in the preview, "WIDTH HEIGHT": what differs from the background
# between the menu bar and the line edit.
preview_extent() {
  local top=$1
  import -window "$window" preview.png
  convert preview.png -crop "x$((top - 48))+0+45" +repage -bordercolor "$(convert preview.png -format '%[pixel:p{2,44}]' info:)" \
    -border 1 -fuzz 2% -trim -format '%w %h' info:
}
picked_extent=$(preview_extent "${bands[0]%% *}")
cp preview.png "$shots/preview.png"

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

# No input during a run: a FIFO holds the compression open while the user goes back to the main
# window and presses Ctrl+O, Alt+F, Return, Ctrl+Q and clicks the menu bar's File. None of it may
# act. Once the FIFO ends, the run is reported at once (the box has the focus, no file dialog or
# menu stands in its way) and flag.qovex is the stream of what the FIFO gave.
head -c 2000000 /dev/urandom > held.data
mkfifo held
( exec >held; head -c 100000 held.data; while [[ ! -e release ]]; do sleep 0.05; done; tail -c +100001 held.data ) &
pids+=($!)
compress held
focus_dialog
timeout 60 xdotool windowactivate --sync "$window" || fail "the main window could not be activated during the run"
xdotool key --clearmodifiers ctrl+o
xdotool key --clearmodifiers alt+f
xdotool key --clearmodifiers Return
xdotool mousemove --window "$window" 20 10 click 1
xdotool key --clearmodifiers ctrl+q
# What those keys would open shows within a moment; the release comes after it.
sleep 0.5
import -window root "$shots/input-during-a-run.png"
visible 'please choose an image file' && fail "Ctrl+O opened the file dialog during a run"
touch release
close_box
visible 'please choose an image file' && fail "a file dialog showed after the run"
visible '^Tarnwick$' || fail "the window closed during the run"
"$qovex" compress held.data expected.qovex
cmp flag.qovex expected.qovex || fail "flag.qovex is not the stream of what the FIFO gave"
rm -f held held.data release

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
  # The preview was scaled once, when the picture was picked: larger, the window shows it at the
  # size it had then.
  if [[ $size == "1400 1000" ]]; then
    [[ $(preview_extent "${bands[0]%% *}") == "$picked_extent" ]] \
      || fail "at 1400x1000 the preview is $(preview_extent "${bands[0]%% *}"), picked at $picked_extent"
    cp preview.png "$shots/preview-1400x1000.png"
  fi
done
[[ $(middle "${bands[0]}") == "$line_edit_y" && $(middle "${bands[1]}") == "$open_y" &&
  $(middle "${bands[2]}") == "$compress_y" ]] || fail "back at 800x600 the controls moved: ${bands[*]}"
[[ $(preview_extent "${bands[0]%% *}") == "$picked_extent" ]] || fail "back at 800x600 the preview changed size"

# File > Compress to...: the save dialog offers photo.png.qovex beside the picture; Return takes
# it. The second time the file is there: the dialog asks, Yes replaces it. flag.qovex stays.
cp flag.qovex flag.before
"$qovex" compress photo.png expected.qovex
for round in new replace; do
  [[ $round == replace ]] && printf 'earlier stream' > photo.png.qovex
  wait_for focused '^Tarnwick$' || fail "the window does not have the focus"
  xdotool key --clearmodifiers alt+f
  sleep 0.5
  xdotool key t
  wait_for focused '^Compress into$' || fail "no save dialog for Compress to"
  sleep 0.3
  import -window "$(xdotool getactivewindow)" "$shots/compress-to-$round.png"
  xdotool key Return
  if [[ $round == replace ]]; then
    two_dialogs() { [[ $(xdotool search --onlyvisible --name '^Compress into$' 2>/dev/null | wc -l) -ge 2 ]]; }
    wait_for two_dialogs || fail "Compress to did not ask before replacing photo.png.qovex"
    sleep 0.3
    xdotool key y
  fi
  close_box
  cmp photo.png.qovex expected.qovex || fail "Compress to ($round) did not write the stream of photo.png"
done
cmp flag.qovex flag.before || fail "Compress to changed flag.qovex"
rm -f flag.before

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

# A stream opened from the file manager: the program started by the desktop entry's Exec line
# with the stream for %f. It offers to decompress it into its name without .qovex, in the
# stream's folder; Return takes that, and the picture comes back.
mkdir streams
"$qovex" compress photo.png streams/photo.png.qovex
exec_line=$(sed -n 's/^Exec=//p' "$desktop_entry")
[[ $exec_line == "tarnwick %f" ]] || fail "the desktop entry's Exec line is '$exec_line'"
read -ra command <<<"${exec_line/\%f/streams/photo.png.qovex}"
start_app "${command[@]:1}"
wait_for focused '^Decompress into$' || fail "tarnwick FILE.qovex shows no dialog to decompress into"
sleep 0.3
import -window root "$shots/opened-stream.png"
xdotool key Return
close_box
cmp streams/photo.png photo.png || fail "the stream opened from the file manager did not come back as photo.png"
visible '^Tarnwick$' || fail "the window is not shown after the stream"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for gone '^Tarnwick$' || fail "window did not close"
status=0
wait "$app_pid" || status=$?
[[ $status -eq 0 ]] || fail "tarnwick exited with $status"
echo "1 passed, 0 failed"
