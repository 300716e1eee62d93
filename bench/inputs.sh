# Sourced by the bench scripts. assemble NAME BYTES DIR... -- PATTERN... writes to $work/NAME the
# first BYTES bytes of the files below DIR... whose names match a PATTERN (each under 4 MiB), in a
# fixed order, so that every script and every run measures the same input.
assemble() {
  local name=$1 bytes=$2
  shift 2
  local dirs=()
  while [[ $1 != -- ]]; do dirs+=("$1"); shift; done
  shift
  local find_args=()
  for p in "$@"; do find_args+=(-o -name "$p"); done
  find "${dirs[@]}" -type f \( "${find_args[@]:1}" \) -size -4M -print0 2>/dev/null | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c "$bytes" > "$work/$name" || true
}
