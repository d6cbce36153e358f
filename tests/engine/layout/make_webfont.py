#!/usr/bin/python3
"""Writes corpus/webfont.html: text in web fonts made by a real tool.

fontTools (python3-fonttools, python3-brotli) subsets Debian's Liberation
fonts (fonts-liberation2) to the page's characters, renames the families
(so no installed face of the same name can stand in for them) and writes
them as WOFF 2 and WOFF 1, embedded in the page as data: URLs (the corpus
pages travel alone); the serif also as webfont-serif.woff2. Run it, then make_references.sh webfont.html.
"""
import base64
import io
import os

from fontTools import subset
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = "/usr/share/fonts/truetype/liberation2"
TEXT = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:!?'-()"
        "\u00e9\u00fc")


def make(source, family, flavor, keep=None):
    font = TTFont(os.path.join(FONTS, source))
    options = subset.Options()
    options.layout_features = ["kern", "liga"]
    options.name_IDs = ["*"]
    sub = subset.Subsetter(options)
    sub.populate(text=TEXT)
    sub.subset(font)
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):
            record.string = family
        elif record.nameID == 6:
            record.string = family.replace(" ", "")
    font.flavor = flavor
    font.recalcTimestamp = False  # the same bytes on every run
    out = io.BytesIO()
    font.save(out)
    if keep:  # also as a file, for the test that loads it over HTTP
        with open(os.path.join(HERE, keep), "wb") as f:
            f.write(out.getvalue())
    return base64.b64encode(out.getvalue()).decode()


def main():
    serif = make("LiberationSerif-Regular.ttf", "Qv Web Serif", "woff2", "webfont-serif.woff2")
    mono = make("LiberationMono-Regular.ttf", "Qv Web Mono", "woff")
    # Two files of one family name (as a font service splits a family by
    # script), each for part of the characters: capitals and signs from
    # the serif, small letters from the mono.
    split_serif = make("LiberationSerif-Regular.ttf", "Qv Split", "woff2")
    split_mono = make("LiberationMono-Regular.ttf", "Qv Split", "woff2")
    page = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
@font-face { font-family: "Page Serif"; src: url(data:font/woff2;base64,%s) format("woff2"); }
@font-face { font-family: "Page Mono"; src: url(missing.woff2) format("woff2"), url(data:font/woff;base64,%s) format("woff"); }
@font-face { font-family: "Page Split"; src: url(data:font/woff2;base64,%s) format("woff2"); unicode-range: U+0000-005F; }
@font-face { font-family: "Page Split"; src: url(data:font/woff2;base64,%s) format("woff2"); unicode-range: U+0060-00FF; }
body { margin: 8px; font: 16px sans-serif; }
span { white-space: nowrap; }
.serif { font-family: "Page Serif", sans-serif; }
.mono { font-family: "Page Mono", sans-serif; }
.big { font-size: 28px; }
.split { font-family: "Page Split", sans-serif; }
</style></head><body>
<!-- WOFF 2 (brotli, transformed glyf/loca) and WOFF 1 fonts: text widths and line heights against the browser's -->
<div id="d1" class="serif"><span id="s1">The quick brown fox jumps over the lazy dog.</span></div>
<div id="d2" class="serif big"><span id="s2">Sphinx of black quartz, judge my vow!</span></div>
<div id="d3" class="mono"><span id="s3">monospace 0123456789</span></div>
<div id="d4"><span id="s4">The quick brown fox jumps over the lazy dog.</span></div>
<div id="d6" class="split"><span id="s6">ABC abc XYZ xyz 0123, WWW mmm!</span></div>
<div id="d7" class="split"><span id="s7">WWWWWWWWWW</span> <span id="s8">iiiiiiiiii</span> <span id="s9">\u00e9t\u00e9 (\u00fc)</span></div>
<div id="d5" class="serif" style="width: 200px">Pack my box with five dozen liquor jugs; the words wrap in the web font.</div>
</body></html>
""" % (serif, mono, split_serif, split_mono)
    with open(os.path.join(HERE, "corpus", "webfont.html"), "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
