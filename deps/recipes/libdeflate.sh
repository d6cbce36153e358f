# libdeflate (whole-buffer DEFLATE and CRC-32, with the CPU's fast paths
# chosen at run time), static: its library sources compiled as its own
# Makefile does.
SRC_PKG=libdeflate
build() {
  local cc=$TRIPLE-gcc-posix
  mkdir -p o
  for f in lib/*.c lib/x86/*.c; do
    $cc -O2 -fomit-frame-pointer -std=c99 -DNDEBUG -I. -c "$f" -o "o/$(echo "$f" | tr / _).o"
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libdeflate.a" o/*.o
  cp libdeflate.h "$PREFIX/include/"
}
