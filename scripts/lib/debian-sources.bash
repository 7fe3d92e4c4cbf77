# Debian source packages for the Windows cross builds (scripts/windows-deps, scripts/windows-qt),
# fetched with apt-get through a private source list and private state: the machine's apt
# configuration is read for its mirrors only and never changed.
# Sourced; the caller sets cache_root (the cache of the Windows libraries) and defines log, and
# may set source_release to a newer Debian release than the machine's (trixie): its source
# entries are then made from the machine's mirrors with the suites renamed, in an index of their
# own, so that the libraries built from the machine's release never change with it.

: "${cache_root:?the caller sets cache_root}"
source_release=${source_release:-}
apt_dir="$cache_root/apt${source_release:+-$source_release}"
apt_options=()

prepare_apt() {
  [ "${#apt_options[@]}" -eq 0 ] || return 0
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
  # The machine's own mirrors and suites, as source entries.
  local machine_sources=/etc/apt/sources.list.d/debian.sources
  [ -r "$machine_sources" ] || { log "no $machine_sources to take the mirrors from"; exit 1; }
  local machine_release
  machine_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  local rename=""
  if [ -n "$source_release" ] && [ "$source_release" != "$machine_release" ]; then
    # bookworm, bookworm-updates and bookworm-security become trixie's suites of those names.
    rename="s/\\b$machine_release(-[a-z]+)?\\b/$source_release\\1/g"
  fi
  sed -E -e 's/^Types:.*/Types: deb-src/' -e "/^Suites:/${rename:-b}" "$machine_sources" \
    >"$apt_dir/etc/debian-src.sources.new"
  mv "$apt_dir/etc/debian-src.sources.new" "$apt_dir/etc/debian-src.sources"
  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/debian-src.sources"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    # apt would hand downloads to its unprivileged user, who cannot write to this cache.
    -o APT::Sandbox::User="$(id -un)"
  )
  # The index is refreshed once a day at most.
  local stamp="$apt_dir/lists/updated"
  if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
    log "updating the source index"
    apt-get "${apt_options[@]}" -q update >&2
    touch "$stamp"
  fi
}

# Versions of a source package in the index, newest first.
source_versions() {
  prepare_apt
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null |
    awk '/^Version:/ { print $2 }' | sort -rV | uniq
}

# Unpacks a source package once; prints its folder. Fails when the archive does not have it
# (a mirror may list a version whose files it lacks).
source_folder() {
  local package=$1 version=$2
  local folder="$cache_root/sources/${package}_${version}"
  # A version found missing is not asked for again until the index is refreshed.
  local missing="$cache_root/sources/${package}_${version}.missing"
  if [ ! -d "$folder" ]; then
    prepare_apt
    [ "$missing" -nt "$apt_dir/lists/updated" ] && return 1
    log "fetching the source of $package $version"
    mkdir -p "$cache_root/sources"
    local work
    work=$(mktemp -d "$cache_root/sources/.fetch.XXXXXX")
    if ! (cd "$work" && apt-get "${apt_options[@]}" -q source "$package=$version" >&2); then
      rm -rf "$work"
      touch "$missing"
      return 1
    fi
    local unpacked
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv -T "$unpacked" "$folder"
    rm -rf "$work"
  fi
  echo "$folder"
}
