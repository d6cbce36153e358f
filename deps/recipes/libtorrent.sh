# libtorrent-rasterbar 2.0.8, static, on Boost 1.74 headers (libboost-dev).
# Crypto comes from Windows CNG; no TLS, no peer encryption.
# -fno-ipa-ra is required here and in every program linking the library:
# without it the first add_torrent crashes in libtorrent::random().
# -include stddef.h (here and in every consumer): mingw-w64 has two
# definitions of max_align_t, its own (8-byte aligned on i686) and GCC's
# (16-byte aligned on i686), and which one a file gets depends on the order
# its headers come in. libtorrent aligns its handler storage to max_align_t,
# so on i686 files disagreed on the layout of its peer connections and wrote
# over each other's fields: no transfer at all. Including stddef.h first gives
# every file the same definition (on x86_64 both are 16 bytes anyway).
# Consumers define what the installed defines.txt lists.
SRC_PKG=libtorrent-rasterbar
build() {
  # Boost headers only, without the rest of /usr/include on the mingw path.
  mkdir -p "$PREFIX/boost-include"
  ln -sfn /usr/include/boost "$PREFIX/boost-include/boost"
  # A unity build: most of this library's cost is parsing Boost.Asio again
  # in every file, so files are compiled in batches. Files that leak a
  # macro ("local") or a namespace-wide using-directive into what follows
  # them, and files whose file-local helpers or macros share a name with
  # another file's, are compiled on their own.
  cat > qv-unity.cmake <<'CMAKE'
file(GLOB qv_alone src/ed25519/*.cpp)
set_source_files_properties(${qv_alone} src/puff.cpp src/natpmp.cpp src/upnp.cpp
  src/posix_part_file.cpp src/entry.cpp src/torrent_info.cpp src/sha256.cpp
  src/ut_pex.cpp src/mmap_disk_io.cpp src/session.cpp src/kademlia/dht_tracker.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
CMAKE
  cmake -S . -B b -G Ninja -DCMAKE_PROJECT_INCLUDE="$PWD/qv-unity.cmake" \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_CXX_FLAGS="-fno-ipa-ra -include stddef.h" -DCMAKE_CXX_STANDARD=17 \
    -Dencryption=OFF -Ddeprecated-functions=OFF -Dbuild_tests=OFF -Dbuild_examples=OFF \
    -Dbuild_tools=OFF -Dpython-bindings=OFF -Dgnutls=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GnuTLS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_LibGcrypt=ON \
    -DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$PREFIX/boost-include"
  cmake --build b -j "$JOBS"
  cmake --install b
  cat > "$PREFIX/defines.txt" <<'DEFS'
BOOST_ASIO_ENABLE_CANCELIO
BOOST_ASIO_NO_DEPRECATED
WIN32_LEAN_AND_MEAN
TORRENT_NO_DEPRECATE
TORRENT_DISABLE_ENCRYPTION
_WIN32_WINNT=0x0600
DEFS
}
