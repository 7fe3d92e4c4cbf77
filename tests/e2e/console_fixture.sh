# The console end-to-end runs' shared fixture: a temporary work folder removed on exit, the
# check counter, a small game with the sample client as main.exe, the publisher and the
# devserver. Sourced after the caller has set launcher, publish, devserver, sample_game,
# source_dir and e2e_name (the work folder's prefix).
work=$(mktemp -d "${TMPDIR:-/tmp}/${e2e_name:-e2e}-XXXXXX")
devserver_pid=
cleanup() {
  [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0 passed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

keys=$source_dir/settings/development.json
game=$work/game repository=$work/repository install=$work/install
mkdir -p "$game/data/sub" "$install"
for i in $(seq 1 30); do head -c $((i * 331)) /dev/urandom >"$game/data/file$i.bin"; done
seq 1 20000 >"$game/data/sub/numbers.txt"
cp "$sample_game" "$game/main.exe"
cp "$launcher" "$game/launcher.exe"
cp "$launcher" "$install/launcher.exe"

signing_key=$source_dir/settings/development-signing-key.pem
publish_game() {
  "$publish" --input "$game" --output "$repository" --settings "$keys" --signing-key "$signing_key" \
    --version "$1" --jobs 2 >"$work/publish.log" 2>&1
}

# A commit the studio did not sign: whoever answers for the document host has the Blowfish key
# (every launcher holds it) and signs with a key of its own a new main.exe. The repository as
# published is set aside for restore_repository.
publish_forged_commit() {  # publish_forged_commit VERSION
  rm -rf "$work/repository.published" "$work/intruder"
  cp -a "$repository" "$work/repository.published"
  "$publish" keygen "$work/intruder" >/dev/null
  printf '{%s}\n' "$(grep -o '"documentKey": "[0-9a-f]*"' "$keys")" >"$work/intruder.json"
  cp "$game/main.exe" "$work/main.exe.published"
  printf 'not the studio'"'"'s' >>"$game/main.exe"
  "$publish" --input "$game" --output "$repository" --settings "$work/intruder.json" \
    --signing-key "$work/intruder/document-signing-key.pem" --version "$1" --jobs 2 \
    >"$work/publish.log" 2>&1
  cp "$work/main.exe.published" "$game/main.exe"
}

restore_repository() {
  rm -rf "$repository"
  mv "$work/repository.published" "$repository"
}

start_devserver() {  # start_devserver [devserver options...]
  stop_devserver
  rm -f "$work/ready"
  "$devserver" --repository "$repository" --state-dir "$work/state" --settings "$keys" \
    --routes "$source_dir/tools/devserver/demo/routes.json" --write-settings "$work/settings.json" \
    --verbose "$@" >"$work/ready" 2>>"$work/requests.log" &
  devserver_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/ready" ] && return 0; sleep 0.05; done
  echo "devserver did not start"
  exit 1
}

stop_devserver() {
  if [ -n "$devserver_pid" ]; then
    kill "$devserver_pid" 2>/dev/null || true
    wait "$devserver_pid" 2>/dev/null || true
    devserver_pid=
  fi
}

blob_requests() { grep -c ' /blobs/' "$work/requests.log" || true; }
installed_like_published() {
  for file in main.exe launcher.exe data/sub/numbers.txt data/file1.bin data/file30.bin; do
    cmp -s "$game/$file" "$install/$file" || return 1
  done
}
