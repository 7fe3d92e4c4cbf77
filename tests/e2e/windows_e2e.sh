#!/usr/bin/env bash
# The Windows launcher end to end under 64-bit Wine: the publisher and the devserver run natively
# on loopback, the launcher (launcher.exe --headless) and the sample game client (main.exe) are
# the Windows programs, in an installation folder of a temporary directory.
#   windows_e2e.sh LAUNCHER_EXE PUBLISH DEVSERVER SAMPLE_GAME_EXE TEST_CHILD_EXE SOURCE_DIR
# Wine's settings (WINEPREFIX, WINEDEBUG...) come from the caller; the prefix must exist.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: windows_e2e.sh LAUNCHER_EXE PUBLISH DEVSERVER SAMPLE_GAME_EXE TEST_CHILD_EXE SOURCE_DIR
The Windows launcher end to end under 64-bit Wine against the native publisher and devserver;
Wine's settings (WINEPREFIX, WINEDEBUG...) come from the caller. Run by ctest in build-win64.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -eq 6 ] || { usage >&2; exit 2; }
launcher=$1 publish=$2 devserver=$3 sample_game=$4 test_child=$5 source_dir=$6
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

# Wine presents itself as Windows 7 unless told otherwise, and on Windows 7 the launcher waits for
# a hotfix that Wine cannot install. Players run Windows 10 or later.
"$wine64" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1

# Stripped, as players get it: a launcher with its window and debugging information is five
# times as large, and every run below publishes and downloads it.
unstripped=$launcher
launcher=$(mktemp "${TMPDIR:-/tmp}/launcher-XXXXXX.exe")
"$(command -v x86_64-w64-mingw32-strip || echo strip)" -o "$launcher" "$unstripped"
e2e_name=windows-e2e
source "$(dirname "${BASH_SOURCE[0]}")/console_fixture.sh"
rm -f "$launcher"

# The studio ships the Visual C++ runtime's installer with the game; a program that ends at once
# stands in for it.
cp "$test_child" "$game/vc_redist.x86.exe"

# The settings file is named by its Unix path: the installation folder is on Wine's drive of
# the Unix root, so the same path names it for the Windows program.
run_launcher() {  # run_launcher [launcher options...]; sets status and output
  rm -f "$work/report.json"
  status=0
  output=$(cd "$install" && SAMPLE_GAME_REPORT="$work/report.json" \
    timeout 180 "$wine64" launcher.exe --headless --settings "$work/settings.json" "$@" 2>&1) ||
    status=$?
}

# Windows processes of this installation still running, by executable name.
running() { pgrep -f "$1" >/dev/null; }

await_report() {
  for _ in $(seq 1 200); do [ -s "$work/report.json" ] && break; sleep 0.05; done
  grep -q '"status": "ok"' "$work/report.json" 2>/dev/null
}

# 1. A fresh installation: everything is downloaded over HTTPS (the devserver's own CA through
#    caBundle) and the game client, started through the shell, gets the hand-off.
publish_game 1.0
start_devserver
run_launcher --yes
check "fresh install exits 0" test "$status" -eq 0
check "fresh install shows the finished text" grep -q "Update finished successfully. (1.0)" <<<"$output"
check "fresh install is complete" installed_like_published
check "game client receives routes and port map" await_report
check "the report names the measured routes" grep -q '"identifier": "sa1"' "$work/report.json"
check "the report holds the port map" grep -q '"originalPort": 7001' "$work/report.json"
check "the runtime installer ran once and is not run again" grep -q '^VCPPRedistributable=1' "$install/update.ini"

# 2. A second run downloads nothing.
before=$(blob_requests)
run_launcher --yes --no-play
check "second run exits 0" test "$status" -eq 0
check "second run downloads nothing" test "$(blob_requests)" -eq "$before"

# 2b. A commit signed by a key the launcher does not hold is refused at its head.
publish_forged_commit 6.6.6
run_launcher --no-play
check "a forged head exits 1" test "$status" -eq 1
check "the forged head is named in the log" grep -q "refused: commit_head.json is signed by key" <<<"$output"
check "nothing is downloaded for the forged head" test "$(blob_requests)" -eq "$before"
check "the installation stays as it was" installed_like_published
restore_repository

# 3. A new launcher: the running launcher.exe is moved aside to launcher.exe.old, the new one
#    finishes the update in the same console, and the old copy goes at the next start.
printf 'new launcher' >>"$game/launcher.exe"
echo "changed" >"$game/data/file2.bin"
publish_game 1.1
run_launcher --no-play
check "self-update ends with exit 0 in the new launcher" test "$status" -eq 0
check "self-update installs everything" installed_like_published
check "the old launcher was moved aside" test -e "$install/launcher.exe.old"
check "the new launcher ran the update again" test "$(grep -c 'Verifying app version' <<<"$output")" -eq 2
no_launcher_left() {  # Wine may take a moment to take down an ended process
  for _ in $(seq 1 50); do running 'launcher\.exe --headless' || return 0; sleep 0.1; done
  return 1
}
check "no launcher process is left" no_launcher_left
run_launcher --no-play
check "the next start exits 0" test "$status" -eq 0
check "the next start removed the old copy" test ! -e "$install/launcher.exe.old"

# 4. A running game client is ended by name before its executable is replaced: a new main.exe
#    is published while a stand-in for the game runs under the installed one's name.
printf 'new game client' >>"$game/main.exe"
publish_game 1.1.1
cp "$test_child" "$install/main.exe"
(cd "$install" && exec "$wine64" main.exe sleep >/dev/null 2>&1) &
game_pid=$!
for _ in $(seq 1 100); do running 'main\.exe sleep' && break; sleep 0.1; done
check "the stand-in game is running" running 'main\.exe sleep'
run_launcher --no-play
check "the update with a running game exits 0" test "$status" -eq 0
check "the running game was ended" bash -c "! kill -0 $game_pid 2>/dev/null || { sleep 2; ! kill -0 $game_pid 2>/dev/null; }"
wait "$game_pid" 2>/dev/null || true
check "main.exe was replaced" cmp -s "$game/main.exe" "$install/main.exe"

# 5. Maintenance: exit code 4 and the service's message.
start_devserver --status-maintenance on --status-message "en=Back at noon"
run_launcher
check "maintenance exits 4" test "$status" -eq 4
check "maintenance shows the service's message" grep -q "System Maintenance: Back at noon" <<<"$output"

# 6. A crash (an access violation the launcher cannot handle) leaves a dump and no update.ini.
echo "changed again" >"$game/data/file3.bin"
publish_game 1.2
md5=$(md5sum "$game/data/file3.bin" | cut -c1-32)
start_devserver --fault "/blobs/${md5:0:2}/$md5.jpg=stall:0"
(cd "$install" && exec "$wine64" launcher.exe --headless --no-play --settings "$work/settings.json" \
  >/dev/null 2>&1) &
crashing=$!
for _ in $(seq 1 200); do grep -q "$md5" "$work/requests.log" && break; sleep 0.1; done
# An access violation in the launcher, brought about by a thread the test child starts in it.
"$wine64" "$test_child" crash-process launcher.exe >/dev/null 2>&1 || true
for _ in $(seq 1 100); do kill -0 "$crashing" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$crashing" 2>/dev/null || true
wait "$crashing" 2>/dev/null || true
check "a crash writes the dump file" compgen -G "$install/launcher-dump-*.dmp" >/dev/null
check "a crash deletes update.ini" test ! -e "$install/update.ini"

stop_devserver
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
