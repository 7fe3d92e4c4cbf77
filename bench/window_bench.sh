#!/usr/bin/env bash
# The window's start-up and idle cost under Xvfb, against the devserver:
#   - time from process start to the first frame, median of --runs, against the reference
#     program window_reference.cpp (a bare Qt Quick window of the same size, drawn with the
#     renderer the launcher chose) in the same run (target: at most 1.3 times);
#   - CPU used over 10 s after the pipeline reached Ready (target: under 1% of a core);
#   - the launcher's peak memory (VmHWM; target: under 80 MB).
#   bench/window_bench.sh [--runs N] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=5 build=$root/build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h | --help)
      cat <<'EOF'
usage: bench/window_bench.sh [--runs N] [--build DIR]
The window's start-up and idle cost under Xvfb, against the devserver: the time to the first
frame (median of N runs, default 5) against a bare Qt Quick window measured in the same run,
the CPU used over 10 s once Ready, and the peak memory. Builds what it needs in DIR (build).
EOF
      exit 0
      ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target launcher devserver_program publish sample_game

# shellcheck source=tests/e2e/window_backend.sh
source tests/e2e/window_backend.sh
backend_begin window-bench

# shellcheck disable=SC2046
g++ -O2 -std=c++20 -fPIC bench/window_reference.cpp -o "$work/window_reference" \
  $(pkg-config --cflags --libs Qt6Quick Qt6Qml Qt6Gui Qt6Core)

backend_start_xvfb 1920x1080

keys=$root/settings/development.json
mkdir -p "$work/game/data" "$work/install"
for i in $(seq 1 50); do head -c $((i * 2000)) /dev/urandom >"$work/game/data/file$i.bin"; done
cp "$build/tools/sample-game/sample-game" "$work/game/main.exe"
cp "$build/src/shell/launcher" "$work/game/launcher.exe"
cp "$build/src/shell/launcher" "$work/install/launcher.exe"
"$build/tools/publish/publish" --input "$work/game" --output "$work/repository" \
  --settings "$keys" --signing-key "$root/settings/development-signing-key.pem" --version 1.0 \
  --jobs 2 >/dev/null
backend_start_devserver "$build/tools/devserver/devserver" "$keys" "$work/repository" \
  tools/devserver/demo/routes.json

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Each line a program writes, stamped with the time it arrived (microseconds, no process started
# per line, so a busy machine adds little to the measure).
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done; }

# Milliseconds from START_US to the line announcing the first frame in LOG, once it is there.
first_frame_ms() {  # first_frame_ms LOG START_US
  local log=$1 start=$2 at
  for _ in $(seq 1 300); do
    at=$(awk '/first frame/ {print $1; exit}' "$log" 2>/dev/null)
    if [ -n "$at" ]; then
      echo $(((at - start) / 1000))
      return
    fi
    sleep 0.01
  done
  echo "no first frame in $log" >&2
  exit 1
}

# The machine's load (1-minute average), to judge how quiet the measure was.
load_average() { cut -d' ' -f1 /proc/loadavg; }

reference=() launcher=()
ticks=$(getconf CLK_TCK)
load_before=$(load_average)
for run in $(seq 1 "$runs"); do
  rm -f "$work/install/update.ini"  # each run verifies the installation, like a first start
  # The logs are written by the stamping reader, which may start after the program: the last
  # run's must not be read in the meantime.
  rm -f "$work/launcher.log" "$work/reference.log"
  start=${EPOCHREALTIME/./}
  (cd "$work/install" && LAUNCHER_SETTINGS="$work/settings.json" \
    QT_LOGGING_RULES="launcher.window.info=true" exec ./launcher.exe) \
    > >(stamp_lines >"$work/launcher.log") 2>&1 &
  pid=$!
  backend_track "$pid"
  ms=$(first_frame_ms "$work/launcher.log" "$start") || exit 1
  launcher+=("$ms")
  for _ in $(seq 1 600); do grep -q "pipeline state Ready" "$work/launcher.log" && break; sleep 0.05; done
  if [ "$run" -eq 1 ]; then
    read -r -a before < <(awk '{print $14, $15}' "/proc/$pid/stat")
    sleep 10
    read -r -a after < <(awk '{print $14, $15}' "/proc/$pid/stat")
    idle_ticks=$(((after[0] + after[1]) - (before[0] + before[1])))
    idle_percent=$(awk -v t="$idle_ticks" -v hz="$ticks" 'BEGIN {printf "%.2f", 100 * t / hz / 10}')
    peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  # The reference draws with the renderer the launcher chose.
  renderer=()
  if grep -q "drawn in software" "$work/launcher.log"; then renderer=(env QT_QUICK_BACKEND=software); fi
  start=${EPOCHREALTIME/./}
  timeout 30 "${renderer[@]}" "$work/window_reference" > >(stamp_lines >"$work/reference.log") 2>&1 &
  pid=$!
  ms=$(first_frame_ms "$work/reference.log" "$start") || exit 1
  reference+=("$ms")
  wait "$pid" || true
done
load_after=$(load_average)

reference_ms=$(printf '%s\n' "${reference[@]}" | median)
launcher_ms=$(printf '%s\n' "${launcher[@]}" | median)
peak_mb=$(awk -v k="$peak_kb" 'BEGIN {printf "%.1f", k / 1024}')
# verdict VALUE LIMIT: whether VALUE stays within LIMIT ("<=" for the ratio, "<" for the others).
verdict() { awk -v v="$1" -v l="$2" -v op="$3" 'BEGIN {print ((op == "<=" ? v <= l : v < l) ? "met" : "NOT met")}'; }
first_ratio=$(awk -v a="$launcher_ms" -v b="$reference_ms" 'BEGIN {printf "%.2f", a / b}')
idle_ratio=$(awk -v p="$idle_percent" 'BEGIN {printf "%.2f", p / 1}')
memory_ratio=$(awk -v m="$peak_mb" 'BEGIN {printf "%.2f", m / 80}')
echo "renderer: $(grep -q "drawn in software" "$work/launcher.log" && echo "software (no graphics processor)" || echo "Qt's default")"
echo "machine load (1-minute average): ${load_before} before, ${load_after} after, on $(nproc) cores"
echo "runs: $runs (launcher ${launcher[*]} ms; reference ${reference[*]} ms)"
echo "first frame: launcher ${launcher_ms} ms, reference ${reference_ms} ms, ratio ${first_ratio} (target <= 1.30): $(verdict "$first_ratio" 1.30 "<=")"
echo "idle CPU over 10 s after Ready: ${idle_percent}% of a core, ratio ${idle_ratio} to 1% (target < 1%): $(verdict "$idle_percent" 1 "<")"
echo "peak memory: ${peak_mb} MB, ratio ${memory_ratio} to 80 MB (target < 80 MB): $(verdict "$peak_mb" 80 "<")"
