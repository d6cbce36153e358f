# libarchive 3.6.2 as a DLL (the archive plugin's "7z.dll"), with liblzma
# (xz-utils 5.4.1) and bzip2 1.0.8 linked in statically, plus zlib.
# Installs include/archive*.h and bin/libarchive.dll.
# Pitfall: CMake 3.25 crashes on libarchive's one try_run check (ZLIB_WINAPI)
# when cross-compiling without an emulator; /bin/false as the emulator makes
# that check fail cleanly (the static zlib needs no such macro).
SRC_PKG=libarchive
build() {
  local cc=$TRIPLE-gcc-posix here=$PWD
  local xz bz
  xz=$(fetch xz-utils bookworm)
  bz=$(fetch bzip2 bookworm)
  local dep=$here/deps-prefix
  mkdir -p "$dep/include" "$dep/lib"

  # liblzma: only the library target of xz's CMake build.
  cmake -S "$xz" -B "$here/b-xz" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF || return 1
  cmake --build "$here/b-xz" -j "$JOBS" --target liblzma || return 1
  cp "$here/b-xz/liblzma.a" "$dep/lib/" || return 1
  cp -r "$xz/src/liblzma/api/lzma.h" "$xz/src/liblzma/api/lzma" "$dep/include/" || return 1

  # bzip2: its seven library sources.
  mkdir -p "$here/b-bz"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $cc -O2 -c "$bz/$f.c" -o "$here/b-bz/$f.o" || return 1
  done
  $TRIPLE-ar rcs "$dep/lib/libbz2.a" "$here"/b-bz/*.o || return 1
  cp "$bz/bzlib.h" "$dep/include/"

  # libarchive: the shared library only; everything but the compressors off.
  cmake -S . -B b -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-DLZMA_API_STATIC" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -static-libgcc" -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON \
    -DLIBLZMA_INCLUDE_DIR="$dep/include" -DLIBLZMA_LIBRARY="$dep/lib/liblzma.a" \
    -DBZIP2_INCLUDE_DIR="$dep/include" -DBZIP2_LIBRARY_RELEASE="$dep/lib/libbz2.a" \
    -DBZIP2_LIBRARIES="$dep/lib/libbz2.a" \
    -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include -DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a || return 1
  cmake --build b -j "$JOBS" --target archive || return 1
  mkdir -p "$PREFIX/bin"
  cp "$(find b -name 'libarchive*.dll' | head -n1)" "$PREFIX/bin/libarchive.dll" || return 1
  cp libarchive/archive.h libarchive/archive_entry.h "$PREFIX/include/"
}
