#!/usr/bin/env bash
# Drives the bash completion of qovex as bash does on TAB, with and without the
# bash-completion package's helpers loaded.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch -- a b.qovex 'c d.qovex' -lead
mkdir sub
touch sub/e.lz sub/f.qovex
passed=0 failed=0

# complete WORD... : the replies for the last WORD, one a line, sorted.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _qovex qovex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

check() {
    local expected=$1
    shift
    local got
    got=$(complete_words "$@")
    if [[ $got == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL (%s): %q, expected %q\n' "$*" "$got" "$expected"
    fi
}

run_cases() {
    check $'--decompress' qovex --dec
    check $'--test\n--threads=\n--to-stdout' qovex --t
    check $'0\n1\n16\n2\n4\n8' qovex -T ''
    check $'b.qovex\nc d.qovex\nsub' qovex -d ''
    check $'b.qovex\nc d.qovex\nsub' qovex -vdc ''
    check $'b.qovex\nc d.qovex\nsub' qovex --test a ''
    check $'b.qovex\nc d.qovex\nsub' qovex decompress ''
    check $'-lead\na\nb.qovex\nc d.qovex\nsub' qovex ''
    check $'-lead\na\nb.qovex\nc d.qovex\nsub' qovex -otest ''
    check $'-lead' qovex -- -l
    check $'-lead\na\nb.qovex\nc d.qovex\nsub' qovex -- -lead ''
    check $'--to-stdout' qovex --to
    check $'b.qovex' qovex -d b
    check $'b.qovex\nc d.qovex\nsub' qovexcat ''
    check $'b.qovex\nc d.qovex\nsub' /usr/bin/qovexcat -v ''
    check $'-lead\na\nb.qovex\nc d.qovex\nsub' qovexcat -z ''
    check $'sub/e.lz' qovex -d -S .lz sub/
    check $'sub/e.lz' qovex -dS.lz sub/
    check $'sub/e.lz' qovex --suffix=.lz -t sub/
    check $'sub/e.lz' qovexcat --suffix .lz sub/
    check $'sub/f.qovex' qovex -d sub/
    check $'sub/f.qovex' qovex -l sub/
    check $'sub/f.qovex' qovex --list sub/
    check $'--list' qovex --li
    check $'--recursive' qovex --rec
    check $'sub/f.qovex' qovex -rd sub/
    check '' qovex -S ''
    check $'--suffix=' qovex --su
}

# shellcheck source=/dev/null
source "$completion"
run_cases
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    # shellcheck source=/dev/null
    source /usr/share/bash-completion/bash_completion
    source "$completion"
    run_cases
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
