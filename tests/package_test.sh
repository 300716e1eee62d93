#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it with dpkg-deb -x and runs the
# unpacked qovex on a round trip; checks the package's fields, its files and, when lintian is
# installed, that lintian finds no error in it.
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "0 passed, 1 failed"
    exit 1
fi
debs=("$work"/out/tarnwick_*.deb)
deb=${debs[0]}
check "one package is made" test -f "$deb"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
field() { dpkg-deb -f "$deb" "$1"; }
check "Version is the project's ($version)" test "$(field Version)" = "$version"
check "Package" test "$(field Package)" = tarnwick
check "Maintainer" grep -q '<.*@.*>' <<<"$(field Maintainer)"
check "Description with a long part" test "$(field Description | wc -l)" -ge 3
depends=$(field Depends)
for library in libc6 libstdc++6 libqt5widgets5 libqt5core5a; do
    check "Depends names $library (from dpkg-shlibdeps): $depends" grep -q "$library (>= " <<<"$depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/qovex usr/bin/tarnwick usr/share/applications/tarnwick.desktop \
         usr/share/icons/hicolor/48x48/apps/tarnwick.png usr/share/tarnwick/Application.ico \
         usr/share/man/man1/qovex.1.gz usr/share/man/man1/tarnwick.1.gz \
         usr/share/bash-completion/completions/qovex usr/share/doc/tarnwick/copyright \
         usr/share/doc/tarnwick/changelog.gz; do
    check "the package holds $f" test -s "$root/$f"
done
check "nothing outside /usr" test "$(ls "$root")" = usr

# A round trip with the unpacked program, through files and through a pipe.
qovex="$root/usr/bin/qovex"
head -c 300000 "$qovex" >"$work/data"
cat "$build/CMakeCache.txt" >>"$work/data"
cp "$work/data" "$work/original"
check "qovex --rm compresses" "$qovex" --rm "$work/data"
check "the input is gone" test ! -e "$work/data"
check "qovex --rm -d restores" "$qovex" --rm -d "$work/data.qovex"
check "the file comes back" cmp -s "$work/data" "$work/original"
check "the stream is gone" test ! -e "$work/data.qovex"
check "qovex as a filter" sh -c '"$1" < "$2" | "$1" -d | cmp -s - "$2"' sh "$qovex" "$work/original"
check "qovex --version gives the project's version" test "$("$qovex" --version)" = "qovex $version"

if command -v lintian >/dev/null; then
    lintian --allow-root --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1
    status=$?
    cat "$work/lintian.log"
    check "lintian finds no error" test "$status" -eq 0
else
    echo "lintian is not installed; its check is skipped"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
