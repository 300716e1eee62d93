#!/usr/bin/env bash
# The man pages render without a single warning, through groff and through man(1) when it is
# installed, and qovex.1 documents every option that qovex --help lists.
#   man_pages_test.sh QOVEX PAGE...
set -uo pipefail
qovex=$1
shift
passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
silent() {  # silent COMMAND...: succeeds and prints nothing on standard error
    local err
    err=$("$@" 2>&1 >/dev/null) && [[ -z $err ]] || { printf '%s\n' "$err"; return 1; }
}
for page in "$@"; do
    check "$page renders with groff -man -ww" silent groff -man -ww -z -Tutf8 "$page"
    if command -v man >/dev/null; then
        check "$page renders with man --warnings" silent env MANWIDTH=80 man --warnings -l "$page"
    fi
    check "$page has the usual sections" grep -q '^\.SH "SEE ALSO"' "$page"
done
for page in "$@"; do
    [[ $(basename "$page") == qovex.1 ]] || continue
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null || groff -man -Tutf8 "$page")
    for option in $("$qovex" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        check "qovex.1 documents $option" grep -qF -- "$option" <<<"$text"
    done
    for section in SYNOPSIS OPTIONS "STREAM FORMAT" "EXIT STATUS" EXAMPLES FILES; do
        check "qovex.1 has $section" grep -q "^$section" <<<"$text"
    done
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
