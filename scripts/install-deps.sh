#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tarnwick need, when any is missing.
# As root it runs apt-get; otherwise it prints the command to run and fails.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qtbase5-dev                       # the window (Qt 5 Widgets)
  libgtest-dev libbenchmark-dev     # tests and benchmarks
  pigz gzip zstd                    # what the benchmarks compare with
  clang libclang-rt-dev             # libFuzzer targets
  xvfb xauth xdotool openbox        # the end-to-end run of the window in a real X server
  imagemagick                       # screenshots of that run, its test picture
  binutils-mingw-w64-x86-64         # windres, to check the Windows resource script
  fonts-dejavu-core                 # a font for the offscreen and X tests
  strace                            # the order of the syncs and the rename in the qovex tests
  groff-base man-db                 # checking that the man pages render without warnings
  bash-completion bsdutils          # the completion's test; script(1) for the progress line test
  dpkg-dev lintian                  # the Debian packages: dpkg-shlibdeps, and their check
  librsvg2-bin                      # rsvg-convert: the icon theme's sizes from the SVG icon
  appstream desktop-file-utils      # checking the AppStream metadata and the desktop entry
  shared-mime-info                  # update-mime-database: checking the file type of streams
  fuse3 exfat-fuse exfatprogs       # a real FUSE mount (exFAT) for the qovex output tests
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Missing Debian packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Install them with:"
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
