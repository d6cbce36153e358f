# minizip 1.1 (zlib's contrib/minizip), static.
SRC_PKG=minizip
build() {
  local cc=$TRIPLE-gcc-posix
  for f in unzip ioapi iowin32 zip; do
    $cc -O2 -c $f.c -o $f.o
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libminizip.a" unzip.o ioapi.o iowin32.o zip.o
  mkdir -p "$PREFIX/include/minizip"
  cp unzip.h ioapi.h iowin32.h zip.h crypt.h "$PREFIX/include/minizip/"
}
