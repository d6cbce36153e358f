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
  # The end of the input inside nested templates is processed once per
  # template, and each time gumbo walks the whole stack of open elements to
  # record parse errors: quadratic in hostile nesting. We record no errors,
  # so the walk is skipped when none are kept.
  perl -0pi -e 's/(\} else if \(token->type == GUMBO_TOKEN_EOF\) \{\n    for \(unsigned int i = 0; )(i < state->_open_elements.length; \+\+i\) \{)/$1parser->_options->max_errors != 0 && $2/' parser.c
  grep -q 'max_errors != 0 && i < state->_open_elements.length' parser.c
  for f in attribute char_ref error parser string_buffer string_piece tag tokenizer utf8 util vector; do
    $cc -std=gnu99 -O2 -DNDEBUG -c $f.c -o $f.o
    objs+=($f.o)
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libgumbo.a" "${objs[@]}"
  cp gumbo.h tag_enum.h "$PREFIX/include/"
}
