# Sourced by the scripts that run the launcher's window against local servers (the window's end
# to end test, bench/window_bench.sh): a work directory that goes away with the script, an X
# server of its own, and the devserver. Every process started here is ended on the way out, a
# time-out's TERM included.
#   backend_begin PREFIX                   sets $work
#   backend_start_xvfb WIDTHxHEIGHT        exports DISPLAY
#   backend_start_devserver DEVSERVER KEYS REPOSITORY ROUTES [LOG]
#                                          writes $work/settings.json for the launcher

backend_pids=()

backend_cleanup() {
  for pid in "${backend_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${backend_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

backend_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  trap backend_cleanup EXIT
  trap 'exit 1' TERM INT
}

# Processes the script starts itself and that must not outlive it.
backend_track() { backend_pids+=("$@"); }

backend_start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  backend_track $!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}

backend_start_devserver() {
  local devserver=$1 keys=$2 repository=$3 routes=$4 log=${5:-/dev/null}
  "$devserver" --repository "$repository" --state-dir "$work/state" --settings "$keys" \
    --routes "$routes" --write-settings "$work/settings.json" >"$work/ready" 2>"$log" &
  backend_track $!
  for _ in $(seq 1 200); do [ -s "$work/ready" ] && return 0; sleep 0.05; done
  echo "devserver did not start"
  exit 1
}
