#!/usr/bin/env bash
# Compiles the Windows resource script with mingw-w64's windres and checks what it holds: one
# icon of 48 by 38 pixels at 32 bits per pixel, and the manifest (asInvoker, no UI access,
# common controls version 6).
#   windows_resources.sh WINDRES APP_SOURCE_DIR
set -euo pipefail
windres=$1 app=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$app"
"$windres" --preprocessor=cpp --preprocessor-arg=-xc tarnwick.rc -O res -o "$out/tarnwick.res"
"$windres" -J res -O rc "$out/tarnwick.res" > "$out/dump.rc"
fail() { echo "FAIL: $*"; exit 1; }
# The image header of the one icon: size 40, width 48, height 2 x 38, 1 plane and 32 bits.
grep -q '0x28L *, 0x30L *, 0x4cL *, 0x200001L' "$out/dump.rc" || fail "no 48x38 32-bit icon image"
[[ $(grep -c 'RT_ICON' "$out/dump.rc") -eq 1 ]] || fail "expected exactly one icon image"
grep -q 'RT_MANIFEST' "$out/dump.rc" || fail "no manifest resource"
for needle in 'level="asInvoker"' 'uiAccess="false"' 'Microsoft.Windows.Common-Controls' 'version="6.0.0.0"'; do
  grep -qF "$needle" tarnwick.manifest || fail "manifest lacks $needle"
done
echo "1 passed, 0 failed"
