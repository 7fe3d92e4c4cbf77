#!/usr/bin/env bash
# Every program and script of the project answers --help and -h with its usage on standard output,
# nothing on standard error and exit code 0. The scripts are the tree's executable files plus the
# end-to-end runs; each runs from a copy in a temporary folder, so that one that lost its --help
# finds no tree to act on, and under a time limit.
#   help_e2e.sh SOURCE_DIR PROGRAM...
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: help_e2e.sh SOURCE_DIR PROGRAM...
Checks that every script of SOURCE_DIR and every PROGRAM answers --help and -h with its usage on
standard output and exit code 0. Run by ctest (help_answers).
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -ge 1 ] || { usage >&2; exit 2; }
source_dir=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/help-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT

scripts=()
while IFS= read -r script; do scripts+=("$script"); done < <(
  cd "$source_dir" &&
    { git ls-files -s 2>/dev/null | awk '$1 == "100755" {print $4}' ||
      find scripts .ci assets bench src tests -type f -perm -u+x; } | sort -u)
# The end-to-end runs, some of them run with bash by their callers rather than executable.
for script in "$source_dir"/tests/e2e/*_e2e.sh; do
  script=tests/e2e/$(basename "$script")
  case " ${scripts[*]} " in *" $script "*) ;; *) scripts+=("$script") ;; esac
done
[ "${#scripts[@]}" -gt 10 ] || { echo "found only ${#scripts[@]} scripts in $source_dir"; exit 1; }

failures=0
check() {  # check NAME COMMAND...
  local name=$1 option
  shift
  for option in --help -h; do
    local status=0
    (cd "$work" && timeout 30 "$@" "$option" >"$work/out" 2>"$work/err" </dev/null) || status=$?
    if [ "$status" -ne 0 ] || ! grep -qi '^usage: ' "$work/out" || [ -s "$work/err" ]; then
      echo "FAILED: $name $option: exit code $status"
      sed 's/^/  stdout: /' "$work/out" | head -5
      sed 's/^/  stderr: /' "$work/err" | head -5
      failures=$((failures + 1))
    fi
  done
}

for script in "${scripts[@]}"; do
  mkdir -p "$work/tree/$(dirname "$script")"
  cp "$source_dir/$script" "$work/tree/$script"
done
# What scripts source as they start.
cp -r "$source_dir/scripts/lib" "$work/tree/scripts/"
for script in "${scripts[@]}"; do
  case "$script" in
    *.py) check "$script" python3 "$work/tree/$script" ;;
    *) check "$script" bash "$work/tree/$script" ;;
  esac
done
for program in "$@"; do
  if [ -n "$program" ]; then check "$(basename "$program")" "$program"; fi
done

echo "$((${#scripts[@]} + $#)) programs and scripts, $failures failures"
[ "$failures" -eq 0 ]
