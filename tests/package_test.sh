#!/usr/bin/env bash
# The Debian packages, as a packager and then a user take them:
# - made from the finished build: qovex (the command, without Qt) and tarnwick (the window), their
#   fields, dependencies and files, and nothing in both;
# - lintian --pedantic -I finds nothing, the desktop entry and the AppStream metadata validate;
# - a second build of the packages alone, in another directory, with the same SOURCE_DATE_EPOCH
#   gives the same bytes;
# - the unpacked qovex works; as root, both packages are installed with dpkg -i and used as a user
#   would (the programs, man, the completion, the menu entry, the type of *.qovex), then purged, which must leave
#   nothing of theirs behind (skipped when not root, or when either package is installed already).
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
installed=""
cleanup() {
    if [[ -n $installed ]]; then dpkg --purge tarnwick qovex >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
finish() {
    echo "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
    exit
}
# A fixed time, apart from the changelog's (which the packages take when none is given).
export SOURCE_DATE_EPOCH=1767225600

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
source_dir=$(cache Tarnwick_SOURCE_DIR)
arch=$(dpkg --print-architecture)
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    failed=1
    finish
fi
qovex_deb="$work/out/qovex_${version}_${arch}.deb"
tarnwick_deb="$work/out/tarnwick_${version}_${arch}.deb"
check "two packages are made, qovex and tarnwick" \
    test "$(cd "$work/out" && ls ./*.deb)" = "$(printf './qovex_%s_%s.deb\n./tarnwick_%s_%s.deb' "$version" "$arch" "$version" "$arch")"

# Fields and dependencies.
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$qovex_deb" "$tarnwick_deb"; do
    name=$(basename "$deb" | cut -d_ -f1)
    check "$name: Package" test "$(field "$deb" Package)" = "$name"
    check "$name: Version is the project's ($version)" test "$(field "$deb" Version)" = "$version"
    check "$name: Source" test "$(field "$deb" Source)" = tarnwick
    check "$name: Maintainer" grep -q '<.*@.*>' <<<"$(field "$deb" Maintainer)"
    check "$name: Description with a long part" test "$(field "$deb" Description | wc -l)" -ge 3
    check "$name: every time stamp is SOURCE_DATE_EPOCH" \
        test "$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)" \
             = "$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"
done
qovex_depends=$(field "$qovex_deb" Depends)
tarnwick_depends=$(field "$tarnwick_deb" Depends)
for library in libc6 libstdc++6; do
    check "qovex Depends names $library (from dpkg-shlibdeps): $qovex_depends" grep -q "$library (>= " <<<"$qovex_depends"
done
check "qovex depends on no Qt: $qovex_depends" test -z "$(grep -io 'qt' <<<"$qovex_depends")"
for library in libc6 libstdc++6 libqt5widgets5 libqt5gui5 libqt5core5a; do
    check "tarnwick Depends names $library: $tarnwick_depends" grep -q "$library (>= " <<<"$tarnwick_depends"
done
check "tarnwick does not depend on qovex" test -z "$(grep -o 'qovex' <<<"$tarnwick_depends")"
check "tarnwick recommends qovex" test "$(field "$tarnwick_deb" Recommends)" = qovex

# The split: what each package holds, and nothing in both but directories.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
contents "$qovex_deb" >"$work/qovex.files"
contents "$tarnwick_deb" >"$work/tarnwick.files"
check "qovex holds the command, qovexcat, their man pages, the completion, copyright and changelog" \
    diff -u - "$work/qovex.files" <<'EOF'
usr/bin/qovex
usr/bin/qovexcat
usr/share/bash-completion/completions/qovex
usr/share/bash-completion/completions/qovexcat
usr/share/doc/qovex/changelog.gz
usr/share/doc/qovex/copyright
usr/share/man/man1/qovex.1.gz
usr/share/man/man1/qovexcat.1.gz
EOF
check "tarnwick holds the window, its man page, desktop entry, metadata, MIME type, icons, copyright and changelog" \
    diff -u - "$work/tarnwick.files" <<'EOF'
usr/bin/tarnwick
usr/share/applications/tarnwick.desktop
usr/share/doc/tarnwick/changelog.gz
usr/share/doc/tarnwick/copyright
usr/share/icons/hicolor/128x128/apps/tarnwick.png
usr/share/icons/hicolor/16x16/apps/tarnwick.png
usr/share/icons/hicolor/256x256/apps/tarnwick.png
usr/share/icons/hicolor/32x32/apps/tarnwick.png
usr/share/icons/hicolor/48x48/apps/tarnwick.png
usr/share/icons/hicolor/64x64/apps/tarnwick.png
usr/share/icons/hicolor/scalable/apps/tarnwick.svg
usr/share/man/man1/tarnwick.1.gz
usr/share/metainfo/org.example.tarnwick.metainfo.xml
usr/share/mime/packages/tarnwick.xml
usr/share/tarnwick/Application.ico
EOF
root="$work/root"
dpkg-deb -x "$qovex_deb" "$root"
dpkg-deb -x "$tarnwick_deb" "$root"
check "qovexcat is a link to qovex" test "$(readlink "$root/usr/bin/qovexcat")" = qovex
for size in 16 32 48 64 128 256; do
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    check "the ${size}x$size icon is a PNG of that size" test "$(od -An -tx1 -j0 -N24 \
        "$root/usr/share/icons/hicolor/${size}x$size/apps/tarnwick.png" | tr -d ' \n')" \
        = "89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size")"
done
check "the copyright file is machine-readable and Expat" \
    grep -qx 'License: Expat' "$root/usr/share/doc/qovex/copyright"
check "both packages carry the same copyright file" \
    cmp -s "$root/usr/share/doc/qovex/copyright" "$root/usr/share/doc/tarnwick/copyright"

# Checkers: lintian, the desktop entry, the AppStream metadata.
lintian --pedantic -I --allow-root "$qovex_deb" "$tarnwick_deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
check "lintian --pedantic -I finds nothing" test "$status" -eq 0 -a ! -s "$work/lintian.log"
desktop="$root/usr/share/applications/tarnwick.desktop"
check "desktop-file-validate finds nothing, not even a hint" test -z "$(desktop-file-validate "$desktop" 2>&1)"
for line in 'Exec=tarnwick %f' 'Icon=tarnwick' 'Categories=Utility;Archiving;Compression;' \
            'MimeType=application/x-qovex;' 'GenericName=File compressor'; do
    check "the desktop entry has $line" grep -qxF "$line" "$desktop"
done
check "the desktop entry has keywords" grep -q '^Keywords=.' "$desktop"
# The MIME type as the system's database takes it: *.qovex, by name.
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/tarnwick.xml" "$work/mime/packages/"
check "update-mime-database takes the MIME type" update-mime-database "$work/mime"
check "the MIME database maps *.qovex to application/x-qovex" \
    grep -qx 'application/x-qovex:\*\.qovex' <(cut -d: -f2- "$work/mime/globs2")
check "the AppStream metadata provides the MIME type" \
    grep -qF '<mediatype>application/x-qovex</mediatype>' "$root/usr/share/metainfo/org.example.tarnwick.metainfo.xml"
check "appstreamcli validates the metadata" \
    appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.example.tarnwick.metainfo.xml"
check "appstreamcli finds its desktop entry and icon in the package tree" \
    appstreamcli validate-tree --no-net --pedantic "$root"

# The same packages from a second build in another directory: the packaged targets alone.
again="$work/again"
if cmake -S "$source_dir" -B "$again" -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" \
         -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" -DTARNWICK_MAINTAINER="$(cache TARNWICK_MAINTAINER)" \
         -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/again.log" 2>&1 &&
   cmake --build "$again" --target package_contents -j "$(nproc)" >>"$work/again.log" 2>&1 &&
   cpack --config "$again/CPackConfig.cmake" -G DEB -B "$work/again-out" >>"$work/again.log" 2>&1; then
    for deb in "$qovex_deb" "$tarnwick_deb"; do
        check "$(basename "$deb") is the same, byte for byte, from a build in another directory" \
            cmp "$deb" "$work/again-out/$(basename "$deb")"
    done
else
    tail -30 "$work/again.log"
    check "the second build of the packages" false
fi

# The unpacked qovex, on a round trip through files and through a pipe.
qovex="$root/usr/bin/qovex"
head -c 300000 "$qovex" >"$work/data"
cat "$build/CMakeCache.txt" >>"$work/data"
cp "$work/data" "$work/original"
check "qovex --rm compresses" "$qovex" --rm "$work/data"
check "the input is gone" test ! -e "$work/data"
check "qovex --rm -d restores" "$qovex" --rm -d "$work/data.qovex"
check "the file comes back" cmp -s "$work/data" "$work/original"
check "qovex as a filter" sh -c '"$1" < "$2" | "$1" -d | cmp -s - "$2"' sh "$qovex" "$work/original"
check "qovex --version gives the project's version" test "$("$qovex" --version)" = "qovex $version"

# Installed as a user installs it. Runs of this test in other build directories install the same
# packages: one at a time.
if [[ $(id -u) -ne 0 ]]; then
    echo "not root: the check of the installed packages is skipped"
    finish
fi
exec 9>/run/lock/tarnwick-package-test.lock
flock 9
if dpkg-query -W qovex >/dev/null 2>&1 || dpkg-query -W tarnwick >/dev/null 2>&1; then
    echo "qovex or tarnwick is installed on this system already: the check of the installed packages is skipped"
    finish
fi
# Every path of the packages that the system does not have yet, which the purge must take away.
dpkg-deb -c "$qovex_deb" | awk '{print $6}' >"$work/paths"
dpkg-deb -c "$tarnwick_deb" | awk '{print $6}' >>"$work/paths"
sed 's|^\./|/|; s|/$||' "$work/paths" | sort -u | while read -r path; do
    [[ -n $path && ! -e $path && ! -L $path ]] && echo "$path"
done >"$work/new-paths"
dpkg_logged() {  # dpkg ARGS..., its output shown only when it fails
    dpkg "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
}
installed=yes
check "dpkg -i installs both packages" dpkg_logged -i "$qovex_deb" "$tarnwick_deb"
user="$work/user"
mkdir -p "$user"
cp "$work/original" "$user/notes"
check "qovex is on the PATH" test "$(command -v qovex)" = /usr/bin/qovex
check "qovex compresses a file" sh -c 'cd "$1" && qovex notes' sh "$user"
check "qovexcat reads it back" sh -c 'cd "$1" && qovexcat notes.qovex | cmp -s - notes' sh "$user"
check "qovex -d -o restores it" sh -c 'cd "$1" && qovex -d -o back notes.qovex && cmp -s back notes' sh "$user"
# man as a user runs it. At a width of 80 columns man-db keeps the formatted page in
# /var/cache/man, which outlives the package; at 100 it neither keeps nor reads one.
shows_page() {  # shows_page NAME: man NAME shows a page whose NAME section names it
    LC_ALL=C MANPAGER=cat MANWIDTH=100 man "$1" 2>/dev/null | grep -A1 -x NAME | grep -qw -- "$1"
}
for page in qovex qovexcat tarnwick; do
    check "man $page shows its page" shows_page "$page"
done
# The window's --version needs no display.
check "tarnwick --version gives the project's version" \
    test "$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 tarnwick --version 2>/dev/null)" = "tarnwick $version"
for command in qovex qovexcat; do
    check "bash-completion loads the completion of $command" bash -c \
        'source /usr/share/bash-completion/bash_completion && __load_completion "$1" && complete -p "$1" | grep -q _qovex' \
        sh "$command"
done
# The menu entry, looked up as a desktop's menu does: the entry in a data directory's
# applications/, its program on the PATH, its icon in the hicolor theme of a data directory.
menu_entry() {
    local dir entry="" icon=""
    IFS=: read -ra dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
    for dir in "${dirs[@]}"; do
        [[ -z $entry && -f $dir/applications/tarnwick.desktop ]] && entry=$dir/applications/tarnwick.desktop
        [[ -z $icon && -f $dir/icons/hicolor/48x48/apps/tarnwick.png && -f $dir/icons/hicolor/scalable/apps/tarnwick.svg ]] \
            && icon=yes
    done
    [[ -n $entry && -n $icon ]] || return 1
    command -v "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" >/dev/null &&
        [[ $(sed -n 's/^Icon=//p' "$entry") == tarnwick ]] &&
        test -z "$(desktop-file-validate "$entry" 2>&1)"
}
check "the menu entry is found, with its program and its icon" menu_entry
# A file manager's view once the triggers have run: a .qovex file is of the type, and the
# window is the program registered for it.
check "the system's MIME database knows *.qovex" grep -q ':application/x-qovex:\*\.qovex$' /usr/share/mime/globs2
check "the window is registered for application/x-qovex" \
    grep -q '^application/x-qovex=\(.*;\)\?tarnwick\.desktop;' /usr/share/applications/mimeinfo.cache

check "dpkg --purge removes both packages" dpkg_logged --purge tarnwick qovex
installed=""
check "neither package is known to dpkg any more" test -z "$(dpkg-query -W qovex tarnwick 2>/dev/null)"
left=$(while read -r path; do [[ -e $path || -L $path ]] && echo "$path"; done <"$work/new-paths")
check "the purge leaves nothing of the packages behind: $left" test -z "$left"
check "the MIME database forgets *.qovex again" test -z "$(grep -s 'application/x-qovex' /usr/share/mime/globs2)"
check "the installed paths were counted" test -s "$work/new-paths"
finish
