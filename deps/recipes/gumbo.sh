# gumbo-parser 0.13.0 (trixie), static: the HTML parser (the WHATWG
# tokenizer and tree construction). Plain C99; the autotools build is not
# needed. Debian's patches touch only the packaging, so the upstream tarball
# serves while the mirror lacks the Debian part.
SRC_PKG=gumbo-parser
SRC_SUITE=trixie
SRC_ORIG_ONLY=1
build() {
  local cc=$TRIPLE-gcc-posix objs=()
  cd src
  for f in attribute char_ref error parser string_buffer string_piece tag tokenizer utf8 util vector; do
    $cc -std=gnu99 -O2 -DNDEBUG -c $f.c -o $f.o
    objs+=($f.o)
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libgumbo.a" "${objs[@]}"
  cp gumbo.h tag_enum.h "$PREFIX/include/"
}
