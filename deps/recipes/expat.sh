# expat 2.5.0 (bookworm, with Debian's security patches), static: the XML
# parser of the engine (DOMParser, responseXML). Namespaces and DTDs on; the
# entity amplification limits that stop "billion laughs" are expat's default.
SRC_PKG=expat
build() {
  cd expat
  # Debian's backported security patches test "#if XML_DTD == 1", as the
  # autotools header defines it; the CMake header defines it empty.
  perl -pi -e 's/^#cmakedefine (XML_DTD|XML_NS)$/#cmakedefine $1 1/' expat_config.h.cmake
  grep -q '^#cmakedefine XML_DTD 1$' expat_config.h.cmake
  cmake -S . -B b -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_NS=ON -DEXPAT_DTD=ON
  cmake --build b -j "$JOBS"
  cmake --install b
}
