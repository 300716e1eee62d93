#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a Linux desktop finds the program,
# its launcher entry and its icon, that man finds the man pages and bash the completion.
#   install_layout.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }
for f in bin/tarnwick bin/qovex share/applications/tarnwick.desktop \
         share/icons/hicolor/48x48/apps/tarnwick.png share/tarnwick/Application.ico \
         share/man/man1/qovex.1.gz share/man/man1/tarnwick.1.gz share/bash-completion/completions/qovex; do
  [[ -s "$prefix/$f" ]] || fail "missing $f"
done
[[ -x "$prefix/bin/tarnwick" ]] || fail "tarnwick is not executable"
[[ -L "$prefix/bin/qovexcat" && $(readlink "$prefix/bin/qovexcat") == qovex ]] || fail "qovexcat is not a link to qovex"
[[ -L "$prefix/share/man/man1/qovexcat.1.gz" && -s "$prefix/share/man/man1/qovexcat.1.gz" ]] \
  || fail "qovexcat.1.gz is not a link to a man page"
desktop="$prefix/share/applications/tarnwick.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Name=Tarnwick' 'Exec=tarnwick' 'Icon=tarnwick'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
file_type=$(head -c 8 "$prefix/share/icons/hicolor/48x48/apps/tarnwick.png" | od -An -tx1 | tr -d ' \n')
[[ $file_type == 89504e470d0a1a0a ]] || fail "icon is not a PNG"
for page in qovex qovexcat tarnwick; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip data"
  if command -v man >/dev/null; then
    # qovexcat.1.gz is a link, which man may name by what it leads to; the others are their own.
    found=$page
    [[ $page == qovexcat ]] && found='(qovexcat|qovex)'
    MANPATH="$prefix/share/man" man -w "$page" | grep -qE "^$prefix/share/man/man1/$found\.1\.gz$" || fail "man does not find $page"
  fi
done
for command in qovex qovexcat; do
  # bash-completion loads the file of the command's own name.
  bash -c 'source "$1" && complete -p "$2"' sh "$prefix/share/bash-completion/completions/$command" "$command" \
    | grep -q _qovex || fail "the completion does not register for $command"
done
echo "1 passed, 0 failed"
