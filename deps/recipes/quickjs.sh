# QuickJS 2025-04-26 (trixie), static.
SRC_PKG=quickjs
SRC_SUITE=trixie
build() {
  local cc=$TRIPLE-gcc-posix objs=()
  # Array.prototype.sort skips the comparator for two identical values; the
  # call is observable (jQuery finds duplicates through it, as every other
  # engine calls it), so the shortcut goes.
  perl -0pi -e 's/\n\s*if \(!memcmp\(&ap->val, &bp->val, sizeof\(ap->val\)\)\)\n\s*goto cmp_same;//' quickjs.c
  grep -q 'memcmp(&ap->val, &bp->val' quickjs.c && { echo "quickjs: the sort shortcut was not removed" >&2; exit 1; }
  local ver; ver=$(cat VERSION 2>/dev/null || echo 2025-04-26)
  for f in quickjs dtoa libregexp libunicode cutils; do
    [ -f $f.c ] || continue
    $cc -O2 -fwrapv -D_GNU_SOURCE -DCONFIG_VERSION="\"$ver\"" -D__USE_MINGW_ANSI_STDIO -c $f.c -o $f.o
    objs+=($f.o)
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libquickjs.a" "${objs[@]}"
  cp quickjs.h "$PREFIX/include/"
}
