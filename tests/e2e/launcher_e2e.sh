#!/usr/bin/env bash
# The launcher end to end through the real programs: publisher, devserver, launcher and the
# sample game client, in a temporary directory.
#   launcher_e2e.sh LAUNCHER PUBLISH DEVSERVER SAMPLE_GAME SOURCE_DIR
set -euo pipefail
usage() {
  cat <<'EOF'
usage: launcher_e2e.sh LAUNCHER PUBLISH DEVSERVER SAMPLE_GAME SOURCE_DIR
The launcher end to end through the real programs: publisher, devserver, launcher and the
sample game client, in a temporary directory. Run by ctest (launcher_end_to_end).
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -eq 5 ] || { usage >&2; exit 2; }
launcher=$1 publish=$2 devserver=$3 sample_game=$4 source_dir=$5

e2e_name=launcher-e2e
source "$(dirname "${BASH_SOURCE[0]}")/console_fixture.sh"

run_launcher() {  # run_launcher [launcher options...]; sets status and output
  rm -f "$work/report.json"
  status=0
  output=$(cd "$install" && SAMPLE_GAME_REPORT="$work/report.json" \
    LAUNCHER_SETTINGS="$work/settings.json" timeout 120 ./launcher.exe --headless "$@" 2>&1) ||
    status=$?
}

# The game client runs on after the launcher has exited; under a sanitizer on a busy machine its
# start alone can take seconds, so the report is given up to 30 s.
await_report() {
  for _ in $(seq 1 600); do [ -s "$work/report.json" ] && break; sleep 0.05; done
  grep -q '"status": "ok"' "$work/report.json" 2>/dev/null
}

# 1. A fresh installation: everything is downloaded and the game client gets the hand-off.
publish_game 1.0
start_devserver
run_launcher --yes
check "fresh install exits 0" test "$status" -eq 0
check "fresh install shows the finished text" grep -q "Update finished successfully. (1.0)" <<<"$output"
check "fresh install is complete" installed_like_published
check "game client receives routes and port map" await_report
check "the report names the measured routes" grep -q '"identifier": "sa1"' "$work/report.json"
check "the report holds the port map" grep -q '"originalPort": 7001' "$work/report.json"

# 2. A second run downloads nothing.
before=$(blob_requests)
run_launcher --yes
check "second run exits 0" test "$status" -eq 0
check "second run downloads nothing" test "$(blob_requests)" -eq "$before"

# 3. Repair verifies every file again and downloads nothing that is intact: a file damaged behind
#    the launcher's back (same size, other bytes) is the only one fetched again. Whether the scan's
#    status line shows depends on how fast the machine scans, so the files tell instead.
byte=$(od -An -tu1 -j7 -N1 "$install/data/file5.bin" | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
  dd of="$install/data/file5.bin" bs=1 seek=7 conv=notrunc status=none
cmp -s "$game/data/file5.bin" "$install/data/file5.bin" && { echo "the file was not damaged"; exit 1; }
run_launcher --repair --no-play
check "repair exits 0" test "$status" -eq 0
check "repair restores the damaged file" cmp -s "$game/data/file5.bin" "$install/data/file5.bin"
check "repair downloads only the damaged file" test "$(blob_requests)" -eq $((before + 1))

# 4. A commit signed by a key the launcher does not hold: refused at its head, nothing is
#    downloaded and nothing changes.
publish_forged_commit 6.6.6
before=$(blob_requests)
run_launcher --no-play
check "a forged head exits 1" test "$status" -eq 1
check "the forged head is named in the log" \
  grep -q "refused: commit_head.json is signed by key .*, which documentSigningKeys does not list" \
  <<<"$output"
check "nothing is downloaded for the forged head" test "$(blob_requests)" -eq "$before"
check "the installation stays as it was" installed_like_published
check "update.ini keeps the installed commit" grep -q "CurrentVersion=1.0" "$install/update.ini"
restore_repository

# 5. A new launcher and a new game executable: the launcher replaces itself and the new one
#    finishes the update, writing JSON lines as the first one did.
printf 'new launcher' >>"$game/launcher.exe"
printf 'new game' >>"$game/main.exe"
echo "changed" >"$game/data/file2.bin"
publish_game 1.1
run_launcher --no-play --progress json
check "self-update ends with exit 0 in the new launcher" test "$status" -eq 0
check "self-update installs everything" installed_like_published
check "the new launcher ran the update again" test "$(grep -c 'Verifying app version' <<<"$output")" -eq 2
check "the new launcher goes on with JSON lines" \
  test "$(grep -c '^{"type":"state","elapsedMs":[0-9]*,"state":"checking-version"' <<<"$output")" -eq 2
check "the JSON lines end with the new launcher's result" \
  grep -q '"outcome":"ready","exitCode":0}$' <<<"$(tail -n 1 <<<"$output")"
check "the new launcher removed the old copy" test ! -e "$install/launcher.exe.old"
check "update.ini names the new head" grep -q "CurrentVersion=1.1" "$install/update.ini"

# 6. Maintenance: exit code 4 and the service's message.
start_devserver --status-maintenance on --status-message "en=Back at noon"
run_launcher
check "maintenance exits 4" test "$status" -eq 4
check "maintenance shows the service's message" grep -q "System Maintenance: Back at noon" <<<"$output"

# 7. A blob missing everywhere: exit code 1 and the update error.
echo "changed again" >"$game/data/file3.bin"
publish_game 1.2
md5=$(md5sum "$game/data/file3.bin" | cut -c1-32)
rm -f "$repository/blobs/${md5:0:2}/$md5.jpg"
start_devserver
run_launcher --no-play
check "missing blob exits 1" test "$status" -eq 1
check "missing blob shows the update error" grep -q "Update error, please restart your system!" <<<"$output"
check "missing blob keeps the installed commit" grep -q "CurrentVersion=1.1" "$install/update.ini"

# 8. A crash leaves a dump file and no update.ini.
start_devserver --fault "/blobs/${md5:0:2}/$md5.jpg=stall:0"
(cd "$install" && LAUNCHER_SETTINGS="$work/settings.json" exec ./launcher.exe --headless --no-play \
  >/dev/null 2>&1) &
crashing=$!
# Under a sanitizer on a loaded machine the launcher may take a while to get there.
for _ in $(seq 1 600); do grep -q "$md5" "$work/requests.log" && break; sleep 0.1; done
check "the crashing launcher reached the stalled blob" grep -q "$md5" "$work/requests.log"
sleep 0.3
kill -SEGV "$crashing" 2>/dev/null || true
wait "$crashing" 2>/dev/null || true
check "a crash writes the dump file" compgen -G "$install/launcher-dump-*.dmp" >/dev/null
check "a crash deletes update.ini" test ! -e "$install/update.ini"
check "the dump names the signal" grep -q "signal 11" "$install"/launcher-dump-*.dmp

stop_devserver
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
