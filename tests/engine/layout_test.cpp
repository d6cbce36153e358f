// Style and layout through the engine's interface: the cascade as
// getComputedStyle reports it, geometry for script, lazy updates, hostile
// style sheets, and the corpus of pages compared with the rects a reference
// browser gave (layout/references.json, made by layout/make_references.sh).
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace enginetest;

namespace {

// The initialiser of this constant starts the engine while the program's globals are set up,
// before GoogleTest runs a case, so the fixture below can create views straight away. The value
// itself is just a place to hang the call on.
const bool g_started = [] {
    startEngine({});
    return true;
}();

// A file of the layout corpus, read from the source tree (through Wine's
// drive for the root when the path is a POSIX one).
std::string readFile(std::string path) {
    // "/src/a.css" becomes "Z:/src/a.css", while a path that already has a drive letter, a
    // relative path or an empty one is left as it is.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    // Binary mode keeps the bytes exact, which the WOFF 2 file needs, since text mode on Windows
    // translates line ends. A file that cannot be opened gives an empty string and no error, so
    // callers that depend on the contents check for emptiness or size themselves.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string corpusFile(const std::string& name) { return readFile(std::string(QV_LAYOUT_DIR) + "/" + name); }

// Gives each case a fresh view of 800 x 600, so scroll offsets, script globals and style sheets do
// not leak from one case to the next. Within a case the view is kept across calls of load, and a
// new page replaces the old one.
class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        // The expected numbers below are worked out from this size: media queries see 800 px of
        // width, a body with the default 8 px margins is 784 px wide, and the furthest scroll
        // offset is the page's height less 600.
        wkeResize(view, 800, 600);
    }
    void TearDown() override {
        wkeDestroyWebView(view);
        // Lets messages run for 20 ms after the view is gone and before the next case makes its
        // own.
        pumpFor(20);
    }
    // E(id) stands for document.getElementById(id) in the cases.
    void load(const std::string& html) {
        // The helper script goes after the page's markup, so E exists for the scripts a case runs
        // once the page has loaded, but not for scripts inside the page while it is being parsed.
        // Pages loaded by URL do not pass through here and have to spell out
        // document.getElementById.
        TestFiles::put("page.html",
                       html + "<script>function E(id) { return document.getElementById(id); }</script>");
        ASSERT_TRUE(loadAndWait(view, "page.html"));
    }
    wkeWebView view = nullptr;
};

// Loads one page with many small rules and reads the results through getComputedStyle, so a wrong
// value points to one feature of the parser, the cascade or value resolution.
TEST_F(Layout, CascadeGivesTheComputedValues) {
    // The root's 10px font size is what em and rem resolve against: 1em of margin is 10px and 2rem
    // of padding is 20px. The element #calc has an inline width that beats its calc() rule, and
    // its 12pt font is 16px. At 800 px of width the min-width query matches and the max-width and
    // print ones do not, which leaves #m at 2px.
    load(R"(<!DOCTYPE html><html><head><style>
        html { font-size: 10px; }
        p { color: red; margin: 1em 0 }
        .c { color: green }
        #i { color: blue }
        p.c { color: rgb(1, 2, 3) !important }
        div > span { font-weight: bold }
        li:nth-child(2n+1) { width: 10px }
        li:first-child { height: 3px }
        li:not(.x) { left: 1px }
        a:hover { color: red }
        @media (max-width: 500px) { #m { width: 1px } }
        @media screen and (min-width: 600px) { #m { width: 2px } }
        @media print { #m { width: 3px } }
        #calc { width: calc(50% - 2em); padding-left: 2rem; font-size: 12pt; }
        #inh { border: inherit; color: inherit; }
        #ini { color: initial; }
        #pseudo::before { content: "x" attr(data-n); color: blue }
        @font-face { font-family: X; src: url(x.woff) }
        #unknown { frobnicate: 3; width: 7px; height: ; }
        #short { margin: 1px 2px 3px; border: 2px dashed #abc; background: url(a.png) no-repeat #123456; font: italic bold 20px/30px serif; }
        #hsl { color: hsl(120, 100%, 25%); background-color: rgba(0, 0, 255, 0.5); border-top-color: #1234; }
        #radii { border-radius: 1px 2px 3px / 4px 5px; user-select: none; }
        #radii2 { border-radius: 50%; border-top-left-radius: 6px 7px; border-bottom-left-radius: calc(1px + 2px) 9px; }
        #radii3 { border-radius: 1px / 2px / 3px; -webkit-user-select: none; }
        #shadow { box-shadow: 1px 2px 3px red, inset 0 0 0 4px; text-shadow: 1px 1px #00f, 2px 2px; color: rgb(9, 9, 9);
                  outline: 2px auto; }
        #shadow span { color: rgb(7, 7, 7); }
    </style></head><body>
      <p id="p1" class="c">a</p><p id="p2" class="c" style="color: yellow">b</p><p id="i" class="d">c</p>
      <div id="box" style="border: 3px solid red; color: purple"><span id="s">s</span><p id="inh">i</p><p id="ini">n</p></div>
      <ul><li id="l1">1</li><li id="l2" class="x">2</li><li id="l3">3</li></ul>
      <div id="m"></div><div id="calc" style="width: 600px"></div><div id="calc2" class="calc"></div>
      <div id="pseudo" data-n="7"></div><div id="unknown"></div><div id="short"></div><div id="hsl"></div>
      <div id="radii"><span id="in-radii">r</span></div><div id="radii2"></div><div id="radii3"></div>
      <div id="shadow"><span id="in-shadow">s</span></div>
    </body></html>)");
    struct Case {
        const char* script;
        const char* expected;
    };
    // Worked values: #l2 is an even item, so its width is automatic, 800 - 2 * 8 - 40 of list
    // padding = 744, and its class x keeps it out of the :not(.x) rule. Four-digit #1234 expands
    // to #11223344, whose alpha is 68 / 255 = 0.267. The radii "1px 2px 3px / 4px 5px" fill
    // missing corners from the opposite one, separately for each axis, so the bottom left is 2px
    // 5px.
    const Case cases[] = {
        {"getComputedStyle(E('p1')).color", "rgb(1, 2, 3)"},   // !important beats the id
        {"getComputedStyle(E('p2')).color", "rgb(1, 2, 3)"},   // ... and the style attribute
        {"getComputedStyle(E('i')).color", "rgb(0, 0, 255)"},  // id beats class and type
        {"getComputedStyle(E('p1')).marginTop", "10px"},       // em of the root's 10px
        {"getComputedStyle(E('s')).fontWeight", "700"},
        {"getComputedStyle(document.querySelector('#box p + p')).color", "rgb(0, 0, 0)"},  // color: initial
        {"getComputedStyle(E('inh')).borderTopWidth + ' ' + getComputedStyle(E('inh')).color",
         "3px rgb(128, 0, 128)"},
        {"getComputedStyle(E('ini')).color", "rgb(0, 0, 0)"},
        {"[E('l1'), E('l2'), E('l3')].map(function(e) { var s = getComputedStyle(e); return s.width + '/' + "
         "s.height + '/' + s.left; }).join(' ')",
         "10px/3px/1px 744px/11px/auto 10px/11px/1px"},
        {"getComputedStyle(E('m')).width", "2px"},
        {"getComputedStyle(E('calc')).width + ' ' + getComputedStyle(E('calc')).paddingLeft + ' ' + "
         "getComputedStyle(E('calc')).fontSize",
         "600px 20px 16px"},
        {"getComputedStyle(E('pseudo'), '::before').content + ' ' + getComputedStyle(E('pseudo'), "
         "'::before').color",
         "\"x7\" rgb(0, 0, 255)"},
        {"getComputedStyle(E('unknown')).width + ' ' + getComputedStyle(E('unknown')).height", "7px 0px"},
        {"var s = getComputedStyle(E('short')); [s.marginTop, s.marginRight, s.marginBottom, s.marginLeft, "
         "s.borderLeftStyle,"
         " s.borderLeftColor, s.backgroundColor, s.backgroundRepeat, s.fontStyle, s.fontWeight, s.fontSize, "
         "s.lineHeight].join()",
         "1px,2px,3px,2px,dashed,rgb(170, 187, 204),rgb(18, 52, 86),no-repeat,italic,700,20px,30px"},
        {"var s = getComputedStyle(E('hsl')); [s.color, s.backgroundColor, s.borderTopColor].join(' ')",
         "rgb(0, 128, 0) rgba(0, 0, 255, 0.5) rgba(17, 34, 51, 0.267)"},
        {"getComputedStyle(document.createElement('div')).display", "block"},
        // Elliptical corners: "h / v" per corner, and longhand pairs.
        {"var s = getComputedStyle(E('radii')); [s.borderTopLeftRadius, s.borderTopRightRadius, "
         "s.borderBottomRightRadius, s.borderBottomLeftRadius].join()",
         "1px 4px,2px 5px,3px 4px,2px 5px"},
        {"var s = getComputedStyle(E('radii2')); [s.borderTopLeftRadius, s.borderTopRightRadius, "
         "s.borderBottomLeftRadius].join()",
         "6px 7px,50%,3px 9px"},
        {"getComputedStyle(E('radii3')).borderTopLeftRadius", "0px"},  // two slashes: invalid
        {"[getComputedStyle(E('radii')).userSelect, getComputedStyle(E('in-radii')).userSelect, "
         "getComputedStyle(E('radii3')).userSelect, getComputedStyle(E('hsl')).userSelect].join()",
         "none,none,none,auto"},
        {"getComputedStyle(document.head).display + ' ' + getComputedStyle(E('s')).display", "none inline"},
        // Shadows as computed values: colours resolved (currentColor is the
        // element's own, also where the shadow is inherited), every length.
        {"var s = getComputedStyle(E('shadow')); [s.boxShadow, s.textShadow, s.outlineStyle, "
         "s.outlineWidth].join('|')",
         "rgb(255, 0, 0) 1px 2px 3px 0px, rgb(9, 9, 9) 0px 0px 0px 4px inset|"
         "rgb(0, 0, 255) 1px 1px 0px, rgb(9, 9, 9) 2px 2px 0px|auto|2px"},
        {"getComputedStyle(E('in-shadow')).textShadow + '|' + getComputedStyle(E('in-shadow')).boxShadow",
         "rgb(0, 0, 255) 1px 1px 0px, rgb(7, 7, 7) 2px 2px 0px|none"},
        // The declaration lists every longhand, and each one has a value.
        {"var s = getComputedStyle(E('s')), empty = []; for (var i = 0; i < s.length; i++) "
         "if (!s.getPropertyValue(s[i])) empty.push(s[i]); "
         "[s.length > 100, s[0], s.item(1), s.item(s.length), empty.join()].join('|')",
         "true|align-content|align-items||"},
    };
    // The scripts share the page's global scope, so names are declared with var, which may be
    // repeated from case to case. A mismatch does not stop the loop, and the trace shows which
    // script gave it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

// Checks the box metrics script can read, then scrolling and its limits, then hit testing by
// point. Later cases rely on the scroll offsets that earlier ones leave behind.
TEST_F(Layout, GeometryForScript) {
    // The outer box starts at 10,10 because its top margin collapses through the body. Its width
    // is 300 + 2 * 5 + 2 * 2 = 314, and its height is 32 for the inner box, 18 for the line of
    // text and 14 for padding and borders, together 64. With its 10 px bottom margin, the scroller
    // starts at 84.
    load(R"(<!DOCTYPE html><html><head><style>
        body { margin: 0; font: 16px Arial, sans-serif; }
        #outer { position: relative; margin: 10px; padding: 5px; border: 2px solid; width: 300px; }
        #inner { margin-left: 20px; height: 30px; border: 1px solid; }
        #scroller { overflow: auto; width: 100px; height: 50px; }
        #tall { height: 200px; }
        #hidden { display: none; }
        #page { height: 2000px; }
    </style></head><body>
      <div id="outer"><div id="inner"></div><span id="sp">text</span></div>
      <div id="scroller"><div id="tall"></div></div><div id="hidden"></div><div id="page"></div>
    </body></html>)");
    struct Case {
        const char* script;
        const char* expected;
    };
    // Offsets count from the padding edge of the offset parent: 5 of padding and 20 of margin give
    // offsetLeft 25. The scroller clamps at 200 - 50 = 150, and at 30 its content's top is 84 - 30
    // = 54. The null offsetParent of the hidden box joins as an empty string, hence "0,,0". The
    // page is scrolled back to 0 before the points are tested, since elementFromPoint takes
    // viewport coordinates.
    const Case cases[] = {
        {"var r = E('outer').getBoundingClientRect(); [r.left, r.top, r.width, r.height].join()",
         "10,10,314,64"},
        {"[E('inner').offsetLeft, E('inner').offsetTop, E('inner').offsetWidth, E('inner').offsetHeight, "
         "E('inner').offsetParent.id].join()",
         "25,5,280,32,outer"},
        {"[E('inner').clientLeft, E('inner').clientTop, E('inner').clientWidth, "
         "E('inner').clientHeight].join()",
         "1,1,278,30"},
        {"[E('outer').offsetParent === document.body, String(document.body.offsetParent)].join()",
         "true,null"},
        {"[E('scroller').scrollHeight, E('scroller').clientHeight].join()", "200,50"},
        {"E('scroller').scrollTop = 30; E('scroller').scrollTop + ' ' + "
         "E('tall').getBoundingClientRect().top",
         "30 54"},
        {"E('scroller').scrollTop = 1000; E('scroller').scrollTop", "150"},
        {"[E('hidden').offsetWidth, E('hidden').offsetParent, E('hidden').getClientRects().length].join()",
         "0,,0"},
        {"[innerWidth, innerHeight, document.documentElement.clientWidth].join()", "800,600,800"},
        {"scrollTo(0, 100); [pageYOffset, E('outer').getBoundingClientRect().top, "
         "document.body.scrollTop].join()",
         "100,-90,100"},
        {"scrollTo(0, 1e9); pageYOffset", "1534"},  // 84 + 50 + 2000 - 600
        {"scrollTo(0, 0); document.elementFromPoint(40, 20).id", "inner"},
        {"document.elementFromPoint(20, 55).id", "sp"},
        {"String(document.elementFromPoint(900, 10))", "null"},
        {"E('sp').getClientRects().length + ' ' + (E('sp').offsetHeight > 10)", "1 true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

// elementFromPoint answers from the paint order: z-index, positioned over
// floats over blocks, pointer-events, visibility, scroll offsets, clipping
// and fixed boxes (the answers a browser gives for this page).
TEST_F(Layout, HitTestingFollowsPaintOrder) {
    // The static #flow has a 200 px top margin that collapses through the body, so the body's own
    // box begins at y = 200. That is why a miss at (460, 10) reports HTML, while one at (90, 250)
    // reports BODY, although #neg lies there beneath it. The float is pulled up by 80 px and
    // covers y from 120 to 150, above the block that contains it. The absolute boxes are placed
    // from the page's origin, unaffected by that margin.
    load(R"(<!DOCTYPE html><html><head><style>
        body { margin: 0; height: 3000px }
        div { position: absolute; width: 100px; height: 100px; }
        #low { left: 0; top: 0; z-index: 1 } #high { left: 50px; top: 50px; z-index: 2 }
        #neg { left: 0; top: 200px; z-index: -1 } #flow { position: static; margin-top: 200px; width: 80px; height: 80px }
        #ghost { left: 300px; top: 0; pointer-events: none } #under { left: 300px; top: 0; z-index: -1 }
        #hidden { left: 450px; top: 0; visibility: hidden }
        #scroller { left: 0; top: 400px; overflow: hidden; height: 50px; width: 200px }
        #scroller p { margin: 0; height: 40px; position: static }
        #fixed { position: fixed; left: 600px; top: 0; width: 50px; height: 50px }
        #fl { position: static; float: left; width: 30px; height: 30px; margin-top: -80px }
    </style></head><body>
      <div id="low"></div><div id="high"></div><div id="neg"></div><div id="flow"><div id="fl"></div></div>
      <div id="under"></div><div id="ghost"></div><div id="hidden"></div>
      <div id="scroller"><p id="p1">1</p><p id="p2">2</p><p id="p3">3</p></div><div id="fixed"></div>
    </body></html>)");
    struct Case {
        const char* script;
        const char* expected;
    };
    // The order matters, as scroll offsets persist. The scroller shows y from 400 to 450 and its
    // paragraphs are 40 px high, so (10, 445) falls in the second one, at 440 to 480, and after
    // scrolling by 40 in the third. The last two cases run with the page scrolled by 100: the
    // fixed box stays at its viewport position, while the others move up.
    const Case cases[] = {
        {"document.elementFromPoint(10, 10).id", "low"},
        {"document.elementFromPoint(60, 60).id", "high"},        // z-index 2 over 1
        {"document.elementFromPoint(10, 250).id", "flow"},       // the block over z-index -1
        {"document.elementFromPoint(90, 250).tagName", "BODY"},  // ... and the body too
        {"document.elementFromPoint(10, 125).id", "fl"},         // a float over the body
        {"document.elementFromPoint(310, 10).id", "under"},      // pointer-events: none lets it through
        {"document.elementFromPoint(460, 10).tagName", "HTML"},  // hidden boxes are not hit
        {"document.elementFromPoint(10, 445).id", "p2"},
        {"document.getElementById('scroller').scrollTop = 40; document.elementFromPoint(10, 445).id", "p3"},
        {"document.elementFromPoint(10, 455).tagName", "BODY"},  // clipped away
        {"scrollTo(0, 100); document.elementFromPoint(610, 10).id", "fixed"},
        {"document.elementFromPoint(60, 10).id", "high"},  // (60, 110) in the page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

// Sticky boxes, and fixed boxes a transformed box holds, after scrolling:
// hit testing and painting put them where the geometry says (the answers
// Chromium gives for this page).
TEST_F(Layout, StickyAndContainedFixedBoxesFollowScrolling) {
    // In page coordinates the section covers 0 to 300, the transformed holder 400 to 500 and the
    // scroller 500 to 600. The transform makes the holder the containing block of #fx, whose top:
    // 0 therefore means y = 400 in the page and not the top of the viewport.
    load(R"(<!DOCTYPE html><html><head><style>
        body { margin: 0; height: 3000px }
        #sec { height: 300px }
        #bar { position: sticky; top: 0; height: 40px; background: rgb(255, 0, 0) }
        #hold { transform: translateX(0); margin-top: 100px; width: 200px; height: 100px }
        #fx { position: fixed; top: 0; left: 0; width: 50px; height: 50px; background: rgb(0, 0, 255) }
        #sc { overflow: auto; height: 100px; width: 200px } #sc p { margin: 0; height: 40px }
        #sch { position: sticky; top: 0; height: 20px; background: rgb(0, 255, 0) }
    </style></head><body><div id="sec"><div id="bar"></div></div><div id="hold"><div id="fx"></div></div>
      <div id="sc"><div id="sch"></div><p id="q1"></p><p id="q2"></p><p id="q3"></p><p id="q4"></p></div>
    </body></html>)");
    std::vector<uint32_t> pixels(800 * 600);
    // Repaints the whole view on each call, so a pixel reflects the scroll state at that moment.
    // The pitch passed to wkePaint is in bytes, 800 * 4, while the buffer is indexed in pixels.
    // The mask drops the alpha byte and leaves 0xRRGGBB.
    auto pixel = [&](int x, int y) {
        wkePaint(view, pixels.data(), 800 * 4);
        return pixels[size_t(y) * 800 + size_t(x)] & 0xFFFFFF;
    };
    // The first reading is taken before scrolling, with the bar at its natural place, as a
    // baseline for the stuck position checked later.
    EXPECT_EQ(pixel(10, 10), 0xFF0000u);
    struct Case {
        const char* script;
        const char* expected;
    };
    // At offset 280 the section ends at viewport y = 20, so the 40 px bar can go no lower than 20
    // - 40 = -20. At offset 450 the scroller's top is at 50. Its header sticks there, covering 50
    // to 70, while the first paragraph moves to 50 + 20 - 60 = 10. The point y = 75 is 75 - 50 +
    // 60 = 85 in the scroller's content, inside the second paragraph at 60 to 100.
    const Case cases[] = {
        {"scrollTo(0, 100); document.elementFromPoint(10, 10).id", "bar"},
        {"E('bar').getBoundingClientRect().top", "0"},
        {"document.elementFromPoint(10, 310).id", "fx"},  // scrolls with its transformed holder
        {"E('fx').getBoundingClientRect().top", "300"},
        {"scrollTo(0, 280); E('bar').getBoundingClientRect().top", "-20"},  // held by its section
        {"document.elementFromPoint(10, 30).tagName", "BODY"},
        {"E('sc').scrollTop = 60; scrollTo(0, 450); document.elementFromPoint(10, 55).id", "sch"},
        {"document.elementFromPoint(10, 75).id", "q2"},
        {"E('sch').getBoundingClientRect().top + ',' + E('q1').getBoundingClientRect().top", "50,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
    // Painted where it is now (the page's scroll repaints it).
    EXPECT_EQ(pixel(10, 55), 0x00FF00u);
    // Going back to offset 100 checks painting against the same positions as hit testing: the bar
    // is stuck at 0 to 40, the contained box is at 300 to 350, and y = 45, just below the bar,
    // shows the white page.
    runText(view, "scrollTo(0, 100)");
    EXPECT_EQ(pixel(10, 10), 0xFF0000u);
    EXPECT_EQ(pixel(10, 310), 0x0000FFu);
    EXPECT_EQ(pixel(10, 45), 0xFFFFFFu);
}

// Uses the view's layout counter to show that changes from script are gathered up and that a
// geometry query is what brings layout up to date. The table after that checks that different
// kinds of change reach the next query.
TEST_F(Layout, UpdatesAreLazyAndFollowChanges) {
    load(R"(<!DOCTYPE html><html><body style="margin: 0"><div id="a" style="width: 100px">x</div>
        <div id="b" class="k"></div><style id="st">.k { width: 40px; height: 5px }</style></body></html>)");
    // This query settles the layout of the freshly loaded page. Without it the counter read next
    // could still rise because of the load, and the comparisons below would mean nothing.
    EXPECT_EQ(runText(view, "E('b').offsetWidth"), "40");
    unsigned before = wkeDebugLayoutCount(view);
    // Many changes, no query: no layout yet.
    runText(view, "for (var i = 0; i < 100; i++) E('a').style.width = (100 + i) + 'px';");
    EXPECT_EQ(wkeDebugLayoutCount(view), before);
    // No layout has run, yet the view must report that it needs painting, or a host that polls
    // this flag would not know to repaint after the script's changes.
    EXPECT_TRUE(wkeIsDirty(view));
    // The loop's last pass sets 100 + 99 = 199, and one layout covers all hundred changes.
    EXPECT_EQ(runText(view, "E('a').offsetWidth"), "199");
    EXPECT_EQ(wkeDebugLayoutCount(view), before + 1);
    EXPECT_EQ(runText(view, "E('a').offsetWidth + E('b').offsetWidth"),
              "239");  // nothing changed: no new layout
    EXPECT_EQ(wkeDebugLayoutCount(view), before + 1);
    struct Case {
        const char* change;
        const char* query;
        const char* expected;
    };
    // Each row builds on the state left by the rows before it. The inline 9px beats the sheet's
    // 7px and survives removal and reinsertion of the element, which the global bb keeps reachable
    // while it is out of the document. Detached, it has no box and measures 0.
    const Case cases[] = {
        {"E('b').className = ''", "E('b').offsetHeight", "0"},
        {"E('b').className = 'k'", "E('b').offsetHeight", "5"},
        {"E('st').textContent = '.k { width: 7px }'", "E('b').offsetWidth", "7"},
        {"E('b').setAttribute('style', 'width: 9px')", "E('b').offsetWidth", "9"},
        {"E('a').firstChild.data = 'a much longer text that wraps in the box'", "E('a').offsetHeight > 20",
         "true"},
        {"window.bb = E('b'); bb.parentNode.removeChild(bb)", "bb.offsetWidth", "0"},
        {"document.body.appendChild(bb)", "bb.offsetWidth", "9"},
        {"var l = document.createElement('style'); l.textContent = '#a { display: none }'; "
         "document.head.appendChild(l)",
         "E('a').offsetWidth", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The change and the query run as two separate scripts, so the change has to be remembered
        // as pending between them.
        runText(view, c.change);
        EXPECT_EQ(runText(view, c.query), c.expected);
    }
}

// :hover and :focus restyle what they match; pages without such rules are
// not restyled (nor laid out again) by pointer moves.
TEST_F(Layout, UserActionStatesRestyleWhatTheyTouch) {
    // The rule "#a:hover span" makes the hovered state of one element alter the style of a
    // descendant, so restyling the hovered element alone would leave the span's colour stale. The
    // body has no margin, which puts #a at y = 0 to 20 and #b at 20 to 40.
    load(
        "<!DOCTYPE html><style>body { margin: 0 } div { height: 20px } #a:hover { width: 50px }"
        " #a:hover span { color: red } input:focus { width: 70px }</style>"
        "<div id=a><span id=s>x</span></div><div id=b></div><input id=f>");
    EXPECT_EQ(runText(view, "E('a').offsetWidth"), "800");
    wkeMouseEvent(view, WM_MOUSEMOVE, 5, 5, 0);
    EXPECT_EQ(runText(view, "E('a').offsetWidth + ' ' + getComputedStyle(E('s')).color"),
              "50 rgb(255, 0, 0)");
    // Moving to y = 25 enters #b, so #a has to lose both effects: its width returns to 800 and the
    // span's colour to black.
    wkeMouseEvent(view, WM_MOUSEMOVE, 5, 25, 0);
    EXPECT_EQ(runText(view, "E('a').offsetWidth + ' ' + getComputedStyle(E('s')).color"), "800 rgb(0, 0, 0)");
    runText(view, "E('f').focus()");
    EXPECT_EQ(runText(view, "getComputedStyle(E('f')).width"), "70px");
    runText(view, "E('f').blur()");
    // After blur the width goes back to the input's default. The case only requires that it is not
    // 70px, so it does not depend on the size of a text field.
    EXPECT_NE(runText(view, "getComputedStyle(E('f')).width"), "70px");

    // This page has no rules for user action states. Its body keeps the default 8 px margin, so #b
    // starts at 8 + 20 = 28.
    load("<!DOCTYPE html><style>div { height: 20px }</style><div id=a></div><div id=b></div>");
    EXPECT_EQ(runText(view, "E('b').offsetTop"), "28");
    // Read after the query above, so the load's own layout is already counted.
    unsigned before = wkeDebugLayoutCount(view);
    // Twelve moves, from y = 0 to 55, cross the margin, both divs and the space below them, so the
    // hovered element changes several times without a layout being due.
    for (int y = 0; y < 60; y += 5)
        wkeMouseEvent(view, WM_MOUSEMOVE, 10, y, 0);
    EXPECT_EQ(runText(view, "E('b').offsetTop"), "28");
    EXPECT_EQ(wkeDebugLayoutCount(view), before);
}

// Images take their size from the file's header, width/height attributes
// and CSS, keeping their ratio.
TEST_F(Layout, ImagesSizeFromTheirHeader) {
    // A PNG's signature and header chunk: 40 x 30 pixels.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x28\0\0\0\x1e\x08\x06\0\0\0", 29);
    // The 29 bytes are 8 of signature, 4 of length, 4 of chunk type and 13 of header data. The
    // length is given explicitly because the data contains zero bytes, at which a plain C string
    // would end. There is no pixel data, so the size has to come from the header alone.
    TestFiles::put("img/a.png", png);
    // With the ratio 40:30, a width of 80 gives a height of 60 and a height of 15 gives a width of
    // 20. The missing file has no header to read, so its box comes from the two attributes.
    load(
        "<!DOCTYPE html><img id=i1 src='img/a.png'><img id=i2 src='img/a.png' width=80>"
        "<img id=i3 src='img/a.png' style='height: 15px'><img id=i4 src='missing.png' width=10 height=12>");
    EXPECT_EQ(runText(view,
                      "['i1', 'i2', 'i3', 'i4'].map(function(id) { return E(id).offsetWidth + 'x' + "
                      "E(id).offsetHeight; }).join()"),
              "40x30,80x60,20x15,10x12");
}

// Linked sheets (files and http) and their @imports apply, and a network
// page's load event comes after its style sheets.
// @font-face over HTTP: text lays out in the fallback face at first and in
// the web font once it has arrived (WOFF 2 from fontTools: make_webfont.py).
TEST_F(Layout, WebFontsFromTheNetworkLayOutAgainWhenTheyArrive) {
    std::string woff2 = corpusFile("webfont-serif.woff2");
    // A missing font file reads as an empty string. Stopping here reports that at once, where
    // otherwise the wait below would run out and look like a layout failure.
    ASSERT_GT(woff2.size(), 1000u);
    HttpServer server;
    server.put("/f.woff2", woff2, "font/woff2");
    const std::string text = "<span id=s>The quick brown fox jumps over the lazy dog.</span>";
    // The same sentence appears twice, in the web font and in the fallback. The first nine
    // characters of the text are "<span id=", so replacing the character at index 9 turns id s
    // into id t and leaves the rest identical.
    server.put("/page.html",
               "<!DOCTYPE html><style>@font-face { font-family: Net; src: url(f.woff2) format('woff2') }"
               "body { font: 16px sans-serif } .n { font-family: Net, sans-serif }</style>"
               "<div class=n>" +
                   text + "</div><div>" + text.substr(0, 9) + "t" + text.substr(10) + "</div>");
    ASSERT_TRUE(loadUrlAndWait(view, server.url("/page.html")));
    // The reference browser's widths (corpus webfont.html): 296.4 in the
    // web font, 321.0 in the fallback.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return runText(view,
                           "String(Math.round(document.getElementById('s')"
                           ".getBoundingClientRect().width))") == "296";
        },
        5000))
        << runText(view, "document.getElementById('s').getBoundingClientRect().width");
    // The second line does not use the web font, so its width must stay at the fallback's after
    // the font has arrived.
    EXPECT_EQ(runText(view, "String(Math.round(document.getElementById('t').getBoundingClientRect().width))"),
              "321");
}

// Covers sheets from files first and then over HTTP, for links in the markup as well as links that
// script adds after the load.
TEST_F(Layout, LinkedAndImportedStyleSheets) {
    TestFiles::put("css/base.css", "@import url(more.css); #a { width: 11px }");
    // CSS accepts @import only ahead of other rules, so the one after #b is invalid and must be
    // dropped without harming the rule before it.
    TestFiles::put("css/more.css", "#b { width: 22px } @import 'ignored.css';");
    load("<!DOCTYPE html><link rel=stylesheet href='css/base.css'><div id=a></div><div id=b></div>");
    EXPECT_EQ(runText(view, "E('a').offsetWidth + ' ' + E('b').offsetWidth"), "11 22");
    runText(view,
            "var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = 'css/late.css';"
            "document.head.appendChild(l);");
    // The file is written after the link has been inserted, and the next query is still expected
    // to see it. The new sheet comes later in the document with equal specificity, so its 33px
    // replaces the 11px of base.css.
    TestFiles::put("css/late.css", "#a { width: 33px }");
    EXPECT_EQ(runText(view, "E('a').offsetWidth"), "33");

    HttpServer server;
    server.put("/s.css", "#n { width: 44px; height: 5px }", "text/css");
    // The handler records the width at the moment of the load event. Had the sheet not been
    // applied by then, the div would be as wide as the body and not 44.
    server.put("/page.html",
               "<!DOCTYPE html><link rel=stylesheet href='s.css'><div id=n></div>"
               "<script>window.onload = function() { window.atLoad = "
               "document.getElementById('n').offsetWidth; };</script>");
    ASSERT_TRUE(loadUrlAndWait(view, server.url("/page.html")));
    EXPECT_EQ(runText(view, "String(window.atLoad)"), "44");
    // Imports and links added later arrive after the load and restyle.
    server.put("/i.css", "@import 'j.css'; #m { width: 5px }", "text/css");
    server.put("/j.css", "#n { height: 9px }", "text/css");
    runText(view,
            "var m = document.createElement('div'); m.id = 'm'; document.body.appendChild(m);"
            "var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = 'i.css'; "
            "document.head.appendChild(l);");
    // The added link and its import are fetched after the load, one depending on the other, so the
    // result is polled for. Both values are read in one script, and the wait ends when both sheets
    // are in effect together.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return runText(view,
                           "document.getElementById('m').offsetWidth + ' ' + "
                           "document.getElementById('n').offsetHeight") == "5 9";
        },
        5000));
}

// Malformed and hostile style sheets are skipped where they are wrong and
// never take the engine down.
TEST_F(Layout, HostileStyleSheetsAreSurvived) {
    // Ten thousand rules that each have a child, an adjacent and a general sibling combinator plus
    // :nth-child, as a test of sheer volume and not of bad syntax.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += ".r" + std::to_string(i) + " > a + b ~ c:nth-child(2n+1) { width: " + std::to_string(i) +
                "px }\n";
    // The sheets stress different things: runs of unbalanced brackets, numbers beyond the range of
    // a double, strings and comments that are never closed, stray separators and very long tokens.
    // The deeply nested ones are there because a parser that recurses per level would use up the
    // stack.
    const std::string sheets[] = {
        std::string(20000, '{'),
        std::string(20000, '}') + "p { color: red }",
        std::string(5000, '(') + "x",
        "p { width: 1e309px; height: -1e309px; margin: 99999999999999999999999em; font-size: 1e30px }",
        "p { width: calc(" + std::string(3000, '(') + "1px" + std::string(3000, ')') + ") }",
        "@media " + std::string(10000, '(') + " { p { color: red } }",
        "@import url(" + std::string(10000, 'a') + ");",
        "p { color: \"unterminated\n }; p { content: '\\",
        "/* unterminated comment p { color: red }",
        many,
        "p{}" + std::string(10000, ';') + "q{color:red;;;:;:;:}",
        "\xff\xfe\x00\x80 p { color: \xc3\x28 }",
        [] {
            // Selectors nested 5000 levels deep, which loads the selector parser and also anything
            // that walks the result.
            std::string n;
            for (int i = 0; i < 5000; ++i)
                n += ":not(";
            return n + "p" + std::string(5000, ')') + " { color: red }";
        }(),
        [] {
            std::string n;
            // A single selector of 5001 compounds joined by descendant combinators. It is valid,
            // so it has to be parsed and matched against the paragraph.
            for (int i = 0; i < 5000; ++i)
                n += "div ";
            return n + "p { color: red }";
        }(),
    };
    for (const std::string& css : sheets) {
        // The label is cut to 40 characters, since some of the sheets run to thousands.
        SCOPED_TRACE(css.substr(0, 40));
        load("<!DOCTYPE html><style>" + css + "</style><p id=p>text</p><script>window.ok = 1</script>");
        // The flag shows that parsing got past the style element and ran the script behind it, and
        // reading offsetWidth forces style and layout with the sheet in place.
        EXPECT_EQ(runText(view, "window.ok + ' ' + (E('p').offsetWidth >= 0)"), "1 true");
        // Checks that the engine still styles new elements after the bad sheet. The two-value
        // width, the stray separators and the final "x" are dropped, and the colour between them
        // must survive; as an inline declaration it also outranks the sheet's own rules.
        EXPECT_EQ(runText(view, "var d = document.createElement('div'); d.style.cssText = " +
                                    std::string("'width: 1px 2px; color: red;;; : ; x'") +
                                    "; document.body.appendChild(d); getComputedStyle(d).color"),
                  "rgb(255, 0, 0)");
    }
}

// A tree deeper than anything the parser makes (script can build one) is
// styled and laid out without exhausting the stack.
TEST_F(Layout, DeepTreesFromScript) {
    load("<!DOCTYPE html><style>div { padding-left: 1px }</style><body></body>");
    // Each level's padding takes 1 px from the width available to the next, so after some 784
    // levels nothing is left and the content width has to stop at zero. The deepest width is
    // therefore only required not to be negative, while the body keeps 800 - 2 * 8 = 784. Both
    // geometry and computed style are read, so both walks over the tree are exercised.
    EXPECT_EQ(
        runText(
            view,
            "var p = document.body; for (var i = 0; i < 20000; i++) { var d = document.createElement('div');"
            " p.appendChild(d); p = d; } p.textContent = 'deep';"
            "[document.body.offsetWidth, p.offsetWidth >= 0, typeof getComputedStyle(p).width].join()"),
        "784,true,string");
}

// Every element of every corpus page against the reference browser's rects,
// and the values pages compute with jQuery against the browser's.
TEST_F(Layout, CorpusMatchesTheReferenceBrowser) {
    std::string refs = corpusFile("references.json");
    std::string collect = corpusFile("collect.js");
    std::string jquery = readFile(QV_JQUERY);
    // These inputs read as empty strings when absent, so they are checked before a script is built
    // from them.
    ASSERT_FALSE(jquery.empty()) << QV_JQUERY << " is missing: run tools/setup.sh";
    ASSERT_FALSE(refs.empty());
    ASSERT_FALSE(collect.empty());
    // Wrapping the JSON in a script lets the engine parse it, so no JSON reader is needed on this
    // side.
    TestFiles::put("refs.html", "<script>window.REF = " + refs + ";</script>");
    ASSERT_TRUE(loadAndWait(view, "refs.html"));
    // The names are split at commas and later placed between single quotes in scripts, so a corpus
    // page's name may contain neither.
    std::string pages = runText(view, "Object.keys(REF).join(',')");
    int total = 0, within = 0;
    std::stringstream names(pages);
    std::string page;
    while (std::getline(names, page, ',')) {
        SCOPED_TRACE(page);
        // The page's entry is turned back into JSON text, which can be pasted as an object literal
        // into a script that runs in another view.
        std::string ref = runText(view, "JSON.stringify(REF['" + page + "'])");
        std::string vw = runText(view, "REF['" + page + "'].viewport[0]"),
                    vh = runText(view, "REF['" + page + "'].viewport[1]");
        // The view takes the viewport recorded with the reference, since widths, wrapping and
        // media queries depend on it.
        wkeWebView v = wkeCreateWebView();
        wkeResize(v, atoi(vw.c_str()), atoi(vh.c_str()));
        TestFiles::put(page, corpusFile("corpus/" + page));
        TestFiles::put("jquery.js", jquery);
        ASSERT_TRUE(loadAndWait(v, page));
        // Pages that animate say when they are done.
        EXPECT_TRUE(pumpUntil([&] { return runText(v, "window.__ready !== false") == "true"; }, 5000));
        // An element missing here gets a rect of NaN. The test is written as !(difference <= 2)
        // because that is true for NaN, so the element counts as bad, while "|| 0" keeps NaN out
        // of the largest difference. Being off by 1.5 passes and 3 fails, and the break counts an
        // element once however many of its four numbers are off. Numeric values get the same
        // tolerance, other values must be identical. The result reads count|bad|largest|details.
        std::string result = runText(
            v, "(function() { var ref = " + ref + ".rects; var mine = " + collect +
                   "; var bad = [], n = 0, worst = 0;"
                   "for (var id in ref) { n++; var a = ref[id], b = mine[id] || [NaN, NaN, NaN, NaN];"
                   "  for (var k = 0; k < 4; k++) worst = Math.max(worst, Math.abs(a[k] - b[k]) || 0);"
                   "  for (var k = 0; k < 4; k++) if (!(Math.abs(a[k] - b[k]) <= 2)) {"
                   "    bad.push(id + ' [' + b.map(Math.round) + '] want [' + a.map(Math.round) + ']'); "
                   "break; } }"
                   "var want = " +
                   ref +
                   ".values || {}, got = window.__values || {};"
                   "for (var k in want) { n++; var w = want[k], g = got[k];"
                   "  if (typeof w === 'number' ? !(Math.abs(w - g) <= 2) : w !== g) bad.push(k + ' = ' + g "
                   "+ ' want ' + w); }"
                   "return n + '|' + bad.length + '|' + worst.toFixed(2) + '|' + bad.join('; '); })()");
        // Naming a page in QV_LAYOUT_DUMP prints its layout tree. This has to come before the view
        // is destroyed.
        if (const char* dump = getenv("QV_LAYOUT_DUMP"); dump && page == dump)
            printf("%s\n", wkeDebugLayoutTree(v));
        wkeDestroyWebView(v);
        // Splitting at the first three bars leaves any further ones inside the details. If the
        // script failed and there are no bars, find gives npos and npos + 1 wraps to 0, so the
        // substr calls stay in range. The count then reads as 0 for text that does not start with
        // a number, and the check below prints that text.
        size_t a = result.find('|'), b = result.find('|', a + 1), c = result.find('|', b + 1);
        int n = atoi(result.substr(0, a).c_str()), badCount = atoi(result.substr(a + 1, b - a - 1).c_str());
        std::string worst = result.substr(b + 1, c - b - 1);
        EXPECT_GT(n, 0) << "the comparison did not run: " << result;
        total += n;
        within += n - badCount;
        printf("corpus %-16s %3d/%3d rects and values within 2 px (largest rect difference %s px)\n",
               page.c_str(), n - badCount, n, worst.c_str());
        // A mismatch is recorded without leaving the loop, so one run reports all pages and the
        // totals cover the whole corpus.
        EXPECT_EQ(badCount, 0) << result.substr(c + 1);
    }
    printf("corpus total %d/%d elements within 2 px\n", within, total);
}

}  // namespace
