#!/usr/bin/env bash
# Compiled-in settings that a launcher would refuse at its start stop the configure instead, with
# the launcher's own words: a missing key and a malformed one, each configured in a build folder
# of its own.
#   default_settings_check.sh SOURCE_DIR LAUNCHER CMAKE GENERATOR
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: default_settings_check.sh SOURCE_DIR LAUNCHER CMAKE GENERATOR
Configures SOURCE_DIR with compiled-in settings that lack a key or hold a malformed one and checks
that the configure stops with the launcher's own message. Run by ctest (default_settings_check).
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -eq 4 ] || { usage >&2; exit 2; }
source_dir=$1 launcher=$2 cmake=$3 generator=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/settings-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The development settings (one key a line) with one key taken out or spoiled.
grep -v '"routeCipherKey"' "$source_dir/settings/development.json" >"$work/missing.json"
sed 's/"documentKey": "[0-9a-f]*"/"documentKey": "c0ffee"/' \
  "$source_dir/settings/development.json" >"$work/malformed.json"
grep -q '"documentKey": "c0ffee"' "$work/malformed.json" || fail "the key was not spoiled"

configure() {  # configure SETTINGS: the configure's output, its exit status in $status
  status=0
  output=$("$cmake" -S "$source_dir" -B "$work/build" -G "$generator" -DLAUNCHER_BUILD_TESTS=OFF \
    -DLAUNCHER_DEFAULT_SETTINGS="$1" 2>&1) || status=$?
}

configure "$work/missing.json"
[ "$status" -ne 0 ] || fail "a missing key configures"
grep -qF 'launcher: setting "routeCipherKey": missing' <<<"$output" ||
  fail "a missing key is not named as the launcher names it: $output"

# The launcher's own line for the same file given at run time, less the file name it adds there.
runtime=$("$launcher" --headless --settings "$work/malformed.json" 2>&1 || true)
expected=${runtime#"launcher: $work/malformed.json: "}
[ "$expected" != "$runtime" ] || fail "unexpected launcher message: $runtime"
configure "$work/malformed.json"
[ "$status" -ne 0 ] || fail "a malformed key configures"
grep -qF "launcher: $expected" <<<"$output" ||
  fail "the configure does not say what the launcher says ($expected): $output"

configure "$source_dir/settings/development.json"
[ "$status" -eq 0 ] || fail "good settings do not configure: $output"

[ "$failures" -eq 0 ] && echo "passed"
[ "$failures" -eq 0 ]
