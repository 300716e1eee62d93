#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a Linux desktop finds the program,
# its launcher entry, its AppStream metadata and its icon in every size of the theme, that man
# finds the man pages and bash the completion; then each install component (the qovex and
# tarnwick packages) alone.
#   install_layout.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }
icons=(share/icons/hicolor/scalable/apps/tarnwick.svg)
for size in 16 32 48 64 128 256; do icons+=("share/icons/hicolor/${size}x$size/apps/tarnwick.png"); done
for f in bin/tarnwick bin/qovex share/applications/tarnwick.desktop share/metainfo/org.example.tarnwick.metainfo.xml \
         "${icons[@]}" share/tarnwick/Application.ico share/mime/packages/tarnwick.xml \
         share/man/man1/qovex.1.gz share/man/man1/tarnwick.1.gz share/bash-completion/completions/qovex; do
  [[ -s "$prefix/$f" ]] || fail "missing $f"
done
[[ -x "$prefix/bin/tarnwick" ]] || fail "tarnwick is not executable"
[[ -L "$prefix/bin/qovexcat" && $(readlink "$prefix/bin/qovexcat") == qovex ]] || fail "qovexcat is not a link to qovex"
[[ -L "$prefix/share/man/man1/qovexcat.1.gz" && -s "$prefix/share/man/man1/qovexcat.1.gz" ]] \
  || fail "qovexcat.1.gz is not a link to a man page"
desktop="$prefix/share/applications/tarnwick.desktop"
for line in '[Desktop Entry]' 'Type=Application' 'Name=Tarnwick' 'Exec=tarnwick %f' 'Icon=tarnwick' \
            'MimeType=application/x-qovex;'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then
  [[ -z $(desktop-file-validate "$desktop" 2>&1) ]] || fail "desktop-file-validate: $(desktop-file-validate "$desktop" 2>&1)"
fi
for size in 16 32 48 64 128 256; do
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  header=$(od -An -tx1 -N24 "$prefix/share/icons/hicolor/${size}x$size/apps/tarnwick.png" | tr -d ' \n')
  [[ $header == 89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size") ]] \
    || fail "the ${size}x$size icon is not a PNG of that size"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/tarnwick.svg" || fail "the scalable icon is no SVG"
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
# Each component alone: qovex's without anything of the window, tarnwick's without the command.
for component in qovex tarnwick; do
  rm -rf "$prefix/$component"
  cmake --install "$1" --prefix "$prefix/$component" --component "$component" >/dev/null
done
[[ -x $prefix/qovex/bin/qovex && -L $prefix/qovex/bin/qovexcat && -s $prefix/qovex/share/man/man1/qovex.1.gz ]] \
  || fail "the qovex component lacks the command or its page"
[[ ! -e $prefix/qovex/bin/tarnwick && ! -e $prefix/qovex/share/applications ]] || fail "the qovex component holds the window"
[[ -x $prefix/tarnwick/bin/tarnwick && -s $prefix/tarnwick/share/applications/tarnwick.desktop ]] \
  || fail "the tarnwick component lacks the window or its entry"
[[ ! -e $prefix/tarnwick/bin/qovex && ! -e $prefix/tarnwick/share/bash-completion ]] || fail "the tarnwick component holds qovex"
echo "1 passed, 0 failed"
