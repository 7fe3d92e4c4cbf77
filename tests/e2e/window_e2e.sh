#!/usr/bin/env bash
# The launcher's real window under Xvfb against the devserver. The installed launcher is older
# than the published one: it updates itself, starts the new launcher and ends with exit code 0.
# The new window reaches Ready, a synthetic click on Play starts the sample game client, which
# reports the hand-off, and that launcher ends too. A screenshot of the X screen at Ready goes
# to SHOT_DIR.
#   window_e2e.sh LAUNCHER PUBLISH DEVSERVER SAMPLE_GAME SOURCE_DIR SHOT_DIR
set -euo pipefail
usage() {
  cat <<'EOF'
usage: window_e2e.sh LAUNCHER PUBLISH DEVSERVER SAMPLE_GAME SOURCE_DIR SHOT_DIR
The launcher's real window under Xvfb against the devserver: a self-update, Ready, a click on
Play; a screenshot at Ready goes to SHOT_DIR. Run by ctest (window_end_to_end).
EOF
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
[ "$#" -eq 6 ] || { usage >&2; exit 2; }
launcher=$1 publish=$2 devserver=$3 sample_game=$4 source_dir=$5 shot_dir=$6

# shellcheck source=tests/e2e/window_backend.sh
source "$(dirname "$0")/window_backend.sh"
backend_begin launcher-window-e2e
fail() {
  echo "FAILED: $*"
  echo "--- launcher log"; cat "$work/launcher.log" 2>/dev/null || true
  exit 1
}

backend_start_xvfb 1280x1024

keys=$source_dir/settings/development.json
game=$work/game install=$work/install
mkdir -p "$game/data" "$install"
for i in $(seq 1 10); do head -c $((i * 1000)) /dev/urandom >"$game/data/file$i.bin"; done
cp "$sample_game" "$game/main.exe"
cp "$launcher" "$game/launcher.exe"
printf 'newer launcher' >>"$game/launcher.exe"
cp "$launcher" "$install/launcher.exe"
"$publish" --input "$game" --output "$work/repository" --settings "$keys" \
  --signing-key "$source_dir/settings/development-signing-key.pem" --version 1.0 --jobs 2 \
  >"$work/publish.log" 2>&1

backend_start_devserver "$devserver" "$keys" "$work/repository" \
  "$source_dir/tools/devserver/demo/routes.json" "$work/devserver.log"

(cd "$install" && SAMPLE_GAME_REPORT="$work/report.json" LAUNCHER_SETTINGS="$work/settings.json" \
  QT_LOGGING_RULES="launcher.window.info=true" exec ./launcher.exe) >"$work/launcher.log" 2>&1 &
launcher_pid=$!
backend_track "$launcher_pid"

status=0
for _ in $(seq 1 600); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher_pid" 2>/dev/null && fail "the self-updating launcher did not end"
wait "$launcher_pid" || status=$?
[ "$status" -eq 0 ] || fail "the self-updating launcher exited with $status"
cmp -s "$game/launcher.exe" "$install/launcher.exe" || fail "launcher.exe was not replaced"

# The new launcher's window, started by the old one; it logs into the same file.
# xdotool gives up on an X error when a window it looks at goes away meanwhile (the old
# launcher's, say), so the search is repeated until the deadline.
window=""
for _ in $(seq 1 60); do
  window=$(xdotool search --onlyvisible --name '^Quillmere - Launcher$' 2>/dev/null | head -n1) ||
    true
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || fail "the new launcher's window did not appear"
launcher_pid=$(xdotool getwindowpid "$window") || fail "the window has no process id"
backend_track "$launcher_pid"
for _ in $(seq 1 600); do
  grep -q "pipeline state Ready" "$work/launcher.log" && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "the new launcher ended before Ready"
  sleep 0.1
done
grep -q "pipeline state Ready" "$work/launcher.log" || fail "the window did not reach Ready"
sleep 0.3  # the frame that shows Ready
mkdir -p "$shot_dir"
import -window root "$shot_dir/xvfb-ready.png" 2>/dev/null || true

# Play is centred across the window right of a 7 px margin, straddling the two bottom bands of
# 162 px, so its centre is 162 px above the bottom edge.
eval "$(xdotool getwindowgeometry --shell "$window")"
play_x=$((7 + (WIDTH - 7) / 2)) play_y=$((HEIGHT - 162))
xdotool mousemove --window "$window" "$play_x" "$play_y" click 1

for _ in $(seq 1 100); do [ -s "$work/report.json" ] && break; sleep 0.1; done
[ -s "$work/report.json" ] || fail "the game client did not start after the click on Play"
grep -q '"status": "ok"' "$work/report.json" || fail "the game client's report: $(cat "$work/report.json")"
grep -q '"identifier": "sa1"' "$work/report.json" || fail "the hand-off has no routes"

# Not our child: wait for it to go.
for _ in $(seq 1 100); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end after starting the game"
# Qt cannot set up drawing with the graphics processor (no OpenGL for its X11 platform): the
# launcher starts anew drawing in software, and that window reaches Ready.
(cd "$install" && LAUNCHER_SETTINGS="$work/settings.json" QT_XCB_GL_INTEGRATION=none \
  QSG_RHI_BACKEND=opengl QT_LOGGING_RULES="launcher.window.info=true" exec ./launcher.exe) \
  >"$work/fallback.log" 2>&1 &
backend_track $!
for _ in $(seq 1 300); do
  grep -q "pipeline state Ready" "$work/fallback.log" && break
  sleep 0.1
done
grep -q "drawn in software from a new start" "$work/fallback.log" ||
  fail "no new start in software: $(cat "$work/fallback.log")"
grep -q "pipeline state Ready" "$work/fallback.log" || fail "the window in software did not reach Ready"
# The new start is not our child: end it by its window.
window=$(xdotool search --onlyvisible --name '^Quillmere - Launcher$' 2>/dev/null | head -n1) || true
[ -n "$window" ] || fail "the window in software is not on the screen"
fallback_pid=$(xdotool getwindowpid "$window") || fail "the window in software has no process id"
kill "$fallback_pid"
echo "window end to end: passed"
