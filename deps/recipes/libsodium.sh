# libsodium 1.0.18, static. Debian's source is the project's git tree, so
# the configure script is generated first (autoconf, automake, libtool).
SRC_PKG=libsodium
build() {
  ./autogen.sh -s >/dev/null 2>&1 || autoreconf -fi >/dev/null
  ./configure --host="$TRIPLE" --prefix="$PREFIX" CC="$TRIPLE-gcc-posix" \
    --disable-shared --enable-static --disable-pie --disable-dependency-tracking \
    CFLAGS="-O2" >/dev/null
  make -j "$JOBS" >/dev/null
  make install >/dev/null
}
