// The user-agent style sheet: HTML's default rendering (HTML §15).
#include "style/StyleEngine.h"

namespace wke {

// The returned pointer is to a string literal, so it stays valid for the whole run and nobody
// frees it. All declarations sit in one raw string that ends at the closing CSS marker, so notes
// inside must be CSS comments, as a // line would become part of the sheet. Rules of equal
// specificity are decided by their order: textarea and button must stay below the shared form
// control rule, or its Arial font and start alignment would replace their monospace and centring.
// More specific selectors win wherever they stand, as [hidden] does over div and
// input[type=hidden] over input.
const char* userAgentStyleSheet() {
    // Heading margins are in em of the heading's own font size: under a 16px parent, h1 gets 32px
    // text and margins of 0.67 * 32 = 21.44px. Cells inherit vertical-align from the row and the
    // row from its group, which is how middle reaches td. Form controls set font, colour, spacing,
    // indent and alignment because these inherit, and a button inside bold or indented text would
    // otherwise take them over. The two-level list selectors remove the outer margins of nested
    // lists, beating the 1em of the single ul and ol rules. a:link leaves anchors without an href
    // looking like plain text.
    return R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, article, aside, footer, header, hgroup, main, nav, section,
figure, figcaption, details, summary, legend, dialog, optgroup, address { display: block }
head, script, style, link, meta, title, template, base, datalist, param, noscript, [hidden], area, map { display: none }
li { display: list-item }
table { display: table; border-collapse: separate; border-spacing: 2px; box-sizing: border-box; text-indent: 0 }
caption { display: table-caption; text-align: center }
colgroup { display: table-column-group }
col { display: table-column }
thead { display: table-header-group; vertical-align: middle }
tbody { display: table-row-group; vertical-align: middle }
tfoot { display: table-footer-group; vertical-align: middle }
tr { display: table-row; vertical-align: inherit }
td, th { display: table-cell; vertical-align: inherit; padding: 1px }
th { font-weight: bold; text-align: center }
body { margin: 8px }
p, dl { margin: 1em 0 }
blockquote, figure { margin: 1em 40px }
dd { margin-left: 40px }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold }
h4 { margin: 1.33em 0; font-weight: bold }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold }
ul, menu, dir { list-style-type: disc; margin: 1em 0; padding-left: 40px }
ol { list-style-type: decimal; margin: 1em 0; padding-left: 40px }
ul ul, ol ul, menu ul, ul menu { list-style-type: circle }
ul ul, ul ol, ol ul, ol ol, ul menu, menu ul { margin-top: 0; margin-bottom: 0 }
hr { border-style: inset; border-width: 1px; margin: 0.5em auto; color: gray; overflow: hidden }
pre, xmp, listing, plaintext { white-space: pre; margin: 1em 0 }
pre, code, kbd, samp, tt, xmp { font-family: monospace; font-size: 13px }
b, strong { font-weight: bold }
i, em, cite, var, dfn, address { font-style: italic }
small { font-size: smaller }
big { font-size: larger }
sub { vertical-align: sub; font-size: smaller }
sup { vertical-align: super; font-size: smaller }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
a:link { color: #0000ee; text-decoration: underline; cursor: pointer }
center { text-align: center }
nobr { white-space: nowrap }
img { display: inline }
input, textarea, select, button { display: inline-block; margin: 0; font: 13.3333px Arial; color: black;
  letter-spacing: normal; word-spacing: normal; text-transform: none; text-indent: 0; text-align: start }
input { padding: 1px 2px; border: 2px inset #767676; background-color: white; cursor: text }
input[type=hidden] { display: none }
input[type=checkbox], input[type=radio] { margin: 3px 3px 3px 4px; padding: 0; border: none; cursor: default; box-sizing: border-box }
input[type=button], input[type=submit], input[type=reset], button { padding: 1px 6px; border: 2px outset #767676;
  background-color: #efefef; text-align: center; cursor: default; box-sizing: border-box }
textarea { padding: 2px; border: 1px solid #767676; white-space: pre-wrap; font-family: monospace; background-color: white }
select { border: 1px solid #767676; padding: 1px 0; background-color: white; cursor: default; box-sizing: border-box }
iframe { border: 2px inset #767676 }
fieldset { margin: 0 2px; padding: 0.35em 0.75em 0.625em; border: 2px groove #c0c0c0 }
)CSS";
}

}  // namespace wke
