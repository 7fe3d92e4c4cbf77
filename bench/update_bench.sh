#!/usr/bin/env bash
# The content update against references measured in the same run:
#   (a) full install into an empty directory   vs  xz --format=lzma -dc over every blob,
#                                                   one process per core, balanced shares
#   (b) verify-only run over an installation    vs  zlib adler32 over 1 MiB reads of every file
#   (c) incremental update of 1% of the files   vs  fetching the changed blobs (curl --parallel);
#                                                   the difference is the work beyond transfers
#   (d) with --rate-limit RATE, instead of (a) to (c): a full install under that download limit
#       vs  the limit; the measured rate is the blob bytes over the download stage's time
#   (e) update of the 8 large archives, ~1% of each changed and a few insertions: with patches
#                                               vs  the same update from blobs alone
#                                                   (bytes downloaded, time, peak memory), and
#                                                   the publisher's patches vs patches at level 19
# The repositories are signed and every engine run checks the signatures; (b) prints what the
# check cost, against the verify-only run it is part of and one without keys.
# Prints medians, ratios engine / reference and the engine's peak memory. See bench/README.md.
#   --small-files   (a) and (b) on a game of 20,000 files of 1 to 64 KiB instead
#   --scaling       (a) and (b) at three sizes (120 MB, 1.2 GB, 6 GB): time per GB, peak memory
#                   (on the cores --cpus names, all by default)
#   --cpus N        the engine and the references on N of the cores this shell may use (taskset);
#                   nginx on others where there are any
#   --core-scaling  (a) on 2, 4, 8 and all cores
#   --patch-choices patches of (e)'s 8 archives made with each of a list of zstd parameters (level,
#                   worker threads, window, long-distance matching): time and size of each
#   --targets       the engine's performance targets in one run: --core-scaling (2 cores among
#                   them), --small-files on 2 and all cores, --cases e and --patch-choices, then
#                   one line per target with its ratio
set -euo pipefail
# Times are read from bash's clock (EPOCHREALTIME), which writes the locale's decimal point.
export LC_ALL=C

SIZE_MB=
FILES=
RATE_LIMIT=
GAME_KIND=standard
CASES=abce
SCALING=
CORE_SCALING=
PATCH_CHOICES=
TARGETS=
CPUS=
RUNS=3
PRESET=6
WORK="${TMPDIR:-/tmp}/quillmere-update-bench"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --size-mb) SIZE_MB="$2"; shift 2 ;;
    --files) FILES="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --preset) PRESET="$2"; shift 2 ;;
    --work-dir) WORK="$2"; shift 2 ;;
    --rate-limit) RATE_LIMIT="$2"; shift 2 ;;
    --small-files) GAME_KIND=small; CASES=ab; shift ;;
    --scaling) SCALING=1; shift ;;
    --core-scaling) CORE_SCALING=1; shift ;;
    --targets) TARGETS=1; shift ;;
    --patch-choices) PATCH_CHOICES=1; CASES=e; shift ;;
    --cpus) CPUS="$2"; shift 2 ;;
    --cases) CASES="$2"; shift 2 ;;
    -h|--help)
      echo "usage: bench/update_bench.sh [--size-mb N] [--files N] [--runs N] [--preset N]"
      echo "         [--work-dir DIR] [--rate-limit RATE] [--small-files] [--scaling] [--cases LETTERS]"
      echo "         [--cpus N] [--core-scaling] [--patch-choices] [--targets]"
      sed -n '2,27{s/^# \{0,1\}//;p}' "$0"
      exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# The cores this shell may use, in order.
ALLOWED=($(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))'))

# ---- every target, each from a run of this script of its own -----------------------------------
if [[ -n $TARGETS ]]; then
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  common=(--runs "$RUNS" --preset "$PRESET" --work-dir "$WORK")
  sized=("${common[@]}")
  [[ -n $SIZE_MB ]] && sized+=(--size-mb "$SIZE_MB")
  [[ -n $FILES ]] && sized+=(--files "$FILES")
  echo "[bench] targets: core scaling" >&2
  scaling=$("$0" --core-scaling "${sized[@]}")
  echo "[bench] targets: small files on 2 cores" >&2
  small2=$("$0" --small-files --cpus 2 "${common[@]}")
  echo "[bench] targets: small files on all cores" >&2
  small=$("$0" --small-files "${common[@]}")
  echo "[bench] targets: archive release" >&2
  release=$("$0" --cases e "${sized[@]}")
  echo "[bench] targets: patch choices" >&2
  choices=$("$0" --patch-choices "${sized[@]}")
  printf '%s\n\n' "$scaling" "$small2" "$small" "$release" "$choices"
  verdict() { awk -v ok="$1" 'BEGIN {print ok ? "met" : "missed"}'; }
  echo
  echo "targets, $RUNS runs each, medians; $(nproc) cores; machine load $load_before before," \
    "$(cut -d' ' -f1-3 /proc/loadavg) after (1, 5, 15 minutes)"
  # Rows of the core scaling: cores, ratio, peak MB.
  rows=$(awk '/^ *[0-9]+ cores/ {print $1, $11, $16}' <<<"$scaling")
  read -r n1 r1 p1 <<<"$(head -1 <<<"$rows")"
  awk -v n="$n1" -v r="$r1" -v p="$p1" 'BEGIN {
    printf "(1) %d usable cores: install ratio %.2f (target <= 1.06), peak %.1f MB (target < 60 MB): %s\n",
      n, r, p, (r <= 1.06 && p < 60) ? "met" : "missed" }'
  awk '{ line = line sprintf("%s%d cores %.2f", NR > 1 ? ", " : "", $1, $2)
         if ($2 > 1.10) { ok = 0; missed = missed " " $1 }; if ($3 > peak) peak = $3 }
       BEGIN { ok = 1 }
       END { printf "(2) scaling: install ratio %s (target <= 1.10 each), peak %.1f MB at most (target < 296 MB): %s\n",
               line, peak, (ok && peak < 296) ? "met" : "missed at" missed }' <<<"$rows"
  for summary in "$small2" "$small"; do
    awk '/^update benchmark/ {n = $16} /^\(a\)/ {a = $12} /^\(b\) verify only/ {b = $11} /^peak memory/ {p = $(NF - 5)} END {
      printf "(3) small files on %d cores: install ratio %.2f (target <= 1.30), verify ratio %.2f (target <= 1.00), peak %.1f MB: %s\n",
        n, a, b, p, (a <= 1.30 && b <= 1.00) ? "met" : "missed" }' <<<"$summary"
  done
  awk '/^\(e\)/ {bytes = $15} /patch making:/ {t = $3; t19 = $8; x = $15}
    /^peak memory of the engine in \(e\)/ {p = $10; r = $19} END {
    printf "(4) patch making: %.1f s against %.1f s at level 19, %.1f times faster (target >= 4); the update downloads %.1f%% of the blob bytes (target <= 3%%): %s\n",
      t, t19, x, bytes * 100, (x >= 4 && bytes <= 0.03) ? "met" : "missed"
    printf "(5) patch apply: peak %.1f MB of its own (target <= 100 MB), %.1f MB resident with the mapped files: %s\n",
      p, r, p <= 100 ? "met" : "missed" }' <<<"$release"
  exit 0
fi

# ---- (a) on 2, 4, 8 and all cores, each count a run of this script of its own --------------------
if [[ -n $CORE_SCALING ]]; then
  counts=()
  for n in 2 4 8 ${#ALLOWED[@]}; do
    (( n <= ${#ALLOWED[@]} )) && [[ " ${counts[*]} " != *" $n "* ]] && counts+=("$n")
  done
  rows=()
  for n in "${counts[@]}"; do
    echo "[bench] core scaling: $n cores" >&2
    args=(--cases a --cpus "$n" --runs "$RUNS" --preset "$PRESET" --work-dir "$WORK")
    [[ -n $SIZE_MB ]] && args+=(--size-mb "$SIZE_MB")
    [[ -n $FILES ]] && args+=(--files "$FILES")
    summary=$("$0" "${args[@]}")
    echo "$summary" >&2
    rows+=("$n $(awk '/^\(a\)/ {a = $5; r = $9} /processor time/ {c = $NF} /^peak memory/ {p = $(NF - 5)}
      /^nginx/ {ng = $NF} END {print a, r, p, ng, c}' <<<"$summary")")
  done
  echo
  echo "core scaling: (a) full install against one xz process per core over balanced shares,"
  echo "$RUNS runs each, medians; machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%s\n' "${rows[@]}" | awk '{
    printf "%3d cores   engine %7.2f s   xz x%-3d %7.2f s   ratio %.2f (target <= 1.10)   peak %6.1f MB (target < %d MB)   processor time ratio %.2f   nginx %s\n",
      $1, $2, $1, $3, $2 / $3, $4, 296, $6, $5 }'
  exit 0
fi

# ---- (a) and (b) at three sizes, each size a run of this script of its own ----------------------
if [[ -n $SCALING ]]; then
  rows=()
  cores=${CPUS:-${#ALLOWED[@]}}
  peak_target=60; (( cores > 2 )) && peak_target=296
  for size in 120:150 1200:1500 6000:7500; do
    echo "[bench] scaling: ${size%:*} MB in ${size#*:} files" >&2
    summary=$("$0" --cases ab --size-mb "${size%:*}" --files "${size#*:}" --runs "$RUNS" \
      --preset "$PRESET" --work-dir "$WORK" --cpus "$cores")
    echo "$summary" >&2
    rows+=("$(awk '/^game:/ {mb = $2} /^\(a\)/ {a = $5; ar = $9} /^\(b\) verify only/ {b = $5; br = $8}
      /^peak memory/ {peak = $(NF - 5)} END {print mb, a, ar, b, br, peak}' <<<"$summary")")
  done
  echo
  echo "scaling: (a) full install and (b) verify only, $RUNS runs each, medians, $cores of $(nproc) cores"
  # The games differ in their mix of files, which moves the references' time per GB too; the
  # ratio to the reference measured on the same game is the engine's own share.
  printf '%s\n' "${rows[@]}" | awk -v t="$peak_target" -v n="$cores" '
    { gb = $1 / 1024; a[NR] = $2 / gb; ra[NR] = $3 / gb; qa[NR] = $2 / $3
      b[NR] = $4 / gb; rb[NR] = $5 / gb; qb[NR] = $4 / $5
      printf "%6d MB   (a) %6.2f s/GB (xz x%d %6.2f, ratio %.2f)   (b) %5.2f s/GB (adler32 %5.2f, ratio %.2f)   peak %5.1f MB (target < %d MB)\n",
        $1, a[NR], n, ra[NR], qa[NR], b[NR], rb[NR], qb[NR], $6, t }
    function spread(v,   i, lo, hi) { lo = hi = v[1]; for (i = 2; i <= NR; ++i) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }; return hi / lo - 1 }
    END {
      printf "time per GB, largest over smallest: (a) +%.1f%%   (b) +%.1f%%   (target within 10%%)\n", spread(a) * 100, spread(b) * 100
      printf "  the references alike:             (a) +%.1f%%   (b) +%.1f%%\n", spread(ra) * 100, spread(rb) * 100
      printf "  ratio to the reference:           (a) +%.1f%%   (b) +%.1f%%\n", spread(qa) * 100, spread(qb) * 100 }'
  exit 0
fi

# The rate case needs no large game: 40 MB take 20 s at 2 MB/s.
if [[ -n $RATE_LIMIT ]]; then SIZE_MB=${SIZE_MB:-40}; FILES=${FILES:-60}; fi
if [[ $GAME_KIND == small ]]; then SIZE_MB=${SIZE_MB:-300}; FILES=${FILES:-20000}; fi
SIZE_MB=${SIZE_MB:-1200}
FILES=${FILES:-1500}
has_case() { [[ $CASES == *"$1"* ]]; }

# The engine and the references run on the first NCPU of the allowed cores; nginx on the next
# two where there are more, so that serving the blobs does not take the cores being measured.
NCPU=${CPUS:-${#ALLOWED[@]}}
if ! [[ $NCPU =~ ^[0-9]+$ ]] || (( NCPU < 1 || NCPU > ${#ALLOWED[@]} )); then
  echo "--cpus takes 1 to ${#ALLOWED[@]} here" >&2; exit 2
fi
ENGINE_CPUS=$(IFS=,; echo "${ALLOWED[*]:0:NCPU}")
if (( NCPU < ${#ALLOWED[@]} )); then
  NGINX_CPUS=$(IFS=,; echo "${ALLOWED[*]:NCPU:2}")
  NGINX_PLACE="own cores $NGINX_CPUS"
else
  NGINX_CPUS=$ENGINE_CPUS
  NGINX_PLACE="shared"
fi
PIN=(taskset -c "$ENGINE_CPUS")

mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
BUILD="$WORK/build"
GAME="$WORK/game-${SIZE_MB}mb-${FILES}"
[[ $GAME_KIND == small ]] && GAME="$WORK/game-small-${FILES}"
GAME2="$GAME-patched"
GAME3="$GAME-archives"
REPOS="$WORK/repos-$(basename "$GAME")-p${PRESET}-signed"
INSTALL="$WORK/install"
NGINX_DIR="$WORK/nginx"
log() { echo "[bench] $*" >&2; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }

# ---- tools ---------------------------------------------------------------------------------------
log "building update_runner and publish (Release) in $BUILD"
cmake -S "$SOURCE_DIR" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" -j2 update_runner publish >/dev/null
RUNNER="$BUILD/tests/update/engine/update_runner"
PUBLISH="$BUILD/tools/publish/publish"
cc -O2 -o "$WORK/adler_ref" "$SOURCE_DIR/bench/adler_ref.c" -lz
cc -O2 -o "$WORK/make_game" "$SOURCE_DIR/bench/make_game.c" -lm

# ---- the game and its repository (kept between runs of the script) -------------------------------
KEY_HEX=$(printf 'quillmere-bench-document-key-56-bytes-long-0123456789abc' | od -An -tx1 | tr -d ' \n')
SETTINGS="$WORK/publish-settings.json"
echo "{\"documentKey\": \"$KEY_HEX\"}" > "$SETTINGS"
# The development key pair signs the documents; the engine checks them against its public key.
SIGNING_KEY="$SOURCE_DIR/settings/development-signing-key.pem"
SIGNING_HEX=$(grep -o '"documentSigningKeys": \["[0-9a-f]*"' "$SOURCE_DIR/settings/development.json" |
  grep -o '[0-9a-f]\{64\}')

# Markers beside the directories, not in them: everything inside a game is published.
if [[ ! -f "$GAME.complete" ]]; then
  rm -rf "$GAME" "$GAME2" "$GAME2.complete" "$GAME3" "$GAME3.complete" "$REPOS"*.complete
  if [[ $GAME_KIND == small ]]; then
    log "generating a game of $FILES small files"
    "$WORK/make_game" --small "$GAME" "$FILES" 1
  else
    log "generating a game of $FILES files, $SIZE_MB MB"
    "$WORK/make_game" "$GAME" "$SIZE_MB" "$FILES" 1
  fi
  touch "$GAME.complete"
fi
# The patch: every 100th of the small files gets new content of the same size.
if has_case c || has_case e; then
if [[ ! -f "$GAME2.complete" ]]; then
  rm -rf "$GAME2"
  cp -al "$GAME" "$GAME2"
  seed=1000
  (cd "$GAME2" && find data/assets -type f | sort | awk 'NR % 100 == 1') > "$WORK/changed.txt"
  while read -r path; do
    # A file of its own rather than the link to the unpatched game.
    cp "$GAME2/$path" "$GAME2/$path.tmp" && mv -f "$GAME2/$path.tmp" "$GAME2/$path"
    "$WORK/make_game" --rewrite "$GAME2/$path" $((seed++))
  done < "$WORK/changed.txt"
  touch "$GAME2.complete"
  rm -f "$REPOS.v2.complete"
fi
fi
# The archive release: each large archive edited in place of its link to the first game.
if has_case e && [[ ! -f "$GAME3.complete" ]]; then
  rm -rf "$GAME3"
  cp -al "$GAME" "$GAME3"
  seed=2000
  for archive in "$GAME3"/data/archive*.pak; do
    cp "$archive" "$archive.tmp" && mv -f "$archive.tmp" "$archive"
    "$WORK/make_game" --edit "$archive" $((seed++))
  done
  touch "$GAME3.complete"
  rm -f "$REPOS.archives.complete"
fi
# ---- patch parameters tried on the archive release ----------------------------------------------
if [[ -n $PATCH_CHOICES ]]; then
  cc -O2 -o "$WORK/patch_choices" "$SOURCE_DIR/bench/patch_choices.c" -lzstd
  echo
  echo "patch choices: the 8 archives of (e), one process each at once on $NCPU cores ($ENGINE_CPUS);"
  echo "time: the slowest archive's (wall) and all of them together (processor); size: all 8 patches"
  printf '%-34s %9s %11s %12s %9s %10s\n' "choice" "wall s" "processor s" "patches MB" "of new" "peak MB"
  # LEVEL WORKERS WINDOW_EXTRA LDM: level 19 with long-distance matching is what patches were
  # made with before levels were measured on large files; 11 is the publisher's default.
  for choice in "19 0 0 1" "19 0 0 0" "1 0 0 1" "3 0 0 1" "6 0 0 1" "9 0 0 1" "11 0 0 1" \
                "12 0 0 1" "13 0 0 1" "15 0 0 1" "11 0 0 0" "11 4 0 1" "11 0 1 1"; do
    read -r level workers extra ldm <<<"$choice"
    results=()
    for archive in "$GAME"/data/archive*.pak; do
      results+=("$WORK/choice-$(basename "$archive").txt")
      "${PIN[@]}" "$WORK/patch_choices" $choice "$archive" "$GAME3/data/$(basename "$archive")" \
        > "${results[-1]}" &
    done
    wait
    name="level $level"
    (( workers > 0 )) && name+=", $workers workers"
    (( extra > 0 )) && name+=", window x$((1 << extra))"
    (( ldm == 0 )) && name+=", no long-distance"
    cat "${results[@]}" | awk -v name="$name" '
      { if ($1 > wall) wall = $1; cpu += $2; patch += $3; new += $4; if ($5 > peak) peak = $5 }
      END { printf "%-34s %9.2f %11.2f %12.2f %8.2f%% %10.0f\n", name, wall, cpu, patch / 1e6, 100 * patch / new, peak / 1024 }'
  done
  exit 0
fi

# Each repository is published once and kept; a marker beside it says it is complete.
if [[ ! -f "$REPOS.v1.complete" ]]; then
  log "publishing (preset $PRESET; this takes a while)"
  rm -rf "$REPOS" "$REPOS".*.complete
  mkdir -p "$REPOS"
  "$PUBLISH" --input "$GAME" --output "$REPOS/v1" --settings "$SETTINGS" --version 1 \
    --signing-key "$SIGNING_KEY" --preset "$PRESET" --without-launcher >/dev/null
  touch "$REPOS.v1.complete"
fi
if has_case c && [[ ! -f "$REPOS.v2.complete" ]]; then
  # Published files are replaced by renames, never written in place: v2 may share v1's files.
  rm -rf "$REPOS/v2"
  cp -al "$REPOS/v1" "$REPOS/v2"
  "$PUBLISH" --input "$GAME2" --output "$REPOS/v2" --settings "$SETTINGS" --version 2 \
    --signing-key "$SIGNING_KEY" --preset "$PRESET" --without-launcher >/dev/null
  touch "$REPOS.v2.complete"
fi
# The archive release with patches, without, and with patches at level 19 (the level before
# levels were measured on large files), each published once. The marker holds the publisher's
# help text, which names its default level: another default publishes the release again.
ARCHIVES_MARK=$("$PUBLISH" --help | md5sum | cut -c1-32)
if has_case e && [[ $(cat "$REPOS.archives.complete" 2>/dev/null) != "$ARCHIVES_MARK" ]]; then
  for kind in patches blobs level19; do
    rm -rf "$REPOS/archives-$kind"
    cp -al "$REPOS/v1" "$REPOS/archives-$kind"
    extra=(--patch-depth 3)
    [[ $kind == blobs ]] && extra=(--patch-depth 0)
    [[ $kind == level19 ]] && extra+=(--patch-level 19)
    log "publishing the archive release ($kind)"
    start=$EPOCHREALTIME
    "$PUBLISH" --input "$GAME3" --output "$REPOS/archives-$kind" --settings "$SETTINGS" \
      --signing-key "$SIGNING_KEY" --version 3 --preset "$PRESET" --without-launcher "${extra[@]}" \
      > "$REPOS/archives-$kind.txt"
    elapsed "$start" "$EPOCHREALTIME" > "$REPOS/archives-$kind.seconds"
  done
  echo "$ARCHIVES_MARK" > "$REPOS.archives.complete"
fi

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
# ---- nginx on loopback ---------------------------------------------------------------------------
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$NGINX_DIR"
{
  [[ $(id -u) -eq 0 ]] && echo "user root;"
  echo "worker_processes 2; pid $NGINX_DIR/nginx.pid; error_log $NGINX_DIR/error.log;"
  echo "events { worker_connections 256; }"
  echo "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;"
  for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $NGINX_DIR/$kind;"; done
  echo "  default_type application/octet-stream;"
  echo "  server { listen 127.0.0.1:$PORT; root $REPOS; } }"
} > "$NGINX_DIR/nginx.conf"
taskset -c "$NGINX_CPUS" /usr/sbin/nginx -p "$NGINX_DIR/" -e "$NGINX_DIR/error.log" -c "$NGINX_DIR/nginx.conf" -g "daemon off;" &
NGINX_PID=$!
trap 'kill $NGINX_PID 2>/dev/null; wait $NGINX_PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/v1/commit_head.json" >/dev/null && break; sleep 0.1; done
BASE="http://127.0.0.1:$PORT"

# ---- helpers -------------------------------------------------------------------------------------
field() { sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
PEAK_KIB=0
# The times around the engine's process alone: reading its answer below is the script's work.
# With UNSIGNED=1 the engine checks no signature.
runner() {  # runner VERSION [OPTION...] -> the runner's JSON line in $out, RUN_START, RUN_END
  local keys=(--signing-key-hex "$SIGNING_HEX")
  [[ ${UNSIGNED:-} == 1 ]] && keys=()
  RUN_START=$EPOCHREALTIME
  out=$("${PIN[@]}" "$RUNNER" --work-dir "$INSTALL" --document-base-url "$BASE/$1" --blob-base-url "$BASE/$1" \
    --key-hex "$KEY_HEX" "${keys[@]}" "${@:2}")
  RUN_END=$EPOCHREALTIME
  [[ $(field state <<<"$out") == Finished ]] || { echo "engine run failed: $out" >&2; exit 1; }
  local rss; rss=$(field maxRssKiB <<<"$out")
  if (( rss > PEAK_KIB )); then PEAK_KIB=$rss; fi
}

# One share of the blobs per core, balanced by bytes: largest first, each to the lightest share.
find "$REPOS/v1/blobs" -name '*.jpg' -printf '%s %p\n' | sort -rn > "$WORK/blobs-by-size.txt"
rm -f "$WORK"/blobs-share-*.txt*
awk -v n="$NCPU" -v dir="$WORK" '{
    best = 1; for (i = 2; i <= n; ++i) if (load[i] < load[best]) best = i
    load[best] += $1; print $2 > (dir "/blobs-share-" best ".txt") }' "$WORK/blobs-by-size.txt"
BLOB_COUNT=$(wc -l < "$WORK/blobs-by-size.txt")
BLOB_MB=$(du -sm "$REPOS/v1/blobs" | cut -f1)
log "$(find "$GAME" -type f | wc -l) files, $(du -sm "$GAME" | cut -f1) MB; $BLOB_COUNT blobs, $BLOB_MB MB"

# ---- (d) full install under a download limit ----------------------------------------------------
if [[ -n $RATE_LIMIT ]]; then
  limit_bytes=$(awk -v r="$RATE_LIMIT" 'BEGIN {
    m = 1; if (r ~ /[kK]$/) m = 1024; else if (r ~ /[mM]$/) m = 1048576
    sub(/[kKmM]$/, "", r); print r * m }')
  d_rate=()
  for run in $(seq "$RUNS"); do
    rm -rf "$INSTALL"; mkdir -p "$INSTALL"; sync
    runner v1 --max-rate "$RATE_LIMIT"
    d_rate+=("$(awk -v b="$(field bytesDownloaded <<<"$out")" -v s="$(field downloadSeconds <<<"$out")" \
      'BEGIN {printf "%.0f", b / s}')")
    log "(d) run $run: $(field bytesDownloaded <<<"$out") bytes in $(field downloadSeconds <<<"$out") s"
  done
  diff -r -q -x update.ini "$GAME" "$INSTALL" >/dev/null || { echo "installation differs from the game" >&2; exit 1; }
  md=$(printf '%s\n' "${d_rate[@]}" | median)
  echo
  echo "rate-limit benchmark: $FILES files, $SIZE_MB MB, $BLOB_COUNT blobs ($BLOB_MB MB), $RUNS runs, median, $(nproc) cores"
  awk -v m="$md" -v l="$limit_bytes" 'BEGIN {printf "(d) limited install  measured %7.3f MB/s   limit %7.3f MB/s   ratio %.3f  (target 0.90 to 1.10)\n", m / 1048576, l / 1048576, m / l}'
  exit 0
fi

# ---- (a) full install ----------------------------------------------------------------------------
a_engine=(); a_ref=(); a_engine_cpu=(); a_ref_cpu=()
for run in $(seq "$RUNS"); do
  rm -rf "$INSTALL"; mkdir -p "$INSTALL"; sync
  runner v1; start=$RUN_START; end=$RUN_END
  a_engine+=("$(elapsed "$start" "$end")")
  a_engine_cpu+=("$(field cpuSeconds <<<"$out")")
  start=$EPOCHREALTIME
  decoders=()
  for share in "$WORK"/blobs-share-*.txt; do
    # Each decoder's user and system time, its xz processes' included, beside its share.
    /usr/bin/time -f '%U %S' -o "$share.cpu" "${PIN[@]}" xargs -d '\n' xz --format=lzma -dc \
      < "$share" > /dev/null &
    decoders+=($!)
  done
  wait "${decoders[@]}"
  end=$EPOCHREALTIME
  a_ref+=("$(elapsed "$start" "$end")")
  a_ref_cpu+=("$(cat "$WORK"/blobs-share-*.txt.cpu | awk '{s += $1 + $2} END {printf "%.3f", s}')")
  log "(a) run $run: engine ${a_engine[-1]} s (cpu ${a_engine_cpu[-1]} s), xz ${a_ref[-1]} s (cpu ${a_ref_cpu[-1]} s)"
done
# The installation must be the game, byte for byte.
diff -r -q -x update.ini "$GAME" "$INSTALL" >/dev/null || { echo "installation differs from the game" >&2; exit 1; }

# ---- (b) verify only -----------------------------------------------------------------------------
b_engine=(); b_ref=(); b_check=(); b_unsigned=()
(cd "$INSTALL" && find . -type f ! -name update.ini | sort) > "$WORK/installed.txt"
# The install's writes reach the disk first, so that neither side pays for flushing them.
sync
for run in $(seq "$RUNS"); do
  rm -f "$INSTALL/update.ini"
  runner v1; start=$RUN_START; end=$RUN_END
  [[ $(field filesToUpdate <<<"$out") == 0 ]] || { echo "verify-only run found work: $out" >&2; exit 1; }
  b_engine+=("$(elapsed "$start" "$end")")
  b_check+=("$(field signatureSeconds <<<"$out")")
  start=$EPOCHREALTIME; (cd "$INSTALL" && "${PIN[@]}" "$WORK/adler_ref" < "$WORK/installed.txt" > /dev/null); end=$EPOCHREALTIME
  b_ref+=("$(elapsed "$start" "$end")")
  # The same run by an engine that checks no signature.
  rm -f "$INSTALL/update.ini"
  UNSIGNED=1 runner v1
  b_unsigned+=("$(elapsed "$RUN_START" "$RUN_END")")
  log "(b) run $run: engine ${b_engine[-1]} s (signatures ${b_check[-1]} s), adler32 ${b_ref[-1]} s, without keys ${b_unsigned[-1]} s"
done

# (c) and (e) start from the installation at the first commit.
cp "$INSTALL/update.ini" "$WORK/update-v1.ini"

# ---- (c) incremental update ----------------------------------------------------------------------
if has_case c; then
urls=()
while read -r path; do
  md5=$(md5sum < "$GAME2/$path" | cut -c1-32)
  urls+=("$BASE/v2/blobs/${md5:0:2}/$md5.jpg")
done < "$WORK/changed.txt"
c_engine=(); c_ref=(); c_beyond=()
for run in $(seq "$RUNS"); do
  while read -r path; do cp "$GAME/$path" "$INSTALL/$path"; done < "$WORK/changed.txt"
  cp "$WORK/update-v1.ini" "$INSTALL/update.ini"
  runner v2; start=$RUN_START; end=$RUN_END
  [[ $(field filesUpdated <<<"$out") == $(wc -l < "$WORK/changed.txt") ]] || { echo "incremental run: $out" >&2; exit 1; }
  c_engine+=("$(elapsed "$start" "$end")")
  start=$EPOCHREALTIME
  "${PIN[@]}" curl -s --no-progress-meter --parallel --parallel-max 4 $(printf -- '-o /dev/null %s ' "${urls[@]}") 2>/dev/null
  end=$EPOCHREALTIME
  c_ref+=("$(elapsed "$start" "$end")")
  c_beyond+=("$(elapsed "${c_ref[-1]}" "${c_engine[-1]}")")
  log "(c) run $run: engine ${c_engine[-1]} s, transfers ${c_ref[-1]} s"
done
diff -r -q -x update.ini "$GAME2" "$INSTALL" >/dev/null || { echo "patched installation differs" >&2; exit 1; }
fi

PEAK_ABC_KIB=$PEAK_KIB
# ---- (e) archive release with and without patches ------------------------------------------------
if has_case e; then
# Applying patches maps their base files, so (e) keeps a peak of its own.
PEAK_ABC_KIB=$PEAK_KIB; PEAK_KIB=0; E_PEAK_RSS=0; E_PEAK_ANON=0
# From the first game each time: the 8 archives back to their first content, update.ini at v1.
e_time_patches=(); e_time_blobs=(); e_bytes_patches=0; e_bytes_blobs=0
for run in $(seq "$RUNS"); do
  for kind in patches blobs; do
    while read -r path; do cp "$GAME/$path" "$INSTALL/$path"; done < "$WORK/changed.txt"
    for archive in "$GAME"/data/archive*.pak; do cp "$archive" "$INSTALL/data/"; done
    cp "$WORK/update-v1.ini" "$INSTALL/update.ini"
    sync
    runner "archives-$kind"; start=$RUN_START; end=$RUN_END
    [[ $(field filesUpdated <<<"$out") == 8 ]] || { echo "archive run ($kind): $out" >&2; exit 1; }
    diff -r -q -x update.ini "$GAME3" "$INSTALL" >/dev/null || { echo "archive update ($kind) differs" >&2; exit 1; }
    if [[ $kind == patches ]]; then
      e_time_patches+=("$(elapsed "$start" "$end")"); e_bytes_patches=$(field bytesDownloaded <<<"$out")
      rss=$(field maxRssKiB <<<"$out"); anon=$(field maxAnonKiB <<<"$out")
      (( rss > E_PEAK_RSS )) && E_PEAK_RSS=$rss
      (( anon > E_PEAK_ANON )) && E_PEAK_ANON=$anon
    else
      e_time_blobs+=("$(elapsed "$start" "$end")"); e_bytes_blobs=$(field bytesDownloaded <<<"$out")
    fi
  done
  log "(e) run $run: patches ${e_time_patches[-1]} s, $e_bytes_patches bytes; blobs ${e_time_blobs[-1]} s, $e_bytes_blobs bytes"
done
fi

# ---- summary -------------------------------------------------------------------------------------
ma=$(printf '%s\n' "${a_engine[@]}" | median); ra=$(printf '%s\n' "${a_ref[@]}" | median)
mb=$(printf '%s\n' "${b_engine[@]}" | median); rb=$(printf '%s\n' "${b_ref[@]}" | median)
# Many small files carry a cost per file that the references do not have: their targets allow it.
target_a=1.06; target_b=0.80
[[ $GAME_KIND == small ]] && { target_a=1.30; target_b=1.00; }
GAME_MB=$(du -sm --apparent-size "$GAME" | cut -f1)
echo
# More cores: one xz process per core over balanced shares is the ideal the engine is held to.
(( NCPU > 2 )) && [[ $GAME_KIND != small ]] && target_a=1.10
# The decoders of two workers per core share the engine's budget of 256 MiB; on 2 cores they
# take far less of it.
peak_target=60; (( NCPU > 2 )) && peak_target=296
echo "update benchmark: $FILES files, $SIZE_MB MB, $BLOB_COUNT blobs ($BLOB_MB MB, preset $PRESET), $RUNS runs, medians, $NCPU of $(nproc) cores ($ENGINE_CPUS)"
echo "machine load: $LOAD_BEFORE before, $(cut -d' ' -f1-3 /proc/loadavg) after (1, 5, 15 minutes)"
echo "nginx: $NGINX_PLACE"
echo "game: $GAME_MB MB in $(find "$GAME" -type f | wc -l) files"
awk -v e="$ma" -v r="$ra" -v t="$target_a" -v n="$NCPU" 'BEGIN {printf "(a) full install     engine %7.2f s   xz x%-3d    %7.2f s   ratio %.2f  (target <= %.2f)\n", e, n, r, e / r, t}'
# Processor time is what each side asked of the cores; other work on them moves it far less than
# the wall time.
mac=$(printf '%s\n' "${a_engine_cpu[@]}" | median); rac=$(printf '%s\n' "${a_ref_cpu[@]}" | median)
awk -v e="$mac" -v r="$rac" 'BEGIN {printf "    processor time   engine %7.2f s   xz         %7.2f s   ratio %.2f\n", e, r, e / r}'
awk -v e="$mb" -v r="$rb" -v t="$target_b" 'BEGIN {printf "(b) verify only      engine %7.2f s   adler32    %7.2f s   ratio %.2f  (target <= %.2f)\n", e, r, e / r, t}'
# The check's own time, measured inside the engine (the signature requests and their checks),
# against the run it is part of; and that run beside one without keys, which the noise of whole
# runs blurs at this scale.
msig=$(printf '%s\n' "${b_check[@]}" | median); mu=$(printf '%s\n' "${b_unsigned[@]}" | median)
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}'; }
awk -v c="$msig" -v e="$mb" -v u="$mu" -v se="$(printf '%s\n' "${b_engine[@]}" | spread)" \
  -v su="$(printf '%s\n' "${b_unsigned[@]}" | spread)" 'BEGIN {
  printf "(b) signature check  %7.2f ms of the verify-only run, %.2f%%  (target < 1%%)\n", c * 1000, c / e * 100
  printf "    the run without keys %.2f s, with them %.2f s (runs %s s and %s s)\n", u, e, su, se }'
if has_case c; then
  mc=$(printf '%s\n' "${c_engine[@]}" | median); rc=$(printf '%s\n' "${c_ref[@]}" | median)
  bc=$(printf '%s\n' "${c_beyond[@]}" | median)
  awk -v e="$mc" -v r="$rc" -v b="$bc" 'BEGIN {printf "(c) 1%% incremental   engine %7.2f s   transfers  %7.2f s   beyond transfers %.2f s  (target < 1 s)\n", e, r, b}'
fi
if has_case e; then
  me=$(printf '%s\n' "${e_time_patches[@]}" | median); re=$(printf '%s\n' "${e_time_blobs[@]}" | median)
  pp=$(cat "$REPOS/archives-patches.seconds"); pb=$(cat "$REPOS/archives-blobs.seconds")
  awk -v e="$me" -v r="$re" -v be="$e_bytes_patches" -v br="$e_bytes_blobs" 'BEGIN {
    printf "(e) archive release  patches %6.1f MB %6.2f s   blobs %6.1f MB %6.2f s   bytes %.3f  time %.2f  (target bytes <= 0.03, time < 1)\n",
      be / 1e6, e, br / 1e6, r, be / br, e / r }'
  awk -v p="$pp" -v b="$pb" 'BEGIN {printf "    publisher: %.1f s with patches, %.1f s without, %.1f s extra\n", p, b, p - b}'
  # The publisher's own time for its patches, and what they weigh, from its summary.
  patch_phase() { sed -n 's/.*patches: [0-9]* written (\([0-9.]* [kMG]*B\)).* in \([0-9.]*\) s$/\2 \1/p' "$1"; }
  read -r tp sp sp_unit <<<"$(patch_phase "$REPOS/archives-patches.txt")"
  read -r t19 s19 s19_unit <<<"$(patch_phase "$REPOS/archives-level19.txt")"
  awk -v p="$tp" -v o="$t19" -v sp="$sp $sp_unit" -v so="$s19 $s19_unit" 'BEGIN {
    printf "    patch making: %.1f s (%s) against %.1f s (%s) at level 19: %.1f times faster (target >= 4)\n", p, sp, o, so, o / p }'
fi
awk -v k="$PEAK_ABC_KIB" -v c="$CASES" -v t="$peak_target" 'BEGIN {printf "peak memory of the engine in (%s): %.1f MB (target < %d MB)\n", c ~ /c/ ? "a) to (c" : "a) and (b", k / 1024, t}'
if has_case e; then
  # Resident memory counts the pages of the files a patch maps, which the system's file cache
  # holds and may take back at any time; the engine's own memory is the anonymous part.
  awk -v a="$E_PEAK_ANON" -v r="$E_PEAK_RSS" -v b="$PEAK_KIB" 'BEGIN {
    printf "peak memory of the engine in (e) with patches: %.1f MB of its own (target <= 100 MB), %.1f MB resident with the mapped files; the runs from blobs too: %.1f MB resident\n",
      a / 1024, r / 1024, b / 1024 }'
fi
