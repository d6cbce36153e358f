#!/usr/bin/env bash
# Cross-builds the libraries that Debian ships no mingw package of, from their
# Debian source packages, into a machine-local cache:
#   $QUORVANE_CACHE/deps/<arch>/<lib>-<recipe hash>/{include,lib}
# A library is rebuilt only when its recipe or the toolchain file changes.
# Usage: deps/build.sh <x86_64|i686> <lib>...
# Writes $QUORVANE_CACHE/deps/<arch>/deps.cmake naming each library's prefix.
set -euo pipefail
ARCH=$1; shift
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${QUORVANE_CACHE:-$HOME/.cache/quorvane}
TRIPLE=$ARCH-w64-mingw32
TOOLCHAIN=$HERE/../cmake/mingw-$ARCH.cmake
JOBS=$(nproc)
export TRIPLE TOOLCHAIN JOBS ARCH
mkdir -p "$CACHE/src" "$CACHE/deps/$ARCH"

# fetch <package> <suite>|=<version>: unpacked Debian source, shared by both
# arches. A suite takes whatever version it lists now; "=<version>" pins one.
# A pin is for a suite whose newest source is listed but not (yet) on the
# mirror (its .dsc answers 404 until the mirror catches up), or to hold a
# library at a measured version.
fetch() {
  local pkg=$1 suite=$2 wanted dir
  if [ "${suite#=}" != "$suite" ]; then
    wanted="$pkg=${suite#=}"; dir="$CACHE/src/$pkg-${suite#=}"
  else
    wanted="$pkg/$suite"; dir="$CACHE/src/$pkg-$suite"
  fi
  exec 8>"$dir.lock"
  flock 8
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq --download-only "$wanted" >/dev/null 2>&1 ||
       { apt-get update -qq && apt-get source -qq --download-only "$wanted"; })
    if ls "$dir"/*.dsc >/dev/null 2>&1 && ls "$dir"/*.debian.tar.* >/dev/null 2>&1; then
      (cd "$dir" && dpkg-source -x ./*.dsc src >/dev/null 2>&1) ||
        { echo "deps: cannot unpack $wanted" >&2; return 1; }
    elif [ -n "${SRC_ORIG_ONLY:-}" ] && ls "$dir"/*.orig.tar.* >/dev/null 2>&1; then
      # The mirror lists a source whose Debian part it does not hold yet:
      # a recipe that needs none of Debian's patches builds the upstream
      # tarball of the same package.
      mkdir -p "$dir/src"
      tar -xf "$(ls "$dir"/*.orig.tar.* | head -n1)" -C "$dir/src" --strip-components=1 ||
        { echo "deps: cannot unpack $wanted" >&2; return 1; }
    else
      echo "deps: no source package $wanted" >&2; return 1
    fi
    touch "$dir/.unpacked"
  fi
  exec 8>&-
  echo "$dir/src"
}

for lib in "$@"; do
  [ -f "$HERE/recipes/$lib.sh" ] || { echo "deps: no recipe for $lib" >&2; exit 1; }
done

recipe_key() {  # The key covers what decides the result: the recipe and the toolchain.
  cat "$HERE/recipes/$1.sh" "$TOOLCHAIN" | sha256sum | cut -c1-12
}

for lib in "$@"; do
  recipe=$HERE/recipes/$lib.sh
  PREFIX="$CACHE/deps/$ARCH/$lib-$(recipe_key "$lib")"
  # One build of a library at a time, even from several shells.
  exec 9>"$CACHE/deps/$ARCH/$lib.lock"
  flock 9
  # A prefix marked done but holding no file is from a failed build.
  if [ -f "$PREFIX/.done" ] && [ -z "$(find "$PREFIX" -type f ! -name .done -print -quit)" ]; then
    rm -f "$PREFIX/.done"
  fi
  if [ ! -f "$PREFIX/.done" ]; then
    echo "deps: building $lib for $ARCH" >&2
    start=$(date +%s)
    unset -f build; SRC_PKG=; SRC_SUITE=bookworm; SRC_ORIG_ONLY=
    # shellcheck source=/dev/null
    . "$recipe"
    src=$(fetch "$SRC_PKG" "$SRC_SUITE") || exit 1
    work="$CACHE/work/$ARCH/$lib"
    rm -rf "$work" "$PREFIX"; mkdir -p "$work" "$PREFIX/include" "$PREFIX/lib"
    cp -a "$src/." "$work/"
    export PREFIX
    # errexit must hold inside the recipe: run it outside any condition
    # (in an if or a list bash ignores set -e even in a subshell, and a
    # failed compile went on to install what little there was). A build
    # that installed nothing is a failure too.
    set +e
    (set -e; cd "$work"; build) > "$CACHE/work/$ARCH/$lib.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ] || [ -z "$(find "$PREFIX" -type f -print -quit)" ]; then
      echo "deps: $lib failed; tail of $CACHE/work/$ARCH/$lib.log:" >&2
      tail -n 40 "$CACHE/work/$ARCH/$lib.log" >&2
      exit 1
    fi
    rm -rf "$work"
    touch "$PREFIX/.done"
    echo "deps: $lib for $ARCH built in $(( $(date +%s) - start )) s" >&2
  fi
  exec 9>&-
done

# deps.cmake names every library whose current recipe is built for this arch,
# whichever run built it.
out=$(mktemp "$CACHE/deps/$ARCH/deps.cmake.XXXXXX")
for recipe in "$HERE"/recipes/*.sh; do
  lib=$(basename "$recipe" .sh)
  PREFIX="$CACHE/deps/$ARCH/$lib-$(recipe_key "$lib")"
  [ -f "$PREFIX/.done" ] || continue
  up=$(echo "$lib" | tr 'a-z-' 'A-Z_')
  echo "set(QV_DEP_${up} \"$PREFIX\")" >> "$out"
done
mv "$out" "$CACHE/deps/$ARCH/deps.cmake"
