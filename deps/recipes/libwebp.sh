# libwebp (bookworm): the decoder and the demuxer (animated WebP), static,
# compiled as the library's own makefile.unix lists them; the SIMD paths are
# chosen at run time where the target has them.
SRC_PKG=libwebp
build() {
  local cc=$TRIPLE-gcc-posix
  mkdir -p o
  local f
  for f in src/dec/*.c src/dsp/*.c src/utils/*.c src/demux/*.c; do
    $cc -O2 -DNDEBUG -DWEBP_USE_THREAD -I. -Isrc -c "$f" -o "o/$(echo "$f" | tr / _).o"
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libwebp.a" o/src_dec_*.o o/src_dsp_*.o o/src_utils_*.o
  $TRIPLE-ar rcs "$PREFIX/lib/libwebpdemux.a" o/src_demux_*.o
  mkdir -p "$PREFIX/include/webp"
  cp src/webp/decode.h src/webp/demux.h src/webp/types.h src/webp/mux_types.h "$PREFIX/include/webp/"
}
