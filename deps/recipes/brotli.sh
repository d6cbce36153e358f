# brotli (bookworm): the decoder only, static (WOFF 2 fonts are brotli
# streams); plain C, the library's own file list.
SRC_PKG=brotli
build() {
  local cc=$TRIPLE-gcc-posix f objs=()
  for f in c/common/*.c c/dec/*.c; do
    $cc -O2 -DNDEBUG -Ic/include -c "$f" -o "$(echo "$f" | tr / _).o"
    objs+=("$(echo "$f" | tr / _).o")
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libbrotlidec.a" "${objs[@]}"
  mkdir -p "$PREFIX/include/brotli"
  cp c/include/brotli/*.h "$PREFIX/include/brotli/"
}
