// Malformed pages: a corpus generated with a fixed seed (tag soup, broken
// attributes, comments and references, stray bytes, deep nesting, scripts
// that rewrite the page while it loads) must load and lay out without taking
// the engine down; so must generated trees under random styles.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <random>

using namespace enginetest;

namespace {

// Runs before main, so the environment is registered by the time RUN_ALL_TESTS starts the engine.
const bool g_registered = [] {
    startEngine({});
    return true;
}();

// Builds broken pages from one random stream, so a seed gives the same pages on each run of a
// build. Adding, removing or reordering a draw changes what comes after it. The standard leaves
// the mapping of uniform_int_distribution open, so another library may give other pages for the
// same seed.
class PageGenerator {
public:
    explicit PageGenerator(unsigned seed) : rng_(seed) {}

    // Joins 1 to 60 independent parts. Nothing is closed between them, so an open tag, comment or
    // quote in one part changes how the parser reads the next.
    std::string page() {
        std::string out;
        int parts = pick(1, 60);
        for (int i = 0; i < parts; ++i)
            out += part(0);
        return out;
    }

private:
    // Both ends are included: pick(0, 4) has five outcomes, and pick(0, 4) == 0 holds one time in
    // five.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Taking the array by reference gets N from its type, so a list can grow without a count to
    // keep in step.
    template <size_t N>
    const char* oneOf(const char* const (&list)[N]) {
        return list[pick(0, int(N) - 1)];
    }

    // Writes 0 to 4 attributes, each a name in one of five forms: bare, unquoted, double-quoted,
    // single-quoted without an end, or with spaces around the equals sign. Names and values hold
    // quotes and spaces of their own, so even the well-formed shapes can break apart in the
    // parser.
    std::string attributes() {
        static const char* const names[] = {"id", "class", "href", "src", "style",
                                            "x",  "=",     "on\"", "a b", ""};
        // The references include a null character and 0x110000, one past the last Unicode code
        // point, 0x10FFFF.
        static const char* const values[] = {"v", "",   "&amp;", "&#x110000;", "&#0;",
                                             "'", "\"", "<>",    "a b c",      "&"};
        std::string out;
        for (int n = pick(0, 4); n > 0; --n) {
            out += ' ';
            out += oneOf(names);
            switch (pick(0, 4)) {
            case 0:
                break;
            case 1:
                out += std::string("=") + oneOf(values);
                break;
            case 2:
                out += std::string("=\"") + oneOf(values) + "\"";
                break;
            case 3:
                out += std::string("='") + oneOf(values);
                break;  // unterminated
            default:
                out += std::string(" = '") + oneOf(values) + "'";
                break;
            }
        }
        return out;
    }

    std::string script() {
        // These scripts change the document while the parser is still building it: they write into
        // the input, replace the body, remove the root element or leave work for later. Others
        // throw, recurse 100,000 deep or fail to parse, and one closes its own script tag early.
        static const char* const bodies[] = {
            "document.write('<p>written<div>');",
            "document.write('<script>var nested = 1;<\\/script><table><td>');",
            "document.body && (document.body.innerHTML = '<b><i>x</b></i><!--');",
            "var d = document.createElement('div'); d.innerHTML = '<ul><li>1<li>2'; "
            "document.documentElement.appendChild(d);",
            "document.documentElement && document.removeChild && "
            "document.documentElement.parentNode.removeChild(document.documentElement);",
            "throw new Error('fuzz');",
            "(function r(n) { return n ? r(n - 1) : 0; })(100000);",
            "setTimeout(function() { document.title = 'late'; }, 0);",
            "Promise.reject(new Error('unhandled'));",
            "document.querySelectorAll('div p, [x], .a > b').length;",
            "var s = ''; for (var i = 0; i < 1000; i++) s += '<i>'; document.body && "
            "(document.body.innerHTML += s);",
            "</script><script>",
            "syntax error here (",
        };
        // One script in six gets a src, and then the inline body is not run. One in nine lacks its
        // end tag, so the markup that follows is read as script text.
        return std::string("<script") + (pick(0, 5) == 0 ? " src='missing.js'" : "") + ">" + oneOf(bodies) +
               (pick(0, 8) == 0 ? "" : "</script>");
    }

    // Of ten equal draws, three give an element, two the plain text at the end, and one each gives
    // junk, a script, random bytes, deep nesting or a long run. Only elements recurse, passing
    // depth on.
    std::string part(int depth) {
        static const char* const tags[] = {
            "div",  "p",    "span",   "table",    "tr",    "td",       "th",     "li",     "ul",
            "ol",   "b",    "i",      "a",        "title", "textarea", "select", "option", "html",
            "body", "head", "br",     "img",      "input", "style",    "h1",     "dl",     "dd",
            "form", "xmp",  "iframe", "noscript", "svg",   "template"};
        // Markup cut off at awkward points, and broken UTF-8: "\xE2\x82" is the first two bytes of
        // a three-byte character.
        static const char* const junk[] = {"<!--",
                                           "-->",
                                           "<!-",
                                           "<!DOCTYPE html>",
                                           "<!doctype",
                                           "<?xml ?>",
                                           "<![CDATA[x]]>",
                                           "</",
                                           "</>",
                                           "<",
                                           ">",
                                           "&",
                                           "&#",
                                           "&#x;",
                                           "&lt",
                                           "&nbsp;",
                                           "\xC3",
                                           "\xE2\x82",
                                           "\xFF\xFE",
                                           std::string("\0", 1).c_str(),
                                           "\xF0\x9F\x98\x80",
                                           "</script>",
                                           "</body></html>",
                                           "<p/>",
                                           "< div>"};
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2: {
            std::string tag = oneOf(tags);
            std::string out = "<" + tag + attributes() + (pick(0, 6) == 0 ? "/" : "") + ">";
            // Bounds the recursion: an element at depth 6 gets no children, so elements from this
            // branch nest at most seven deep, whatever the draws.
            if (depth < 6)
                for (int n = pick(0, 3); n > 0; --n)
                    out += part(depth + 1);
            // Two elements in three get an end tag. One in five of those draws its name anew,
            // which usually closes the wrong element.
            if (pick(0, 2))
                out += "</" + (pick(0, 4) ? tag : std::string(oneOf(tags))) + ">";
            return out;
        }
        case 3:
            return oneOf(junk);
        case 4:
            return script();
        case 5: {
            std::string bytes;
            // Any byte value may come up, zero included; std::string carries it as data, so the
            // page is not cut short there.
            for (int n = pick(1, 40); n > 0; --n)
                bytes += char(pick(0, 255));
            return bytes;
        }
        case 6: {
            std::string deep;
            // Each step opens one element or two, so the longest run, 3000 steps, can leave up to
            // 6000 elements open.
            int n = pick(10, 3000);
            for (int k = 0; k < n; ++k)
                deep += pick(0, 1) ? "<div>" : "<span><b>";
            return deep;
        }
        case 7:
            // One character out of four, repeated up to 5000 times: a long word, a run of open
            // brackets, spaces or bare ampersands.
            return std::string(size_t(pick(1, 5000)), "x< &"[pick(0, 3)]);
        default:
            // Mixes good references with one lacking its semicolon and one naming a surrogate,
            // 0xD800, which is not a character by itself.
            return "text &amp; more &#169; &copy &#xD800; ";
        }
    }

    std::mt19937 rng_;
};

// Sends generated pages through the parser in two ways: 300 as files, where scripts run during the
// load, then 100 as innerHTML of a single page, where the markup is parsed as a fragment and its
// script elements do not run.
TEST(EngineFuzz, GeneratedMalformedPagesLoad) {
    wkeWebView view = wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    wkeResize(view, 640, 480);
    // The seed is fixed so that a page number in a failure message names the same page on the next
    // run.
    PageGenerator gen(20261215u);
    const int kPages = 300;
    int loaded = 0;
    for (int i = 0; i < kPages; ++i) {
        std::string name = "fuzz/" + std::to_string(i) + ".html";
        TestFiles::put(name, gen.page());
        // A load that times out is only counted here, so the rest of the corpus still runs; the
        // comparison with kPages after the loop reports it.
        if (loadAndWait(view, name, 20000))
            ++loaded;
        // The page is usable afterwards, whatever it did to itself.
        EXPECT_EQ(runNumber(view, "1+1"), 2) << name;
        // Serializing walks the whole tree. The page's own script may have removed the root
        // element, hence the test for it.
        runText(view, "document.documentElement ? document.documentElement.innerHTML.length : -1");
        wkeDebugUpdateLayout(view);
        // The entry stays in the map but its text is released, so the corpus does not pile up in
        // memory.
        TestFiles::put(name, "");
    }
    EXPECT_EQ(loaded, kPages);
    // Whole corpus again through innerHTML of one page.
    PageGenerator again(7u);
    TestFiles::put("host.html", "<body></body>");
    ASSERT_TRUE(loadAndWait(view, "host.html"));
    for (int i = 0; i < 100; ++i) {
        std::string markup = again.page();
        std::string escaped;
        // Writes each byte as a script escape, "<" becoming \x3c, so quotes, newlines and zero
        // bytes cannot end the string literal and the script stays ASCII for runText. The byte
        // must be unsigned: a negative char would print as eight hex digits. Bytes above 0x7f
        // reach the page as single characters, not as UTF-8.
        for (unsigned char c : markup) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            escaped += buf;
        }
        runText(view, "document.body.innerHTML = \"" + escaped + "\"; document.body.innerHTML.length");
    }
    // The page was never reloaded during these 100 rounds, so this asks whether its script context
    // still answers.
    EXPECT_EQ(runNumber(view, "2+2"), 4);
    wkeDestroyWebView(view);
    // Gives messages left over from destroying the view time to be handled before the next test.
    pumpFor(20);
}

// Random trees (blocks, inlines, flex, tables, floats, positioned boxes,
// text in Latin and Chinese) under random declarations: layout ends and every
// rect is finite and not negative.
// Nesting the HTML parser treats specially, taken to hostile depths and
// counts: foreign content, templates, tables (foster parenting), formatting
// elements (the adoption agency), and document.write storms that make the
// parser start over many times.
TEST(EngineFuzz, HostileNestingIsSurvived) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string markup;
    };
    // Most cases repeat unclosed openings thousands of times. In "writes" the end tag is split as
    // '</scr' + 'ipt>' so that it does not end the outer script. For i = 7 the outer script writes
    // an inner one, which in turn writes <b>7</b>; 300 rounds leave 300 b elements. That case must
    // stay last, since the check after the loop counts them in the page still loaded.
    const Case cases[] = {
        {"templates", repeat("<template>", 60000) + "x"},
        {"svg foreignObject", repeat("<svg><foreignObject>", 20000) + "x"},
        {"math annotation", repeat("<math><annotation-xml encoding='text/html'><svg><desc>", 20000)},
        {"tables in cells", repeat("<table><tr><td>", 30000) + "x"},
        {"foster parenting", repeat("<table>x<tr>y<td>z</td>w", 20000)},
        {"template tables", repeat("<template><table><template><tr>", 20000)},
        {"formatting and blocks", repeat("<b><i><a><div><p>", 8000) + repeat("</a></b>", 1000)},
        {"misnested formatting", repeat("<a><p></a></p><b><table><td></b>", 10000)},
        {"select and svg", repeat("<select><svg><option><math><optgroup>", 20000)},
        {"frameset", repeat("<frameset><frame><noframes>", 20000)},
        {"writes",
         "<script>for (var i = 0; i < 300; i++) document.write('<script>document.write(\"<b>' + i + "
         "'</b>\")</scr' + 'ipt>');</script>" +
             repeat("<p>filler text</p>", 2000)},
    };
    wkeWebView view = wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    wkeResize(view, 640, 480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time is printed, not checked; the only limit is the 60 seconds given to the load.
        auto started = std::chrono::steady_clock::now();
        TestFiles::put("hostile.html", c.markup);
        EXPECT_TRUE(loadAndWait(view, "hostile.html", 60000));
        EXPECT_EQ(runNumber(view, "1+1"), 2);
        runText(view, "document.documentElement.outerHTML.length");
        // Parses the serialized body again as a fragment in a detached div and serializes that, so
        // the deep tree also passes through the innerHTML path.
        runText(view,
                "var d = document.createElement('div'); d.innerHTML = document.body ? "
                "document.body.innerHTML : ''; d.innerHTML.length");
        wkeDebugUpdateLayout(view);
        printf("hostile %s: %.0f ms\n", c.name,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        // Flushed at once, so the output shows which cases finished if a later one ends the
        // process.
        fflush(stdout);
    }
    // Reads the page of the last case, "writes": one b element for each of its 300 nested writes.
    EXPECT_EQ(runText(view, "String(document.getElementsByTagName('b').length)"), "300");
    TestFiles::put("hostile.html", "");
    wkeDestroyWebView(view);
    pumpFor(20);
}

// Lays out 300 random trees under random inline styles and asks script for each element's
// rectangle. Extreme lengths such as 1e9px are there to provoke overflow, and zero or negative
// ones to provoke negative sizes.
TEST(EngineFuzz, GeneratedStyledPagesLayOut) {
    // In each row the first entry is the property and the other seven are values. All eight must
    // be filled, as the draw below takes any of 1 to 7 and a missing one would be a null pointer.
    // Values repeated to fill a row are drawn more often.
    static const char* const kProps[][8] = {
        {"display", "block", "inline", "inline-block", "flex", "inline-flex", "table", "none"},
        {"display", "table-row", "table-cell", "list-item", "contents", "inline-table", "flow-root", "grid"},
        {"position", "static", "relative", "absolute", "fixed", "sticky", "absolute", "relative"},
        {"float", "left", "right", "none", "left", "right", "none", "left"},
        {"width", "0", "50%", "100px", "auto", "calc(100% - 30px)", "-5px", "1e9px"},
        {"height", "0", "50%", "40px", "auto", "100vh", "calc(1em + 50%)", "2000px"},
        {"min-width", "0", "200px", "120%", "auto", "1e7px", "10px", "50%"},
        {"max-width", "none", "10px", "0", "50%", "1px", "300px", "auto"},
        {"margin", "auto", "10px", "-20px", "5% auto", "0 -50px", "1e6px", "-1e6px"},
        {"padding", "0", "10%", "5px 20px", "100px", "3em", "1px", "0 0 50px"},
        {"border", "3px solid", "0", "10px dashed red", "none", "1px dotted", "100px solid", "thin double"},
        {"flex", "1", "0 0 auto", "2 1 0%", "none", "1 1 100px", "0 1e9 0", "auto"},
        {"flex-direction", "row", "column", "row-reverse", "column-reverse", "row", "column", "row"},
        {"flex-wrap", "wrap", "nowrap", "wrap-reverse", "wrap", "nowrap", "wrap", "wrap"},
        {"justify-content", "center", "space-between", "space-around", "space-evenly", "flex-end", "normal",
         "stretch"},
        {"align-items", "center", "baseline", "stretch", "flex-end", "flex-start", "normal", "center"},
        {"white-space", "nowrap", "pre", "pre-wrap", "pre-line", "normal", "nowrap", "pre"},
        {"overflow", "hidden", "auto", "scroll", "visible", "hidden auto", "clip", "auto"},
        {"font-size", "0", "1px", "12px", "200px", "larger", "2em", "50%"},
        {"line-height", "0", "1", "normal", "40px", "300%", "0.1", "normal"},
        {"vertical-align", "middle", "top", "bottom", "sub", "super", "-10px", "text-top"},
        {"word-break", "break-all", "keep-all", "normal", "break-word", "normal", "break-all", "normal"},
        {"top", "0", "50%", "-10px", "auto", "10px", "100%", "1e8px"},
        {"left", "0", "50%", "-10px", "auto", "10px", "100%", "-1e8px"},
        {"right", "auto", "0", "10px", "50%", "-5px", "auto", "0"},
        {"bottom", "auto", "0", "10px", "50%", "-5px", "auto", "0"},
        {"box-sizing", "border-box", "content-box", "border-box", "content-box", "border-box", "content-box",
         "border-box"},
        {"letter-spacing", "10px", "-5px", "0", "1em", "normal", "-20px", "2px"},
        {"text-indent", "-100px", "50%", "20px", "0", "1e6px", "-1e6px", "3em"},
        {"gap", "10px", "0", "5%", "20px 5px", "normal", "1px", "100px"},
        {"order", "-1", "0", "5", "2", "-100", "1", "3"},
        {"clear", "both", "left", "right", "none", "both", "left", "none"},
        {"border-spacing", "10px", "0", "5px 20px", "2px", "0", "1px", "50px"},
        {"table-layout", "fixed", "auto", "fixed", "auto", "fixed", "auto", "fixed"},
        {"z-index", "1", "-1", "10", "auto", "0", "5", "-5"},
    };
    static const char* const kTags[] = {"div", "span", "p",        "b",      "table",  "tr",
                                        "td",  "ul",   "li",       "img",    "input",  "button",
                                        "br",  "a",    "textarea", "select", "section"};
    // The draw below uses the fixed range 0 to 7, so it must change together with the number of
    // texts.
    static const char* const kTexts[] = {"word ",
                                         "下载中心：正在安装，请稍候。",
                                         "averyveryverylongwordwithoutspaces ",
                                         "  spaced   out  ",
                                         "a-b-c-d ",
                                         "1.5MB/s ",
                                         "\n",
                                         "（括号）、标点。"};
    std::mt19937 rng(4242u);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // A std::function because the lambda has to call itself, which it does through the captured
    // reference.
    std::function<std::string(int)> tree = [&](int depth) {
        std::string out;
        // Up to 6 items at depths 0 and 1 and up to 3 below, which keeps the page from growing too
        // fast with depth.
        for (int n = pick(1, depth < 2 ? 6 : 3); n > 0; --n) {
            // One item in four is text; from depth 6 on all are, which ends the recursion.
            if (pick(0, 3) == 0 || depth > 5) {
                out += kTexts[pick(0, 7)];
                continue;
            }
            std::string tag = kTags[pick(0, int(sizeof kTags / sizeof *kTags) - 1)];
            std::string style;
            for (int k = pick(0, 6); k > 0; --k) {
                // Adds a declaration such as "width: 50%; ". A property may be drawn twice, and
                // then the later valid value wins.
                const auto& prop = kProps[pick(0, int(sizeof kProps / sizeof *kProps) - 1)];
                style += std::string(prop[0]) + ": " + prop[pick(1, 7)] + "; ";
            }
            // The style sits in single quotes, so no value in kProps may contain one.
            out += "<" + tag + " style='" + style + "'" + (pick(0, 4) == 0 ? " colspan=2" : "") + ">" +
                   tree(depth + 1) + "</" + tag + ">";
        }
        return out;
    };
    wkeWebView view = wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    wkeResize(view, 800, 600);
    for (int i = 0; i < 300; ++i) {
        std::string name = "styled/" + std::to_string(i) + ".html";
        std::string page = "<!DOCTYPE html><body>" + tree(0) + "</body>";
        TestFiles::put(name, page);
        // Stops the test at the first page that does not load, as the rectangles read next would
        // belong to another page.
        ASSERT_TRUE(loadAndWait(view, name, 20000)) << name;
        // Adding the four numbers lets one isFinite call catch an infinity or NaN in any of them.
        // Offenders are listed with tag, rectangle and style. After that the script does a hit
        // test and scrolls far past the end, and the closing "bad" makes the list the script's
        // result.
        std::string bad =
            runText(view,
                    "var bad = '', all = document.getElementsByTagName('*');"
                    "for (var k = 0; k < all.length; k++) { var r = all[k].getBoundingClientRect();"
                    "  if (!isFinite(r.left + r.top + r.width + r.height) || r.width < 0 || r.height < 0)"
                    "    bad += ' ' + all[k].tagName + '[' + [r.left, r.top, r.width, r.height] + '] ' + "
                    "all[k].getAttribute('style'); }"
                    "document.elementFromPoint(100, 100); scrollTo(0, 1e9); bad");
        // Prints the whole page on failure, so the case can be reproduced without running the
        // generator.
        EXPECT_EQ(bad, "") << page;
        TestFiles::put(name, "");
    }
    wkeDestroyWebView(view);
    pumpFor(20);
}

}  // namespace
