#!/usr/bin/env bash
# The herd: launchers that start together against a blob host that has a blip.
#   50 console launchers (--headless --no-play), each in an installation folder of its own, start
#   within one second against nginx serving a game of about 20 MB (16 MB of data, the launcher and
#   the sample game client; documents over HTTPS, blobs over HTTP).
#   The blob host has a blip: nginx asks bench/blip.py before each blob, which holds the first
#   request of every download worker and then has nginx answer them all at once with 503 and
#   "Retry-After: 2".
# Run twice: with the launchers' retry waits spread at random (the default) and with
# "retryJitter": false. Prints how the second wave of requests spreads, the requests each launcher
# made, and whether every installation is the game byte for byte. See bench/README.md.
set -euo pipefail
export LC_ALL=C

LAUNCHERS=50
SIZE_MB=16
FILES=200
RETRY_AFTER=2
MODES="jitter fixed"
WORK="${TMPDIR:-/tmp}/quillmere-herd-bench"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --launchers) LAUNCHERS="$2"; shift 2 ;;
    --size-mb) SIZE_MB="$2"; shift 2 ;;
    --files) FILES="$2"; shift 2 ;;
    --retry-after) RETRY_AFTER="$2"; shift 2 ;;
    --only) MODES="$2"; shift 2 ;;
    --work-dir) WORK="$2"; shift 2 ;;
    -h|--help)
      echo "usage: bench/herd_bench.sh [--launchers N] [--size-mb N] [--files N] [--retry-after S]"
      echo "         [--only jitter|fixed] [--work-dir DIR]"
      sed -n '2,11{s/^# \{0,1\}//;p}' "$0"
      exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
BUILD="$WORK/build"
GAME="$WORK/game-${SIZE_MB}mb-${FILES}"
REPO="$WORK/repository-${SIZE_MB}mb-${FILES}"
log() { echo "[herd] $*" >&2; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# 50 launchers hold a connection per download worker, and nginx two for each.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# ---- tools ---------------------------------------------------------------------------------------
log "building the launcher, publish, devserver and the sample game (Release) in $BUILD"
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S "$SOURCE_DIR" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" -j4 launcher publish devserver_program sample_game >/dev/null
LAUNCHER="$BUILD/src/shell/launcher"
PUBLISH="$BUILD/tools/publish/publish"
DEVSERVER="$BUILD/tools/devserver/devserver"
cc -O2 -o "$WORK/make_game" "$SOURCE_DIR/bench/make_game.c" -lm
KEYS="$SOURCE_DIR/settings/development.json"

# ---- the game and its repository (kept for later runs) -------------------------------------------
# The installed launcher is the published one, so no launcher replaces itself.
if [[ ! -f "$REPO.complete" ]] || ! cmp -s "$LAUNCHER" "$GAME/launcher.exe"; then
  rm -rf "$GAME" "$REPO" "$REPO.complete"
  log "generating a game of $FILES files, $SIZE_MB MB, and publishing it"
  "$WORK/make_game" "$GAME" "$SIZE_MB" "$FILES" 1
  cp "$BUILD/tools/sample-game/sample-game" "$GAME/main.exe"
  cp "$LAUNCHER" "$GAME/launcher.exe"
  "$PUBLISH" --input "$GAME" --output "$REPO" --settings "$KEYS" --version herd-1 --jobs 4 >/dev/null
  touch "$REPO.complete"
fi
GAME_FILES=$(cd "$GAME" && find . -type f | wc -l)
GAME_BYTES=$(du -sb "$GAME" | cut -f1)

# ---- a CA and the document host's certificate ----------------------------------------------------
TLS="$WORK/tls"
if [[ ! -f "$TLS/server.pem" ]]; then
  mkdir -p "$TLS"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj /CN=herd-bench-ca -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign -keyout "$TLS/ca.key" -out "$TLS/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout "$TLS/server.key" -out "$TLS/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$TLS/server.ext"
  openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" \
    -CAcreateserial -days 30 -extfile "$TLS/server.ext" -out "$TLS/server.pem" 2>/dev/null
fi

# ---- the route service and status host the pipeline asks after the update -----------------------
rm -f "$WORK/devserver-ready"
"$DEVSERVER" --repository "$REPO" --state-dir "$WORK/devserver" --settings "$KEYS" \
  --routes "$SOURCE_DIR/tools/devserver/demo/routes.json" \
  --write-settings "$WORK/devserver-settings.json" >"$WORK/devserver-ready" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 200); do [[ -s "$WORK/devserver-ready" ]] && break; sleep 0.05; done

# ---- nginx on loopback: documents over HTTPS, blobs over HTTP ------------------------------------
# Each launcher's base URLs carry /lNN, so that the logs tell the launchers apart; nginx drops it.
# The listen queues hold the whole herd: with nginx's default of 511, the kernel drops the SYNs of
# a wave of 1,500 new connections, and TCP's retransmission a second later spreads the wave by
# itself. Before it serves a blob, nginx asks bench/blip.py (auth_request), which holds the first
# requests and then has them all refused: nginx answers those 503 with Retry-After.
NGINX="$WORK/nginx"
mkdir -p "$NGINX"
DOC_PORT=$(free_port)
BLOB_PORT=$(free_port)
BLIP_PORT=$(free_port)
write_nginx_conf() {  # write_nginx_conf LOG_DIR
  [[ $(id -u) -eq 0 ]] && echo "user root;"
  echo "worker_processes 8; pid $NGINX/nginx.pid; error_log $NGINX/error.log;"
  echo "events { worker_connections 8192; multi_accept on; }"
  echo "http { sendfile on; tcp_nopush on; keepalive_requests 100000; keepalive_timeout 120s;"
  for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $NGINX/$kind;"; done
  echo "  log_format herd '\$msec \$request_uri \$status \$body_bytes_sent \$request_time';"
  echo "  types { } default_type application/octet-stream;"
  echo "  upstream blip { server 127.0.0.1:$BLIP_PORT; keepalive 256; }"
  echo "  server { listen 127.0.0.1:$DOC_PORT ssl backlog=4096; root $REPO; access_log $1/documents.log herd;"
  echo "    ssl_certificate $TLS/server.pem; ssl_certificate_key $TLS/server.key;"
  echo "    rewrite ^/l[0-9]+(/.*)\$ \$1 break;"
  echo "    location ~ ^/(commit_head|full_file_tree)\\.json\$ { add_header Cache-Control \"public, max-age=30\"; }"
  echo "    location / { add_header Cache-Control \"public, max-age=31536000, immutable\"; } }"
  echo "  server { listen 127.0.0.1:$BLOB_PORT backlog=4096; root $REPO; access_log $1/blobs.log herd;"
  echo "    rewrite ^/l[0-9]+(/.*)\$ \$1 break;"
  echo "    location / { auth_request /blip; error_page 403 = @busy;"
  echo "      add_header Cache-Control \"public, max-age=31536000, immutable, no-transform\"; }"
  echo "    location = /blip { internal; proxy_pass http://blip; proxy_pass_request_body off;"
  echo "      proxy_set_header Content-Length \"\";"
  echo "      proxy_http_version 1.1; proxy_set_header Connection \"\"; proxy_read_timeout 120s; }"
  echo "    location @busy { add_header Retry-After $RETRY_AFTER always; return 503 \"busy\\n\"; } } }"
}
NGINX_PID=
start_nginx() {  # start_nginx LOG_DIR
  write_nginx_conf "$1" >"$NGINX/nginx.conf"
  /usr/sbin/nginx -p "$NGINX/" -e "$NGINX/error.log" -c "$NGINX/nginx.conf" -g "daemon off;" &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  for _ in $(seq 100); do
    curl -sf --cacert "$TLS/ca.pem" "https://127.0.0.1:$DOC_PORT/l0/commit_head.json?time=1" \
      >/dev/null && return 0
    sleep 0.1
  done
  echo "nginx did not start: $(tail -3 "$NGINX/error.log")" >&2
  exit 1
}
stop_nginx() { kill "$NGINX_PID" && wait "$NGINX_PID" || true; }

# Every download worker's first request is held: two per logical processor, unless the game has
# fewer files than that.
WORKERS=$((2 * $(nproc)))
(( WORKERS > GAME_FILES )) && WORKERS=$GAME_FILES

run_herd() {  # run_herd MODE: one herd; its files in $WORK/MODE
  local mode=$1 dir="$WORK/$1" jitter=true
  [[ $mode == fixed ]] && jitter=false
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 "$SOURCE_DIR/bench/blip.py" --listen "$BLIP_PORT" \
    --hold-requests $((LAUNCHERS * WORKERS)) --hold-seconds 15 --max-seconds 600 \
    >"$dir/blip.out" 2>"$dir/blip.err" &
  local blip=$!
  PIDS+=("$blip")
  for _ in $(seq 100); do grep -q ready "$dir/blip.out" 2>/dev/null && break; sleep 0.05; done
  start_nginx "$dir"
  # The checks above asked for documents only.
  : >"$dir/documents.log"

  for ((i = 0; i < LAUNCHERS; ++i)); do
    mkdir -p "$dir/l$i"
    cp "$LAUNCHER" "$dir/l$i/launcher.exe"
    python3 - "$WORK/devserver-settings.json" "$dir/l$i.json" "$i" "$jitter" <<EOF
import json, sys
settings = json.load(open(sys.argv[1]))
settings["documentBaseUrl"] = "https://127.0.0.1:$DOC_PORT/l" + sys.argv[3]
settings["blobBaseUrl"] = "http://127.0.0.1:$BLOB_PORT/l" + sys.argv[3]
settings["caBundle"] = "$TLS/ca.pem"
settings["retryJitter"] = sys.argv[4] == "true"
json.dump(settings, open(sys.argv[2], "w"), indent=2)
EOF
  done

  log "$mode: starting $LAUNCHERS launchers within a second"
  local launchers=() base=$EPOCHREALTIME
  for ((i = 0; i < LAUNCHERS; ++i)); do
    # Each at its moment of an even spread over 0.9 s, however long starting the others took.
    sleep "$(awk -v b="$base" -v n="$EPOCHREALTIME" -v i="$i" -v c="$LAUNCHERS" \
      'BEGIN {w = b + 0.9 * i / c - n; printf "%.4f", (w > 0 ? w : 0)}')"
    (
      cd "$dir/l$i"
      start=$EPOCHREALTIME
      status=0
      timeout 300 ./launcher.exe --headless --no-play --settings "$dir/l$i.json" \
        >"$dir/l$i.out" 2>"$dir/l$i.err" </dev/null || status=$?
      echo "$i $start $EPOCHREALTIME $status" >"$dir/l$i.time"
    ) &
    launchers+=($!)
  done
  for pid in "${launchers[@]}"; do wait "$pid" || true; done
  stop_nginx
  kill "$blip" && wait "$blip" || true

  cat "$dir"/l*.time >"$dir/times.txt"
  # Every file of the game in every installation, byte for byte.
  local identical=0
  for ((i = 0; i < LAUNCHERS; ++i)); do
    if (cd "$GAME" && find . -type f -print0 | xargs -0 -I{} cmp -s {} "$dir/l$i/{}"); then
      identical=$((identical + 1))
    else
      echo "l$i" >>"$dir/different.txt"
    fi
  done
  echo "$identical" >"$dir/identical.txt"
}

for mode in $MODES; do run_herd "$mode"; done

python3 "$SOURCE_DIR/bench/herd_report.py" --work-dir "$WORK" --modes "$MODES" \
  --launchers "$LAUNCHERS" --game-files "$GAME_FILES" --game-bytes "$GAME_BYTES" \
  --retry-after "$RETRY_AFTER" --cores "$(nproc)"
