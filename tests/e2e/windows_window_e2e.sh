#!/usr/bin/env bash
# The Windows launcher's real window under 64-bit Wine, on an X server of its own, against the
# devserver (native, on loopback). The installed launcher.exe is older than the published one:
# it updates itself, starts the new launcher and ends with exit code 0. The new window reaches
# Ready, a second launcher finds it and ends, a click on Play starts the Windows sample game
# client, which reports the hand-off, and the launcher ends. A screenshot of the screen at
# Ready goes to SHOT_DIR.
#   windows_window_e2e.sh LAUNCHER_EXE PUBLISH DEVSERVER SAMPLE_GAME_EXE TEST_CHILD_EXE SOURCE_DIR
#                         SHOT_DIR
# Wine's settings (WINEPREFIX, WINEDEBUG...) come from the caller; the prefix must exist.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: windows_window_e2e.sh LAUNCHER_EXE PUBLISH DEVSERVER SAMPLE_GAME_EXE TEST_CHILD_EXE
                             SOURCE_DIR SHOT_DIR
The Windows launcher's real window under 64-bit Wine on an X server of its own, against the
native devserver: a self-update, Ready, a second launcher that finds the window, a click on Play.
Wine's settings (WINEPREFIX, WINEDEBUG...) come from the caller.
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -eq 7 ] || { usage >&2; exit 2; }
launcher=$1 publish=$2 devserver=$3 sample_game=$4 test_child=$5 source_dir=$6 shot_dir=$7
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

# shellcheck source=tests/e2e/window_backend.sh
source "$(dirname "$0")/window_backend.sh"
backend_begin launcher-windows-window-e2e
fail() {
  echo "FAILED: $*"
  for log in "$install"/launcher.log*; do echo "--- $log"; cat "$log"; done 2>/dev/null || true
  mkdir -p "$shot_dir" && import -window root "$shot_dir/windows-wine-failed.png" 2>/dev/null || true
  echo "--- wine"; cat "$work/wine.log" 2>/dev/null || true
  exit 1
}

backend_start_xvfb 1280x1024
# Players run Windows 10 or later (Wine would present itself as Windows 7, which waits for a
# hotfix Wine cannot install).
"$wine64" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1

keys=$source_dir/settings/development.json
game=$work/game install=$work/install
mkdir -p "$game/data" "$install"
for i in $(seq 1 10); do head -c $((i * 1000)) /dev/urandom >"$game/data/file$i.bin"; done
cp "$sample_game" "$game/main.exe"
# The studio ships the Visual C++ runtime's installer with the game; a program that ends at once
# stands in for it.
cp "$test_child" "$game/vc_redist.x86.exe"
# Stripped, as players get it: the debugging information would make the self-update's download
# five times as large.
strip=$(command -v x86_64-w64-mingw32-strip || echo strip)
"$strip" -o "$game/launcher.exe" "$launcher"
cp "$game/launcher.exe" "$install/launcher.exe"
printf 'newer launcher' >>"$game/launcher.exe"
"$publish" --input "$game" --output "$work/repository" --settings "$keys" \
  --signing-key "$source_dir/settings/development-signing-key.pem" --version 1.0 --jobs 2 \
  >"$work/publish.log" 2>&1

backend_start_devserver "$devserver" "$keys" "$work/repository" \
  "$source_dir/tools/devserver/demo/routes.json" "$work/devserver.log"

# The settings file is named by its Unix path: the installation folder is on Wine's drive of
# the Unix root, so the same path names it for the Windows program. The launcher hands its
# options on when it starts its successor.
(cd "$install" && SAMPLE_GAME_REPORT="$work/report.json" \
  exec "$wine64" launcher.exe --settings "$work/settings.json") >>"$work/wine.log" 2>&1 &
launcher_pid=$!
backend_track "$launcher_pid"

status=0
for _ in $(seq 1 1200); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher_pid" 2>/dev/null && fail "the self-updating launcher did not end"
wait "$launcher_pid" || status=$?
[ "$status" -eq 0 ] || fail "the self-updating launcher exited with $status"
cmp -s "$game/launcher.exe" "$install/launcher.exe" || fail "launcher.exe was not replaced"

# The new launcher's window, started by the old one through the shell.
window=""
for _ in $(seq 1 120); do
  window=$(xdotool search --onlyvisible --name '^Quillmere - Launcher$' 2>/dev/null | head -n1) ||
    true
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || fail "the new launcher's window did not appear"
backend_track "$(pgrep -f 'launcher\.exe elevated' | head -n1)"
for _ in $(seq 1 600); do
  grep -q "pipeline state Ready" "$install/launcher.log" 2>/dev/null && break
  pgrep -f 'launcher\.exe elevated' >/dev/null || fail "the new launcher ended before Ready"
  sleep 0.1
done
grep -q "pipeline state Ready" "$install/launcher.log" || fail "the window did not reach Ready"
# The download went through the taskbar button without a refusal.
grep -q "the taskbar button shows the download" "$install/launcher.log" ||
  fail "the download never reached the taskbar button"
! grep -q "taskbar button refused" "$install/launcher.log" ||
  fail "the taskbar button refused the download's progress"
sleep 0.5  # the frame that shows Ready
mkdir -p "$shot_dir"
import -window root "$shot_dir/windows-wine-ready.png" 2>/dev/null || true

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 800 ] && [ "$HEIGHT" -eq 566 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 800x566"

# A second launcher in the same installation finds the window, brings it forward and ends.
second=0
(cd "$install" && timeout 60 "$wine64" launcher.exe --settings "$work/settings.json") \
  >"$work/second.log" 2>&1 || second=$?
[ "$second" -eq 5 ] || fail "a second launcher exited with $second, not 5"
! grep -q "already running" "$work/second.log" || fail "the second launcher found no window"

# Play is centred across the window right of a 7 px margin, straddling the two bottom bands of
# 162 px, so its centre is 162 px above the bottom edge.
play_x=$((7 + (WIDTH - 7) / 2)) play_y=$((HEIGHT - 162))
xdotool mousemove --window "$window" "$play_x" "$play_y" click 1

for _ in $(seq 1 200); do [ -s "$work/report.json" ] && break; sleep 0.1; done
[ -s "$work/report.json" ] || fail "the game client did not start after the click on Play"
grep -q '"status": "ok"' "$work/report.json" || fail "the game client's report: $(cat "$work/report.json")"
grep -q '"identifier": "sa1"' "$work/report.json" || fail "the hand-off has no routes"

for _ in $(seq 1 200); do pgrep -f 'launcher\.exe elevated' >/dev/null || break; sleep 0.1; done
pgrep -f 'launcher\.exe elevated' >/dev/null && fail "the launcher did not end after starting the game"
echo "windows window end to end: passed"
