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
  # Pages run with script, so the parser's scripting flag is on: a
  # <noscript> holds raw text up to its end tag, in the head, in the body
  # and as a fragment's context (gumbo itself parses as with script off).
  perl -0pi -e 's/(GUMBO_LEX_RCDATA\);\n    return true;\n  \} else if \(tag_in\(\n                 token, kStartTag, \(gumbo_tagset\)\{TAG\(NOFRAMES\), TAG\(STYLE\))\}/$1, TAG(NOSCRIPT)}/' parser.c
  perl -0pi -e 's/tag_is\(token, kStartTag, GUMBO_TAG_NOEMBED\)\) \{\n    run_generic_parsing_algorithm/tag_in(token, kStartTag, (gumbo_tagset){TAG(NOEMBED), TAG(NOSCRIPT)})) {\n    run_generic_parsing_algorithm/' parser.c
  perl -0pi -e 's/(case GUMBO_TAG_NOSCRIPT:\n)        \/\* scripting is disabled in Gumbo, so leave the tokenizer\n         \* in the default data state \*\//$1        gumbo_tokenizer_set_state(parser, GUMBO_LEX_RAWTEXT);/' parser.c
  [ "$(grep -c 'TAG(NOSCRIPT)})' parser.c)" = 3 ]
  grep -Pzq 'case GUMBO_TAG_NOSCRIPT:\n        gumbo_tokenizer_set_state\(parser, GUMBO_LEX_RAWTEXT\);' parser.c
  for f in attribute char_ref error parser string_buffer string_piece tag tokenizer utf8 util vector; do
    $cc -std=gnu99 -O2 -DNDEBUG -c $f.c -o $f.o
    objs+=($f.o)
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libgumbo.a" "${objs[@]}"
  cp gumbo.h tag_enum.h "$PREFIX/include/"
}
