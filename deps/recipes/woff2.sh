# woff2 (bookworm, Google's): the WOFF 2 decoder (table reconstruction:
# glyf/loca transforms, the collection directory) into a TrueType/OpenType
# file, static; it decompresses with brotli's decoder (deps/recipes/brotli.sh,
# built first).
SRC_PKG=woff2
build() {
  local cxx=$TRIPLE-g++-posix f objs=()
  local brotli="$(dirname "$PREFIX")/brotli-$(recipe_key brotli)"
  [ -f "$brotli/.done" ] || { echo "woff2 needs brotli: deps/build.sh $ARCH brotli" >&2; return 1; }
  for f in woff2_dec woff2_out table_tags variable_length woff2_common; do
    $cxx -O2 -DNDEBUG -std=c++11 -Iinclude -I"$brotli/include" -c src/$f.cc -o $f.o
    objs+=($f.o)
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libwoff2dec.a" "${objs[@]}"
  mkdir -p "$PREFIX/include/woff2"
  cp include/woff2/decode.h include/woff2/output.h "$PREFIX/include/woff2/"
}
