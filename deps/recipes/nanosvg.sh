# nanosvg (trixie): the SVG parser and rasteriser, header-only; the engine
# compiles the implementation in one unit of its own (loader/SvgImage.cpp).
# Debian's patches touch only the packaging (a CMake config), so the upstream
# tarball serves while the mirror lacks the Debian part.
SRC_PKG=nanosvg
SRC_SUITE=trixie
SRC_ORIG_ONLY=1
build() {
  cp src/nanosvg.h src/nanosvgrast.h "$PREFIX/include/"
  cp LICENSE.txt "$PREFIX/include/nanosvg-LICENSE.txt"
}
