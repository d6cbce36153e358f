# liblzma from xz-utils 5.8.1 (trixie), static: the archive plugin decodes
# LZMA2 itself with it (7z.dll keeps its own copy inside libarchive).
# 5.8.1 decodes LZMA about 18 % faster than bookworm's 5.4.1. It is pinned
# because trixie lists a newer revision whose source is not on the mirror.
# Installs include/lzma.h, include/lzma/ and lib/liblzma.a (consumers define
# LZMA_API_STATIC).
SRC_PKG=xz-utils
SRC_SUITE==5.8.1-1+deb13u1
build() {
  cmake -S . -B b -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DXZ_NLS=OFF -DENABLE_NLS=OFF -DXZ_DOC=OFF
  cmake --build b -j "$JOBS" --target liblzma
  cp b/liblzma.a "$PREFIX/lib/"
  cp -r src/liblzma/api/lzma.h src/liblzma/api/lzma "$PREFIX/include/"
}
