# nanosvg (trixie): the SVG parser and rasteriser, header-only; the engine
# compiles the implementation in one unit of its own (loader/SvgImage.cpp).
# Debian's patches touch only the packaging (a CMake config), so the upstream
# tarball serves while the mirror lacks the Debian part.
SRC_PKG=nanosvg
SRC_SUITE=trixie
SRC_ORIG_ONLY=1
build() {
  cd src
  # gradientUnits="objectBoundingBox" (the default): a plain number is a
  # fraction of the shape's box ("1" is 100 %), as browsers read it; the
  # parser took it for user units, so x2="1" ended the gradient one unit in.
  perl -0pi -e 's|(\tsl = sqrtf\(sw\*sw \+ sh\*sh\) / sqrtf\(2.0f\);\n)|$1\tif (data->units == NSVG_OBJECT_SPACE) {\n\t\tNSVGcoordinate* cs = data->type == NSVG_PAINT_LINEAR_GRADIENT ? &data->linear.x1 : &data->radial.cx;\n\t\tint k, n = data->type == NSVG_PAINT_LINEAR_GRADIENT ? 4 : 5;\n\t\tfor (k = 0; k < n; k++)\n\t\t\tif (cs[k].units == NSVG_UNITS_USER) { cs[k].value *= 100.0f; cs[k].units = NSVG_UNITS_PERCENT; }\n\t}\n|' nanosvg.h
  grep -q 'cs\[k\].units = NSVG_UNITS_PERCENT' nanosvg.h
  # preserveAspectRatio's vertical part is "YMin", "YMid", "YMax" (as in
  # xMidYMid): the parser looked for a lower-case y, so every drawing that
  # did not fill its box sat at the top.
  perl -pi -e 's/"yM(in|id|ax)"/"YM$1"/g' nanosvg.h
  [ "$(grep -c '"YM\(in\|id\|ax\)"' nanosvg.h)" = 3 ]
  # An arc whose numbers overflow to NaN: its angle is no number, and the
  # count of segments converted it to int (undefined). Such an arc is left
  # out (its path goes on from the same point).
  perl -pi -e 's|^(\tndivs = \(int\)\(fabsf\(da\) / \(NSVG_PI\*0.5f\) \+ 1.0f\);)|\tif (!(fabsf(da) <= 2 * NSVG_PI)) return;\n$1|' nanosvg.h
  grep -q 'if (!(fabsf(da) <= 2 \* NSVG_PI)) return;' nanosvg.h
  # The rasteriser converts floats to int where a hostile drawing gives
  # numbers out of range or NaN (undefined): an edge that is nearly
  # horizontal (its slope), angles and curve lengths of NaN, a gradient
  # position of NaN. Each is held to what the int holds.
  perl -0pi -e 's|(\tif \(dxdy < 0\)\n\t\tz->dx)|\tif (!(dxdy > -1e6f)) dxdy = -1e6f; else if (dxdy > 1e6f) dxdy = 1e6f;\n$1|' nanosvgrast.h
  perl -pi -e 's|^\tz->x = \(int\)nsvg__roundf\(NSVG__FIX \* \(e->x0 \+ dxdy \* \(startPoint - e->y0\)\)\);|\t{ float fx = NSVG__FIX * (e->x0 + dxdy * (startPoint - e->y0)); z->x = !(fx > -2e9f) ? -2000000000 : fx > 2e9f ? 2000000000 : (int)nsvg__roundf(fx); }|' nanosvgrast.h
  perl -pi -e 's|return a < mn \? mn : \(a > mx \? mx : a\); \}|return !(a >= mn) ? mn : (a > mx ? mx : a); }|' nanosvgrast.h
  perl -pi -e 's|^\tn = \(int\)ceilf\(\(nsvg__absf\(da\) / NSVG_PI\) \* \(float\)ncap\);|\tn = nsvg__absf(da) <= NSVG_PI*2 ? (int)ceilf((nsvg__absf(da) / NSVG_PI) * (float)ncap) : 2;|' nanosvgrast.h
  perl -pi -e 's|^\tint divs = \(int\)ceilf\(arc / da\);|\tfloat fdivs = ceilf(arc / da);\n\tint divs = fdivs < 1e6f ? (int)fdivs : fdivs >= 1e6f ? 1000000 : 2;|' nanosvgrast.h
  [ "$(grep -c 'dxdy = -1e6f\|float fx = NSVG__FIX\|!(a >= mn)\|<= NSVG_PI\*2 ? (int)ceilf\|float fdivs' nanosvgrast.h)" = 5 ]
  cp nanosvg.h nanosvgrast.h "$PREFIX/include/"
  cp ../LICENSE.txt "$PREFIX/include/nanosvg-LICENSE.txt"
}
