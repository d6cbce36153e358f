// The engine's inner parts on their own: addresses, the HTML tree builder,
// character references, selectors, colours and the canvas's coverage.
#include "core/Url.h"
#include "core/DataUrl.h"
#include "dom/Document.h"
#include "css/MediaQuery.h"
#include "css/StyleSheet.h"
#include "css/Selector.h"
#include "dom/Serializer.h"
#include "html/Parser.h"
#include "css/Color.h"
#include "core/Text.h"
#include "editing/TextEditor.h"
#include "editing/ExternalLinks.h"
#include "painting/Canvas.h"
#include "layout/LayoutTree.h"
#include "style/PropertyTable.h"
#include "style/StyleEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <vector>

using namespace wke;

namespace {

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
    struct Case {
        const char* base;
        const char* ref;
        const char* expected;
    };
    const Case cases[] = {
        {"main.html", "js/down.js", "file:///js/down.js"},
        {"sub/a.html", "b.js", "file:///sub/b.js"},
        {"sub\\a.html", "img\\x.png", "file:///sub/img/x.png"},
        {"a/b/c.html", "../../d.js", "file:///d.js"},
        {"a/b/c.html", "../../../../d.js", "file:///d.js"},
        {"a/b/c.html", "./e/./f.js", "file:///a/b/e/f.js"},
        {"a/b/c.html", "/top.js", "file:///top.js"},
        {"a.html?x=1", "#frag", "file:///a.html?x=1#frag"},
        {"a.html", "b.html?q", "file:///b.html?q"},
        {"http://h.example:8080/dir/p.html?a", "x.js", "http://h.example:8080/dir/x.js"},
        {"http://h.example/dir/p.html", "/root.js", "http://h.example/root.js"},
        {"http://h.example/dir/p.html", "//cdn.example/lib.js", "http://cdn.example/lib.js"},
        {"https://H.Example:443/a", "b", "https://h.example/b"},
        {"main.html", "http://other/x", "http://other/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
        // The text "://" decides how the base is read. Without it the base is a file name, which
        // may hold backslashes or a drive letter that a URL parser would take for something else.
        Url base = std::string(c.base).find("://") != std::string::npos ? Url::parse(c.base)
                                                                        : Url::fromFileName(c.base);
        EXPECT_EQ(base.resolve(c.ref).toString(), c.expected);
    }
    EXPECT_EQ(Url::fromFileName("sub/a.html").resolve("b.js").fileName(), "sub/b.js");
    EXPECT_EQ(Url::fromFileName("C:\\games\\box\\p.html").resolve("j.js").fileName(), "C:/games/box/j.js");
}

// data: addresses as the fetch standard reads them (cases from the web
// platform tests' data-urls table): media type, charset, body, or failure.
TEST(DataUrl, DecodesAsBrowsersDo) {
    // When ok is false, the last three fields are not looked at; a failing case only has to give
    // no result and a message.
    struct Case {
        const char* url;
        bool ok;
        const char* type;
        const char* charset;
        std::string body;
    };
    // Escapes are undone before base64, so W%20A becomes "W A", the blank is dropped and WA is
    // decoded. W is 22 and A is 0, the bits 010110 000000, whose first eight are 0x58, the letter
    // X. Padding may be left out, but if present it must complete a group of four: WA== passes and
    // WA= fails. The us-ascii charset is filled in only when the media type is absent; text/plain
    // written out without a charset leaves it empty.
    const Case cases[] = {
        {"data:,X", true, "text/plain", "us-ascii", "X"},
        {"data:,X#X", true, "text/plain", "us-ascii", "X"},
        {"data:,%FF", true, "text/plain", "us-ascii", "\xFF"},
        {"data:,a%2", true, "text/plain", "us-ascii", "a%2"},
        {"data:", false, "", "", ""},
        {"data:text/html", false, "", "", ""},
        {"data://test/,X", true, "text/plain", "us-ascii", "X"},
        {"data:IMAGE/gif,%C2%B1", true, "image/gif", "", "\xC2\xB1"},
        {"data:text/plain;charset=windows-1252,%C2%B1", true, "text/plain", "windows-1252", "\xC2\xB1"},
        {"data:;charset=x,X", true, "text/plain", "x", "X"},
        {"data:text/html;charset=\"utf-8\",<b>", true, "text/html", "utf-8", "<b>"},
        {"data:text/plain;base64,WA", true, "text/plain", "", "X"},
        {"data:;base64,WA", true, "text/plain", "us-ascii", "X"},
        {"data:;base64,WA==", true, "text/plain", "us-ascii", "X"},
        {"data:;base64,W%20A", true, "text/plain", "us-ascii", "X"},
        {"data:;base64,W%0CA", true, "text/plain", "us-ascii", "X"},
        {"data:;BASE64,WQ", true, "text/plain", "us-ascii", "Y"},
        {"data:;base64 ,WA", true, "text/plain", "us-ascii", "X"},
        {"data:;base64,WA=", false, "", "", ""},
        {"data:;base64,W===", false, "", "", ""},
        {"data:;base64,W", false, "", "", ""},
        {"data:;base64,W!A=", false, "", "", ""},
        {"data:image/png;base64,iVBORw0KGgo=", true, "image/png", "", "\x89PNG\r\n\x1a\n"},
        {"data:text/css,a%7Bcolor:red%7D", true, "text/css", "", "a{color:red}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        auto d = decodeDataUrl(c.url, &error);
        // This must be an ASSERT: the checks below read through d, which holds nothing when
        // decoding failed.
        ASSERT_EQ(d.has_value(), c.ok);
        if (!c.ok) {
            // A refusal has to say why, so an empty message counts as a failure of the test even
            // though the address was rightly refused.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(d->mediaType, c.type);
        EXPECT_EQ(d->charset, c.charset);
        EXPECT_EQ(d->body, c.body);
    }
    // Beyond 32 MiB the address fails cleanly, whatever its encoding.
    std::string big = "data:;base64," + std::string((kMaxDataUrlBytes / 3 + 1) * 4, 'A');
    // Four base64 letters give three bytes, so the sizes sit just either side of the limit. With
    // 32 MiB, 33554432 bytes, the division gives 11184810 groups: that many decode to 33554430
    // bytes and pass, and one group more gives 33554433, a single byte too many.
    std::string error;
    EXPECT_FALSE(decodeDataUrl(big, &error));
    EXPECT_NE(error.find("32 MiB"), std::string::npos);
    EXPECT_TRUE(decodeDataUrl("data:;base64," + std::string(kMaxDataUrlBytes / 3 * 4, 'A')));
    // A percent sign without two hex digits after it stands for itself, as in the a%2 case, so
    // this body would be one byte per character. Its length also exceeds that of a body at the
    // limit with all its bytes escaped, which takes three characters per byte.
    EXPECT_FALSE(decodeDataUrl("data:," + std::string(kMaxDataUrlBytes * 3 + 8192, '%')));
    // windows-1252 for the Latin-1 family; UTF-8 otherwise.
    EXPECT_EQ(decodeCharset("\x80\xE9", "iso-8859-1"), "\xE2\x82\xAC\xC3\xA9");
    // With no charset named the bytes are taken as UTF-8 and come out unchanged, where the line
    // above turns the two bytes 80 E9 into five.
    EXPECT_EQ(decodeCharset("\xC3\xA9", ""), "\xC3\xA9");
    // Opaque addresses keep their body; nothing relative resolves against them.
    Url u = Url::parse("data:text/plain,a/../b?c#d");
    EXPECT_TRUE(u.isData());
    // The body is not a path: a/../b keeps its dots, and the question mark and hash stay where
    // they were.
    EXPECT_EQ(u.toString(), "data:text/plain,a/../b?c#d");
    // The result is an address that reports itself invalid, so callers have to ask valid() before
    // using what resolve() gives for a data: base.
    EXPECT_FALSE(u.resolve("x.png").valid());
    // A reference with its own scheme replaces the base altogether, whether the base is a file or
    // an http address. The next check adds that a blank in front of the scheme does not turn the
    // reference into a relative one.
    EXPECT_EQ(Url::fromFileName("main.html").resolve("data:,x").toString(), "data:,x");
    EXPECT_EQ(Url::parse("http://h/p").resolve(" data:image/png;base64,AAAA").toString(),
              "data:image/png;base64,AAAA");
}

// Parses a whole document and writes it back as markup, so the tests can compare trees as strings.
// The result is a copy, taken before the document is closed.
std::string parseToMarkup(const std::string& html) {
    RefPtr<Document> doc(new Document(Url()));
    HtmlParser parser(doc.get(), html);
    // One call may return before the input is used up, so it is repeated until the parser says it
    // is finished. No script is run between the calls; the text of a script element simply stays
    // in the tree.
    while (!parser.finished())
        parser.parseUntilScript();
    std::string out = serializeChildren(doc.get());
    doc->close(nullptr);
    return out;
}

// Compares the tree through the serializer, so the expected markup is in its normal form: html,
// head and body present even for empty input, attribute values in double quotes, and & and <
// escaped in ordinary text but not inside script.
TEST(TreeBuilder, BuildsTheTreeBrowsersBuild) {
    struct Case {
        const char* html;
        const char* markup;
    };
    // Some rows need the HTML standard's less obvious rules. In x<table>y the y may not stand
    // inside the table, so it moves in front of it and joins the x. After four nested b elements a
    // new p reopens only three, the most identical formatting elements that are remembered. A
    // stray </i> is ignored, but a stray </p> makes an empty p. Of two attributes with one name
    // the first wins, and a tag cut off by the end of input is dropped.
    const Case cases[] = {
        {"", "<html><head></head><body></body></html>"},
        {"hello", "<html><head></head><body>hello</body></html>"},
        {"<!DOCTYPE html><title>t</title><p>x",
         "<!DOCTYPE html><html><head><title>t</title></head><body><p>x</p></body></html>"},
        {"<p>a<p>b<div>c</div>", "<html><head></head><body><p>a</p><p>b</p><div>c</div></body></html>"},
        {"<ul><li>1<li>2</ul>", "<html><head></head><body><ul><li>1</li><li>2</li></ul></body></html>"},
        {"<b>x</i>y</b>z", "<html><head></head><body><b>xy</b>z</body></html>"},
        {"<br/><img src=a><input disabled>",
         "<html><head></head><body><br><img src=\"a\"><input disabled=\"\"></body></html>"},
        {"<div a=1 a=2 B='q' c=\"&lt;\">",
         "<html><head></head><body><div a=\"1\" b=\"q\" c=\"<\"></div></body></html>"},
        {"<script>if (a<b) x='</p>'</script>",
         "<html><head><script>if (a<b) x='</p>'</script></head><body></body></html>"},
        {"<textarea>&amp;<b></textarea>",
         "<html><head></head><body><textarea>&amp;&lt;b&gt;</textarea></body></html>"},
        {"<table><tr><td>1<td>2<tr><td>3</table>",
         "<html><head></head><body><table><tbody><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></tbody>"
         "</table></body></html>"},
        {"<!-- c --><html lang=en><body class=k>t</body></html>after",
         "<!-- c --><html lang=\"en\"><head></head><body class=\"k\">tafter</body></html>"},
        {"a < b <3 &copy &#65;&#x42;&bogus;",
         "<html><head></head><body>a &lt; b &lt;3 \xC2\xA9 AB&amp;bogus;</body></html>"},
        {"<div", "<html><head></head><body></body></html>"},
        // What the old tree builder got wrong: formatting elements, foster
        // parenting, implied tables, foreign content, references.
        {"<a><p></a></p>", "<html><head></head><body><a></a><p><a></a></p></body></html>"},
        {"<p><b><b><b><b><p>x",
         "<html><head></head><body><p><b><b><b><b></b></b></b></b></p><p><b><b><b>x</b></b></b></p></body></"
         "html>"},
        {"x<table>y", "<html><head></head><body>xy<table></table></body></html>"},
        {"<table><td>z",
         "<html><head></head><body><table><tbody><tr><td>z</td></tr></tbody></table></body></html>"},
        {"<svg><title><b>t</b></title></svg>",
         "<html><head></head><body><svg><title><b>t</b></title></svg></body></html>"},
        {"&AMP &Kopf; &#x80;&#x9F;",
         "<html><head></head><body>&amp; \xF0\x9D\x95\x82 \xE2\x82\xAC\xC5\xB8</body></html>"},
        {"<p><hr></p>", "<html><head></head><body><p></p><hr><p></p></body></html>"},
        {"<form><form>", "<html><head></head><body><form></form></body></html>"},
        {"<p><xmp>a</xmp>", "<html><head></head><body><p></p><xmp>a</xmp></body></html>"},
        {"</html><!--after-->", "<html><head></head><body></body></html><!--after-->"},
        {"a\r\nb\rc", "<html><head></head><body>a\nb\nc</body></html>"},
        {"<template><td>c</td></template>",
         "<html><head><template><td>c</td></template></head><body></body></html>"},
        {"<!--unclosed", "<!--unclosed--><html><head></head><body></body></html>"},
        {"</p></div>text", "<html><head></head><body>text</body></html>"},
    };
    for (const Case& c : cases) {
        // Names the input in any failure message; without it a mismatch would show only the two
        // pieces of markup.
        SCOPED_TRACE(c.html);
        EXPECT_EQ(parseToMarkup(c.html), c.markup);
    }
}

// The public html5lib tree-construction tests (from Debian's html5lib
// source, unpacked by tools/setup.sh): each document parsed, its tree
// printed in the suite's format and compared. Documents scripting-off
// expects are left out (pages here run with script), as are fragments in
// the first figure; both figures are printed.
std::string html5libTree(const Node* root, int depth = 0) {
    // The root itself is not printed, only its children and what is below them, so a document and
    // a fragment can be passed alike. The calls go one level deeper per nested element, and the
    // text comes back with a newline after each node.
    std::string out;
    for (const Node* n = root->firstChild(); n; n = n->nextSibling()) {
        // The format puts a bar and a blank before the indent, which is two blanks per level: at
        // depth 2 a line starts with "| " and four more blanks.
        std::string pad = "| " + std::string(size_t(depth) * 2, ' ');
        switch (n->nodeType()) {
        case NodeType::Element: {
            auto* e = static_cast<const Element*>(n);
            // Only foreign elements carry a namespace word, as in <svg path>; HTML elements are
            // printed bare.
            const char* prefix = e->ns() == Namespace::Svg      ? "svg "
                                 : e->ns() == Namespace::MathMl ? "math "
                                                                : "";
            out += pad + "<" + prefix + e->localName() + ">\n";
            // Attributes are gathered first and sorted afterwards, because the suite lists them by
            // name while the element keeps them in its own order.
            std::vector<std::string> attrs;
            for (auto& a : e->attributes()) {
                // On foreign elements the suite writes a namespaced attribute with a blank in
                // place of the colon: for xlink:href the prefix xlink: has six characters, so
                // index 5 is overwritten, giving "xlink href". An HTML element's attribute of the
                // same name keeps its colon. The change is made on a copy, so the tree is left as
                // it was.
                std::string name = a.name;
                if (!e->isHtml())
                    for (const char* p : {"xlink:", "xml:", "xmlns:"})
                        if (name.rfind(p, 0) == 0)
                            name[strlen(p) - 1] = ' ';
                attrs.push_back(name + "=\"" + a.value + "\"");
            }
            std::sort(attrs.begin(), attrs.end());
            for (auto& a : attrs)
                out += pad + "  " + a + "\n";
            // A template's children live in a separate content fragment and not under the element,
            // so walking n would miss them. The word content takes the level depth + 1, which puts
            // the nodes below it at depth + 2.
            if (e->hasTag("template")) {
                out += pad + "  content\n";
                out += html5libTree(const_cast<Element*>(e)->templateContent(), depth + 2);
            } else {
                out += html5libTree(n, depth + 1);
            }
            break;
        }
        case NodeType::Text:
            // The text goes out raw, line breaks included, so one text node can cover several
            // lines of the output, as it does in the expected trees.
            out += pad + "\"" + static_cast<const Text*>(n)->data() + "\"\n";
            break;
        case NodeType::Comment:
            out += pad + "<!-- " + static_cast<const Comment*>(n)->data() + " -->\n";
            break;
        case NodeType::DocumentType: {
            auto* d = static_cast<const DocumentType*>(n);
            out += pad + "<!DOCTYPE " + d->nodeName();
            // The two identifiers are printed as a pair: if either is present both appear, the
            // absent one as an empty pair of quotes. A plain doctype prints neither.
            if (!d->publicId().empty() || !d->systemId().empty())
                out += " \"" + d->publicId() + "\" \"" + d->systemId() + "\"";
            out += ">\n";
            break;
        }
        // Other kinds of node add nothing to the output, and their children are not visited.
        default:
            break;
        }
    }
    return out;
}

// Runs the suite file by file and test by test, counting documents and fragments apart. A single
// mismatch does not fail the test: failures are collected, and only the two pass rates at the end
// decide.
TEST(HtmlParser, PassesTheHtml5libTreeConstructionTests) {
    std::string dir = QV_HTML5LIB;
    // Every file of the suite's tree-construction folder, in name order.
    std::vector<std::string> files;
    // Passing an error code keeps a missing folder from throwing. The loop then has no entries,
    // the counts stay at zero and the test is skipped further down.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".dat")
            files.push_back(entry.path().stem().string());
    // A directory is listed in no particular order; sorting makes the list of failures the same
    // from run to run.
    std::sort(files.begin(), files.end());
    int docs = 0, docsPassed = 0, frags = 0, fragsPassed = 0;
    std::vector<std::string> failures;
    for (const std::string& name : files) {
        // Opened as binary because some tests depend on their exact bytes; text mode on Windows
        // would change carriage returns before the parser saw them.
        FILE* f = fopen((dir + "/" + name + ".dat").c_str(), "rb");
        if (!f)
            continue;
        std::string text;
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, got);
        fclose(f);
        // The marker searched for begins with a newline, and the first #data stands at the very
        // start of the file. The added newline lets the same search find it too.
        text = "\n" + text;
        size_t at = 0;
        while ((at = text.find("\n#data\n", at)) != std::string::npos) {
            // The marker is seven characters long, so a test's text runs from at + 7 up to the
            // next marker, or to the end of the file for the last one.
            size_t next = text.find("\n#data\n", at + 1);
            std::string t =
                text.substr(at + 7, next == std::string::npos ? std::string::npos : next - at - 7);
            // Has to come before the continue statements below: a skipped test would otherwise be
            // found again at the same place and the loop would not end.
            at = at + 1;
            // The search includes the newline before #errors, so that newline is not counted as
            // part of the input. A test with empty input has the marker at position 0, which gives
            // an empty string.
            size_t errors = t.find("\n#errors\n");
            // The newline in the search text matters here as well: it keeps #document-fragment,
            // which may come earlier, from being taken for #document. Its length of ten is what is
            // skipped to reach the expected tree.
            size_t document = t.find("#document\n");
            if (errors == std::string::npos || document == std::string::npos)
                continue;
            std::string data = t.substr(0, errors);
            std::string meta = t.substr(errors, document - errors);
            std::string expected = t.substr(document + 10);
            // Blank lines between tests end up at the end of the expected tree. They are all
            // removed and one newline is put back, since html5libTree() ends its last line with
            // exactly one.
            while (!expected.empty() && expected.back() == '\n')
                expected.pop_back();
            expected += "\n";
            if (meta.find("\n#script-off") != std::string::npos)
                continue;
            // The line after this marker names the element the fragment is parsed inside. The
            // marker with both its newlines is 20 characters, so the name starts at fragAt + 20.
            size_t fragAt = meta.find("\n#document-fragment\n");
            RefPtr<Document> doc(new Document(Url()));
            std::string actual;
            if (fragAt != std::string::npos) {
                std::string context = meta.substr(fragAt + 20);
                context = context.substr(0, context.find('\n'));
                Namespace ns = Namespace::Html;
                // "svg path" means the element path in the SVG namespace: the first word chooses
                // the namespace and is cut off, four characters for "svg " and five for "math ". A
                // name without such a word is an HTML element.
                if (context.rfind("svg ", 0) == 0) {
                    ns = Namespace::Svg;
                    context = context.substr(4);
                } else if (context.rfind("math ", 0) == 0) {
                    ns = Namespace::MathMl;
                    context = context.substr(5);
                }
                // The context element only tells the parser where it is. It is not put into the
                // document, and the parsed nodes are collected in the fragment, whose children are
                // what gets printed.
                RefPtr<Element> ctx(new Element(doc.get(), context, ns));
                RefPtr<Node> fragment(new DocumentFragment(doc.get()));
                parseFragment(doc.get(), fragment.get(), data, ctx.get());
                actual = html5libTree(fragment.get());
                ++frags;
                // The comparison counts as 1 or 0, so this adds one for a match. Documents are
                // counted in the same way below.
                fragsPassed += actual == expected;
            } else {
                HtmlParser parser(doc.get(), data);
                while (!parser.finished())
                    parser.parseUntilScript();
                actual = html5libTree(doc.get());
                ++docs;
                docsPassed += actual == expected;
            }
            if (actual != expected)
                failures.push_back(name + ": " + data + "\n--- expected\n" + expected + "--- got\n" + actual);
            // The document is made only after the last continue above, so a skipped test leaves
            // none unclosed. The parser, or the context and fragment, belong to the inner blocks
            // and are gone by now.
            doc->close(nullptr);
        }
    }
    // Without the suite the test is skipped and does not fail. This also protects the percentage
    // below from a division by zero; the fragments have their own check for that.
    if (docs == 0)
        GTEST_SKIP() << "no html5lib tests in " << dir << " (tools/setup.sh unpacks them)";
    printf("html5lib tree construction: documents %d of %d (%.1f %%), fragments %d of %d (%.1f %%)\n",
           docsPassed, docs, 100.0 * docsPassed / docs, fragsPassed, frags,
           frags ? 100.0 * fragsPassed / frags : 0.0);
    // The failed trees can be long, so they are printed only when this variable is set, to any
    // value. The pass rates are printed either way.
    if (getenv("QV_HTML5LIB_VERBOSE"))
        for (auto& f : failures)
            printf("FAIL %s\n", f.c_str());
    // Multiplying both sides keeps the 99 percent limit in whole numbers: of 1000 documents at
    // least 990 must pass, and 989 gives 98900 against 99000. With no fragments at all the second
    // check compares 0 with 0 and holds.
    EXPECT_GE(docsPassed * 100, docs * 99);
    EXPECT_GE(fragsPassed * 100, frags * 99);
}

// Counts how many elements a selector finds in one small page. A count is enough here because the
// page is built so that a wrong rule changes it.
TEST(Selector, MatchesTheSupportedForms) {
    RefPtr<Document> doc(new Document(Url()));
    HtmlParser parser(doc.get(),
                      "<div id=a class='x y'><p lang=en-US>1</p><p data-k='v w'>2</p><span>3</span></div>"
                      "<section><p class=y>4</p></section><em></em>");
    while (!parser.finished())
        parser.parseUntilScript();
    struct Case {
        const char* selector;
        int count;
    };
    // The ten elements for * are html, head, body, div, its two p and span, section with its p,
    // and em. Only one p is a last child, the one in the section, because the span ends the div. p
    // ~ span is 1 although two p stand before the span, since an element is found once however
    // many ways it matches.
    const Case cases[] = {
        {"p", 3},
        {"*", 10},
        {"#a", 1},
        {".x.y", 1},
        {"div p", 2},
        {"div > p", 2},
        {"p + p", 1},
        {"p ~ span", 1},
        {"[lang|=en]", 1},
        {"[data-k~=w]", 1},
        {"[data-k^='v ']", 1},
        {"[data-k$=w]", 1},
        {"[data-k*=' ']", 1},
        {"p:first-child", 2},
        {"p:last-child", 1},
        {"em:empty", 1},
        {"p:not(.y)", 2},
        {"section p, #a", 2},
        {"body > *", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        auto sel = SelectorList::parse(c.selector);
        // The next line reads through sel, so a selector that does not parse has to stop the test
        // here.
        ASSERT_TRUE(sel.has_value());
        EXPECT_EQ(int(sel->all(doc.get()).size()), c.count);
    }
    // One bad part spoils the whole list: p,,q is refused although p and q are fine alone. A
    // pseudo-element has to come last, which is why p::before span fails.
    for (const char* bad : {"", "p >", ">", "[x", "a:frob", "p,,q", "#", "p::before span"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SelectorList::parse(bad).has_value());
    }
    doc->close(nullptr);
}

// Checks which elements match and not just how many, then the specificity of the same
// pseudo-classes, then forms that have to be refused.
TEST(Selector, MatchesTheListTakingAndFormPseudoClasses) {
    RefPtr<Document> doc(new Document(Url()));
    HtmlParser parser(doc.get(),
                      "<ul id=u><li class=a>1</li><li class=b>2</li><li class=a>3</li><li class=a>4</li></ul>"
                      "<div id=card><h2>t</h2><img></div><div id=plain><p>x</p></div>"
                      "<form id=f><input id=name required placeholder=n><input id=mail type=email value=x@y>"
                      "<input id=bad type=email value=nope><input id=ro readonly value=r>"
                      "<input id=num type=number min=1 max=5 value=9><textarea id=ta></textarea></form>"
                      "<p lang=zh-CN id=zh><span>中</span></p>");
    while (!parser.finished())
        parser.parseUntilScript();
    struct Case {
        const char* selector;
        const char* ids;  // the ids (or tags) of what matches, in document order
    };
    // li:nth-child(2 of .a) counts only the .a items, so it finds the third li. #name is invalid
    // because it is required and empty, #bad because nope is no e-mail address, and #num because 9
    // is above its max of 5. :is() drops arguments it cannot use, so ::before costs nothing there
    // and an empty list is valid but matches nothing.
    const Case cases[] = {
        {":is(ul, form) > :is(.b, #name)", "li.b #name"},
        {":where(#u) li:first-child", "li.a"},
        {"li:not(.a, .c)", "li.b"},
        {"li:not(:first-child):not(:last-child)", "li.b li.a"},
        {"div:has(> img)", "#card"},
        {"div:has(h2 + img)", "#card"},
        {"h2:has(+ img)", "h2"},
        {"h2:has(~ p)", ""},
        {"form:has(:invalid)", "#f"},
        {"li:nth-child(2 of .a)", "li.a"},
        {"li:nth-last-child(1 of .b)", "li.b"},
        {":is()", ""},
        {":is(li, ::before, #card)", "li.a li.b li.a li.a #card"},
        {"input:required", "#name"},
        {"input:optional", "#mail #bad #ro #num"},
        {":placeholder-shown", "#name"},
        {"input:invalid", "#name #bad #num"},
        {"input:valid", "#mail #ro"},
        {"input:read-only", "#ro"},  // and every element that cannot be edited
        {"input:read-write", "#name #mail #bad #num"},
        {"textarea:read-write, input:read-only", "#ro #ta"},
        {"span:lang(zh)", "span"},
        {":lang(en)", ""},
    };
    // Turns a result into one comparable string: an element with an id becomes #id, another its
    // tag with the class after a dot, joined by single blanks. Nothing found gives an empty
    // string, which is what the rows expecting no match hold.
    auto describe = [](const std::vector<Element*>& found) {
        std::string out;
        for (Element* e : found) {
            if (!out.empty())
                out += ' ';
            if (const std::string* id = e->attribute("id"))
                out += "#" + *id;
            else
                out += e->localName() + (e->hasAttribute("class") ? "." + e->attributeOr("class") : "");
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        auto sel = SelectorList::parse(c.selector);
        ASSERT_TRUE(sel.has_value());
        EXPECT_EQ(describe(sel->all(doc.get())), c.ids);
    }
    // The value packs three counts into one number that compares as a whole: ids from bit 16 up,
    // classes, attributes and pseudo-classes from bit 8, and element names in the low byte.
    struct Specificity {
        const char* selector;
        uint32_t value;
    };
    // li:nth-child(2 of .a) is one element name, one pseudo-class and the .a inside it, hence
    // 0x000201. :is(), :not() and :has() count as their strongest argument and nothing for
    // themselves, while :where() counts zero and leaves only the p.
    const Specificity specificities[] = {
        {":is(#a, .b) p", 0x010001},  // the most specific argument counts
        {":where(#a, .b) p", 0x000001}, {":not(.a, #b)", 0x010000},
        {":has(> .a .b)", 0x000200},    {"li:nth-child(2 of .a)", 0x000201},
    };
    for (const Specificity& c : specificities) {
        SCOPED_TRACE(c.selector);
        auto sel = SelectorList::parse(c.selector);
        ASSERT_TRUE(sel.has_value());
        // The rows have no comma outside parentheses, so the parsed list holds one selector and
        // index 0 is the one meant.
        EXPECT_EQ(sel->selectors()[0].specificity, c.value);
    }
    // Only :is() and :where() forgive a bad or empty argument. In :not(), :has() and the "of" list
    // it makes the whole selector invalid, and unbalanced parentheses do so in any of them.
    for (const char* bad : {":not(p,)", ":has()", ":has(::before)", ":not(", ":is(p", "li:nth-child(2 of)",
                            ":lang()", ":where(p))"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SelectorList::parse(bad).has_value());
    }
    doc->close(nullptr);
}

// Every inherited property set to something other than its initial value:
// the property-table tests below need a value for each (a new inherited
// property without one here fails them).
const char kInheritedValues[] =
    "visibility: collapse; color: rgb(1, 2, 3); font-family: monospace; font-size: 20px; font-weight: 700;"
    "font-style: italic; font-variant: small-caps; line-height: 30px; text-align: center; text-indent: 5px;"
    "white-space: pre-wrap; word-break: break-all; overflow-wrap: anywhere; letter-spacing: 2px;"
    "word-spacing: 3px; list-style-type: square; list-style-position: inside; list-style-image: url(a.png);"
    "cursor: pointer; border-collapse: collapse; border-spacing: 4px 6px; pointer-events: none;"
    "text-transform: uppercase; user-select: none; text-shadow: 1px 1px red;";

// A parsed page with its styles worked out for an 800 by 600 view, ready once constructed. doc has
// to stay declared before styles: members are set up in that order, and the style engine is given
// the document's pointer.
struct StyledDocument {
    RefPtr<Document> doc;
    StyleEngine styles;
    explicit StyledDocument(const std::string& html, float zoom = 1)
        : doc(new Document(Url())), styles(doc.get()) {
        HtmlParser parser(doc.get(), html);
        while (!parser.finished())
            parser.parseUntilScript();
        // The zoom is set before the first update, so the computed lengths carry the scale from
        // the start.
        styles.setZoom(zoom);
        styles.update(800, 600);
    }
    // The document is closed while the style engine still exists; after that the members go in
    // reverse order, the engine before the reference to the document.
    ~StyledDocument() { doc->close(nullptr); }
    // Gives the first element with the id, or null if there is none. The parsed selector is used
    // without a check, so the id has to be one that can follow # in a selector as it stands; a
    // digit in front, for example, would not parse.
    Element* byId(const char* id) {
        for (Element* e : SelectorList::parse(std::string("#") + id)->all(doc.get()))
            return e;
        return nullptr;
    }
};

TEST(PropertyTable, AnonymousBoxesInheritEveryInheritedProperty) {
    // The text of a flex container becomes an anonymous block item whose
    // style the box tree makes from the container's.
    StyledDocument d(std::string("<div id=f style='display: flex; ") + kInheritedValues +
                     "'>text<b>bold</b></div>");
    // The container takes the inherited values from its own style attribute. It must have a
    // computed style before the box tree is built, because the boxes take their styles from it.
    Element* f = d.byId("f");
    ASSERT_TRUE(f && f->computedStyle());
    LayoutTree tree;
    tree.build(d.doc.get(), 800, 600, {});
    LayoutBox* box = tree.boxFor(f);
    ASSERT_TRUE(box && !box->children.empty());
    // The loose text comes before the b element, so its anonymous item is the container's first
    // child.
    const LayoutBox* anon = box->children[0];
    ASSERT_TRUE(anon->anonymous && anon->style);
    // Walks the whole property table, so a newly added inherited property is covered without a
    // change here. Properties that do not inherit are passed over, as the anonymous box owes them
    // nothing from its container.
    for (int i = 0; i < kCssPropertyCount; ++i) {
        CssProperty p = CssProperty(i);
        if (!cssPropertyInherited(p))
            continue;
        SCOPED_TRACE(cssPropertyName(p));
        // If the container had the initial value, the check below would hold even when nothing was
        // inherited. This one fails first and shows that the property needs an entry in
        // kInheritedValues.
        EXPECT_FALSE(propertyEqual(p, *box->style, StyleEngine::initialStyle()));  // the case is a case
        EXPECT_TRUE(propertyEqual(p, *anon->style, *box->style));
    }
}

TEST(PropertyTable, PaintOnlyPropertiesRepaintWithoutLayout) {
    // A value other than the initial one for each property whose row says
    // it only paints (a new such row without a value here fails), and some
    // that lay out again.
    const std::pair<CssProperty, const char*> kPaint[] = {
        {CssProperty::BorderTopColor, "red"},
        {CssProperty::BorderRightColor, "red"},
        {CssProperty::BorderBottomColor, "red"},
        {CssProperty::BorderLeftColor, "red"},
        {CssProperty::Color, "red"},
        {CssProperty::BackgroundColor, "red"},
        {CssProperty::BackgroundRepeat, "no-repeat"},
        {CssProperty::BackgroundPosition, "10px 10px"},
        {CssProperty::BackgroundSize, "10px"},
        {CssProperty::TextDecoration, "underline"},
        {CssProperty::Cursor, "pointer"},
        {CssProperty::BoxShadow, "1px 1px red"},
        {CssProperty::BackgroundClip, "content-box"},
        {CssProperty::BackgroundOrigin, "border-box"},
        {CssProperty::OutlineStyle, "solid"},
        {CssProperty::OutlineWidth, "5px"},
        {CssProperty::OutlineColor, "red"},
        {CssProperty::OutlineOffset, "2px"},
        {CssProperty::TextShadow, "1px 1px red"},
        {CssProperty::ObjectFit, "cover"},
        {CssProperty::ObjectPosition, "0 0"},
        // Transitions and animations change nothing until a value changes.
        {CssProperty::TransitionProperty, "opacity"},
        {CssProperty::TransitionDuration, "1s"},
        {CssProperty::TransitionTimingFunction, "linear"},
        {CssProperty::TransitionDelay, "1s"},
        {CssProperty::AnimationName, "none, none"},
        {CssProperty::AnimationDuration, "1s"},
        {CssProperty::AnimationTimingFunction, "linear"},
        {CssProperty::AnimationDelay, "1s"},
        {CssProperty::AnimationIterationCount, "2"},
        {CssProperty::AnimationDirection, "reverse"},
        {CssProperty::AnimationFillMode, "both"},
        {CssProperty::AnimationPlayState, "paused"},
    };
    // The contrast to the list above. Some of these look like pure painting, such as opacity,
    // z-index and transform, but the style engine has to report more than a repaint for them too.
    const std::pair<CssProperty, const char*> kLayout[] = {
        {CssProperty::Width, "10px"},
        {CssProperty::FontSize, "30px"},
        {CssProperty::BorderTopWidth, "9px"},
        {CssProperty::Opacity, "0.5"},
        {CssProperty::ZIndex, "2"},
        {CssProperty::Transform, "scale(2)"},
        {CssProperty::FontVariant, "small-caps"},
    };
    // The border and outline need a style in the base: in CSS a border or outline width computes
    // to 0 while the style is none, so a changed width would otherwise make no difference. The
    // outline is dotted so that solid counts as a change.
    StyledDocument d("<div id=t style='border: 1px solid; outline: 1px dotted'>text</div>");
    Element* t = d.byId("t");
    ASSERT_TRUE(t);
    const std::string base = "border: 1px solid; outline: 1px dotted; ";
    // Makes one change from the base and tells whether the engine saw it as paint only. The tested
    // declaration comes after the shorthands, so it wins over what they set.
    auto change = [&](CssProperty p, const char* value) {
        SCOPED_TRACE(std::string(cssPropertyName(p)) + ": " + value);
        t->setAttribute("style", base + cssPropertyName(p) + ": " + value);
        // An update that finds no difference would make the answer below meaningless, so the value
        // must really change the computed style.
        EXPECT_TRUE(d.styles.update(800, 600));
        // Read before the base is restored, since the second update is a change of its own. Going
        // back to the base makes the next case start from the same style.
        bool paintOnly = d.styles.onlyPaintChanged();
        t->setAttribute("style", base);
        d.styles.update(800, 600);
        return paintOnly;
    };
    int paintRows = 0;
    // Counts the paint rows of the table itself. Equal numbers here, together with the effect
    // check in the loop below, mean that the list names the same properties as the table, provided
    // no property is listed twice.
    for (int i = 0; i < kCssPropertyCount; ++i)
        paintRows += cssPropertyInfo(CssProperty(i)).effect == PropertyEffect::Paint;
    EXPECT_EQ(paintRows, int(std::size(kPaint)));
    for (auto& [p, value] : kPaint) {
        EXPECT_EQ(cssPropertyInfo(p).effect, PropertyEffect::Paint) << cssPropertyName(p);
        EXPECT_TRUE(change(p, value));
    }
    for (auto& [p, value] : kLayout)
        EXPECT_FALSE(change(p, value));
}

TEST(PropertyTable, RowsAgreeWithTheStyleSystem) {
    // Each property's initial value, as the row writes it and as the
    // keyword initial, computes to the initial style's value (at the
    // view's scale too: lengths are device pixels); children take the
    // inherited ones.
    std::string html =
        "<div id=parent style='" + std::string(kInheritedValues) + "'><span id=plain></span></div>";
    // Two spans per property: p<i> has the row's initial value written out and k<i> the keyword
    // initial. The style attribute is in single quotes, so a row's initial text must not contain
    // one.
    for (int i = 0; i < kCssPropertyCount; ++i) {
        html += "<span id=p" + std::to_string(i) + " style='" + cssPropertyName(CssProperty(i)) + ": " +
                cssPropertyInfo(CssProperty(i)).initial + "'></span>";
        html += "<span id=k" + std::to_string(i) + " style='" + cssPropertyName(CssProperty(i)) +
                ": initial'></span>";
    }
    // This span declares nothing and stands outside the parent, so its style holds the initial
    // values that the others are compared with.
    html += "<span id=outside></span>";
    // The second round would catch a length that is scaled in one place and not in the other,
    // which at scale 1 looks the same.
    for (float zoom : {1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        StyledDocument d(html, zoom);
        // These pointers are into the document held by d, so they must not be used beyond this
        // round of the loop.
        const ComputedStyle* parent = d.byId("parent")->computedStyle();
        const ComputedStyle* plain = d.byId("plain")->computedStyle();
        const ComputedStyle* outside = d.byId("outside")->computedStyle();
        ASSERT_TRUE(parent && plain && outside);
        for (int i = 0; i < kCssPropertyCount; ++i) {
            CssProperty p = CssProperty(i);
            const CssPropertyInfo& row = cssPropertyInfo(p);
            SCOPED_TRACE(row.name);
            // The spans were written by the loop above for the same range of numbers, so the
            // lookup finds one for each i.
            const ComputedStyle* initial = d.byId(("p" + std::to_string(i)).c_str())->computedStyle();
            const ComputedStyle* keyword = d.byId(("k" + std::to_string(i)).c_str())->computedStyle();
            ASSERT_TRUE(initial && keyword);
            // The keyword is checked for all properties, including the two that the check on the
            // written-out value leaves aside.
            EXPECT_TRUE(propertyEqual(p, *keyword, *outside));
            // The initial value written out; font-family's depends on the user
            // agent (the engine's default list), color's is a system colour the
            // engine does not read (the inherited black stays).
            if (p != CssProperty::FontFamily && p != CssProperty::Color) {
                EXPECT_TRUE(propertyEqual(p, *initial, *outside)) << row.initial;
            }
            // The parent holds a value other than the initial for the inherited properties, so
            // equality here shows that the value came down from it.
            if (row.inherited) {
                EXPECT_TRUE(propertyEqual(p, *plain, *parent));
            }
            // The kind of interpolation matches how the value is held.
            switch (row.animation) {
            case AnimationType::Color:
                EXPECT_TRUE(propertyValue<uint32_t>(p, *plain));
                break;
            case AnimationType::Number:
                EXPECT_TRUE(propertyValue<float>(p, *plain));
                break;
            case AnimationType::Integer:
                EXPECT_TRUE(propertyValue<int>(p, *plain));
                break;
            case AnimationType::Length:
            case AnimationType::LengthPair:
                // A length may be held as a Length or as a plain float, and either will do.
                EXPECT_TRUE(propertyValue<Length>(p, *plain) || propertyValue<float>(p, *plain));
                break;
            default:
                break;
            }
        }
    }
}

TEST(MediaQuery, EvaluatesLevelFourQueries) {
    struct Case {
        const char* query;
        bool at800x600;  // the answer in an 800 x 600 view
    };
    // 800 by 600 is exactly 4/3, so min-aspect-ratio: 4/3 holds, while 16 / 9 is about 1.78 and
    // larger. 96dpi is one device pixel per CSS pixel, which passes as a maximum. An unknown
    // feature is neither true nor false, so putting not before it does not make it true. An empty
    // query matches, and a zero length may go without a unit where 500 may not.
    const Case cases[] = {
        {"", true},
        {"screen", true},
        {"print", false},
        {"not print", true},
        {"only screen and (min-width: 700px)", true},
        {"screen and (max-width: 700px)", false},
        {"(width >= 800px)", true},
        {"(width > 800px)", false},
        {"(400px < width <= 800px)", true},
        {"(1000px > width > 900px)", false},
        {"(600px = height)", true},
        {"(min-aspect-ratio: 4/3)", true},
        {"(aspect-ratio > 16 / 9)", false},
        {"(orientation: landscape)", true},
        {"(orientation: portrait)", false},
        {"(prefers-color-scheme: dark)", false},
        {"(prefers-color-scheme: light)", true},
        {"(prefers-reduced-motion: no-preference)", true},
        {"(prefers-reduced-motion)", false},
        {"(hover: hover) and (pointer: fine)", true},
        {"(hover: none) or (min-width: 500px)", true},
        {"not (min-width: 900px)", true},
        {"((min-width: 500px) and (max-width: 900px))", true},
        {"(min-width: 500px) and (max-width: 900px) or (color)", false},  // mixing needs parentheses
        {"(min-resolution: 2dppx)", false},
        {"(-webkit-min-device-pixel-ratio: 1)", true},
        {"(max-resolution: 96dpi)", true},
        {"(color)", true},
        {"(monochrome)", false},
        {"(min-width: 500)", false},  // a length needs its unit
        {"(min-width: 0)", true},
        {"(unknown-feature)", false},
        {"not (unknown-feature)", false},
        {"print, (min-width: 500px)", true},
        {"screen and (min-width: calc(100px)", false},
        {"garbage query", false},
        {"tv", false},
    };
    // Only the size is set. The colour scheme, pointer, motion and resolution answers in the table
    // rest on the defaults of MediaEnvironment, so changing a default changes what this test
    // expects.
    MediaEnvironment env;
    env.width = 800;
    env.height = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(mediaQueryListMatches(c.query, env), c.at800x600);
    }
}

// Asks two questions: whether a single declaration would be accepted, and whether a whole
// @supports condition holds.
TEST(Supports, AnswersForDeclarationsAndConditions) {
    struct Case {
        const char* name;
        const char* value;
        bool supported;
    };
    // A value with var() counts as supported for a known property, because it cannot be checked
    // until the variable is filled in. A custom property takes nearly any balanced text. An empty
    // value is refused for an ordinary property, and an unknown name whatever its value.
    const Case declarations[] = {
        {"border", "1px solid", true},
        {"border", "1px solid red", true},
        {"background", "url(a.png) no-repeat", true},
        {"background", "#fff", true},
        {"margin", "0 auto", true},
        {"color", "currentColor", true},
        {"color", "inherit", true},
        {"color", "frob", false},
        {"display", "grid", true},
        {"display", "frob", false},
        {"position", "sticky", true},
        {"position", "-webkit-sticky", true},
        {"width", "calc(10px + 5%)", true},
        {"width", "clamp(1px, 50%, 3px)", true},
        {"width", "var(--x)", true},
        {"--anything", "{ [ ] }", true},
        {"frob", "1", false},
        {"width", "", false},
    };
    for (const Case& c : declarations) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        EXPECT_EQ(supportsDeclaration(c.name, c.value), c.supported);
    }
    struct Condition {
        const char* text;
        bool supported;
    };
    // An unknown property makes its test plainly false, so not (frob: 1) is true. This differs
    // from media queries, where not before an unknown feature stays false.
    const Condition conditions[] = {
        {"(display: flex)", true},
        {"not (frob: 1)", true},
        {"(color: red) and (frob: 1)", false},
        {"(color: red) or (frob: 1)", true},
        {"(color: red) and (width: 1px) or (frob: 1)", false},  // mixing needs parentheses
        {"((color: red) or (frob: 1)) and (width: 1px)", true},
        {"selector(:has(> a))", true},
        {"selector(a::frob)", false},
        {"font-tech(color-COLRv1)", false},
        {"display: flex", false},  // only CSS.supports() wraps a bare declaration
        {"(color: red", false},
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(supportsCondition(c.text), c.supported);
    }
}

TEST(Painter, ParsesColours) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t argb;
    };
    // The value has alpha in the top byte, then red, green and blue, and the colour is not
    // multiplied by its alpha: rgba(255,0,0,0) keeps its red as 0x00FF0000, although it paints
    // nothing. In the short form each digit is doubled, so #fff is white. Names may be in any
    // case.
    const Case cases[] = {{"#fff", true, 0xFFFFFFFF},
                          {"#102030", true, 0xFF102030},
                          {"rgb(1, 2, 3)", true, 0xFF010203},
                          {"rgba(255,0,0,0)", true, 0x00FF0000},
                          {"transparent", true, 0},
                          {"Red", true, 0xFFFF0000},
                          {"#12", false, 0},
                          {"nonsense", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t argb = 0;
        // Success has to come from the return value, since transparent is a valid colour whose
        // number is 0. After a failure the number is not looked at.
        EXPECT_EQ(parseColor(c.text, argb), c.ok);
        if (c.ok) {
            EXPECT_EQ(argb, c.argb);
        }
    }
}

}  // namespace

namespace {

// What keys do to an editor's text. Each case starts from `initial` with
// the caret at the end (or the given selection), runs steps and expects a
// text and selection. Steps: "i:<text>" insert, "<" / ">" left/right,
// "S<" / "S>" extend left/right, "^<" / "^>" word left/right, "H" / "E"
// line start/end, "U" / "D" up/down, "B" backspace, "^B" word backspace,
// "X" delete forward, "A" select all, "W<n>" select the word at n, "Z"
// undo, "Y" redo, "M<n>" maxlength for the following inserts.
TEST(TextEditor, KeysChangeTextAndSelection) {
    // start, end and the text's length count UTF-16 units, so a character written \U00020000 takes
    // two of them.
    struct Case {
        const wchar_t* initial;
        bool multiLine;
        std::vector<std::wstring> steps;
        const wchar_t* text;
        size_t start, end;
    };
    // In hello big world the caret starts at 15; two word moves left go to 10 and 6, and the word
    // backspace removes the six characters before it. With long and x on two lines, E on the first
    // line gives 4, and D then stops at 6, because the second line has only one character. M3 with
    // all six letters selected first frees their room, so three of the four typed letters fit.
    const Case cases[] = {
        {L"", false, {L"i:ab", L"i:\u4e2d\u6587"}, L"ab\u4e2d\u6587", 4, 4},
        {L"abc", false, {L"<", L"<", L"B"}, L"bc", 0, 0},
        {L"abc", false, {L"S<", L"S<", L"i:X"}, L"aX", 2, 2},
        {L"abc", false, {L"A", L"<"}, L"abc", 0, 0},
        {L"abc", false, {L"A", L">"}, L"abc", 3, 3},
        // A surrogate pair is one character for moves and deletes.
        {L"a\U00020000b", false, {L"<", L"S<"}, L"a\U00020000b", 1, 3},
        {L"a\U00020000", false, {L"B"}, L"a", 1, 1},
        {L"\U00020000b", false, {L"H", L"X"}, L"b", 0, 0},
        // Single-line fields drop line breaks; textareas keep LF only.
        {L"", false, {L"i:a\r\nb\nc"}, L"abc", 3, 3},
        {L"", true, {L"i:a\r\nb\rc"}, L"a\nb\nc", 5, 5},
        // maxlength cuts what is inserted, never what is there, and never
        // half a surrogate pair.
        {L"abcd", false, {L"M5", L"i:xyz"}, L"abcdx", 5, 5},
        {L"abcd", false, {L"M5", L"i:\U00020000"}, L"abcd", 4, 4},
        {L"abcdef", false, {L"M3", L"i:x"}, L"abcdef", 6, 6},
        {L"abcdef", false, {L"M3", L"A", L"i:xyzw"}, L"xyz", 3, 3},
        {L"hello big world", false, {L"^<", L"^<", L"^B"}, L"big world", 0, 0},
        {L"hello big world", false, {L"H", L"^>", L"^>"}, L"hello big world", 10, 10},
        {L"hello big world", false, {L"W7"}, L"hello big world", 6, 9},
        {L"one\ntwo\nthree", true, {L"U", L"H"}, L"one\ntwo\nthree", 4, 4},
        {L"one\ntwo\nthree", true, {L"U", L"U", L"E"}, L"one\ntwo\nthree", 3, 3},
        {L"long\nx", true, {L"H", L"U", L"E", L"D"}, L"long\nx", 6, 6},
        // Typing is one undo step; a delete is another.
        {L"", false, {L"i:a", L"i:b", L"i:c", L"B", L"Z"}, L"abc", 3, 3},
        {L"", false, {L"i:a", L"i:b", L"B", L"Z", L"Z"}, L"", 0, 0},
        {L"", false, {L"i:a", L"B", L"Z", L"Y"}, L"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << toUtf8(c.initial) << " / " << c.steps.size() << " steps");
        TextEditor ed(c.multiLine);
        ed.setValue(c.initial);
        // -1 means no limit, which holds until an M step sets one for the inserts after it.
        long max = -1;
        for (const std::wstring& s : c.steps) {
            using M = TextEditor::Move;
            // The insert step is tested first because its text may be anything; M and W follow by
            // their first letter, since a number comes after them. The rest are compared whole, so
            // S< and ^< are not mistaken for a plain move. An unknown step ends the whole test,
            // not just its case.
            if (s.rfind(L"i:", 0) == 0)
                ed.insert(s.substr(2), max);
            else if (s[0] == L'M')
                max = std::stol(s.substr(1));
            else if (s[0] == L'W')
                ed.selectWord(std::stoul(s.substr(1)));
            else if (s == L"<")
                ed.move(M::Left, false);
            else if (s == L">")
                ed.move(M::Right, false);
            else if (s == L"S<")
                ed.move(M::Left, true);
            else if (s == L"S>")
                ed.move(M::Right, true);
            else if (s == L"^<")
                ed.move(M::WordLeft, false);
            else if (s == L"^>")
                ed.move(M::WordRight, false);
            else if (s == L"H")
                ed.move(M::LineStart, false);
            else if (s == L"E")
                ed.move(M::LineEnd, false);
            else if (s == L"U")
                ed.move(M::Up, false);
            else if (s == L"D")
                ed.move(M::Down, false);
            else if (s == L"B")
                ed.deleteBackward();
            else if (s == L"^B")
                ed.deleteBackward(true);
            else if (s == L"X")
                ed.deleteForward();
            else if (s == L"A")
                ed.selectAll();
            else if (s == L"Z")
                ed.undo();
            else if (s == L"Y")
                ed.redo();
            else
                FAIL() << "unknown step";
        }
        // Text and selection are compared once, after the last step, so a case shows only the
        // outcome of its steps together.
        EXPECT_EQ(toUtf8(ed.value()), toUtf8(c.text));
        EXPECT_EQ(ed.selectionStart(), c.start);
        EXPECT_EQ(ed.selectionEnd(), c.end);
    }
}

TEST(TextEditor, SelectionIsClampedToTheTextAndWholeCharacters) {
    TextEditor ed;
    ed.setValue(L"a\U00020000b");
    // The text is four units long: a, the two halves of the pair, b. Position 2 lies between the
    // halves and moves back to 1, where the character starts, and 99 is cut to 4.
    ed.setSelection(2, 99);  // inside the pair, past the end
    EXPECT_EQ(ed.selectionStart(), 1u);
    EXPECT_EQ(ed.selectionEnd(), 4u);
    ed.setSelection(4, 1);  // reversed: collapses to the end
    EXPECT_EQ(ed.selectionStart(), 1u);
    EXPECT_EQ(ed.selectionEnd(), 1u);
    EXPECT_EQ(ed.selectedText(), L"");
    // The third argument makes the selection run backward, so the caret is at its start, 0, and
    // not at its end.
    ed.setSelection(0, 1, true);
    EXPECT_TRUE(ed.backward());
    EXPECT_EQ(ed.caret(), 0u);
}

}  // namespace

// A link's address given to its protocol's command: one argument whatever
// the page puts in it.
TEST(ExternalLinks, AddressBecomesOneArgumentOfTheCommand) {
    struct Case {
        const wchar_t* command;
        const wchar_t* url;
        const wchar_t* expected;
    };
    // Quotes, blanks and tabs in the address become %22, %20 and %09. In the second row the
    // address therefore cannot close the quotes around %1, and -update stays part of the same
    // argument. Both %1 and %L mark the place for the address; a command with neither gives an
    // empty string.
    const Case cases[] = {
        {L"\"c:\\box.exe\" - \"%1\" -", L"tarnlink://box/-id:a1",
         L"\"c:\\box.exe\" - \"tarnlink://box/-id:a1\" -"},
        {L"\"c:\\box.exe\" - \"%1\" -", L"tarnlink://x\" -update \"y",
         L"\"c:\\box.exe\" - \"tarnlink://x%22%20-update%20%22y\" -"},
        {L"c:\\box.exe %L", L"tarnlink://a b\tc", L"c:\\box.exe tarnlink://a%20b%09c"},
        {L"c:\\box.exe", L"tarnlink://a", L""},  // no place for the address: not started
    };
    for (const Case& c : cases)
        EXPECT_EQ(wke::protocolCommandLine(c.command, c.url), c.expected) << c.url;
}

namespace {

uint32_t coverageByteOf(float c) { return c >= 1 ? 255 : c <= 0 ? 0 : uint32_t(c * 255 + 0.5f); }

// A background pixel with the colour blended in at a coverage, as the canvas
// blends one pixel.
uint32_t blendedAt(uint32_t background, uint32_t argb, float coverage) {
    // The colour is multiplied by its alpha before it is scaled by the coverage; doing it in
    // another order would round differently and miss the exact match.
    uint32_t color = premultiply(argb), c = coverageByteOf(coverage), d = background;
    // Zero coverage leaves the background untouched, and full coverage blends the colour without
    // scaling it, so no rounding comes in between.
    if (c)
        blendPixel(d, c == 255 ? color : scalePixel(color, c));
    return d;
}

// A test shape: a box given as x, y, width and height, and the radii of its four corners.
struct Shape {
    Rect r;
    Radii radii;
};

// Takes the corners clockwise from the top left. ry, if given, is the vertical radius for all
// four; when it is negative, out.ry keeps the default that Radii gives it.
Radii radii(float tl, float tr, float br, float bl, float ry = -1) {
    Radii out;
    out.r[0] = tl, out.r[1] = tr, out.r[2] = br, out.r[3] = bl;
    if (ry >= 0)
        for (float& y : out.ry)
            y = ry;
    return out;
}

}  // namespace

// Rows through rounded corners are filled between the corners as one run:
// every pixel of those rows keeps the coverage the rounded shape gives it
// (fractional edges, elliptical and unequal corners, radii beyond half the
// box, corners that are square).
TEST(Canvas, RoundedRowsKeepEachPixelsCoverage) {
    const Shape shapes[] = {
        {{2, 3, 60, 8}, radii(4, 4, 4, 4)},                // a progress bar
        {{1.5f, 2.25f, 50.5f, 20.7f}, radii(6, 6, 6, 6)},  // fractional edges
        {{3, 1, 40, 30}, radii(10, 2, 0, 7)},              // unequal, one square
        {{0.3f, 0.6f, 70, 12}, radii(20, 20, 20, 20, 3)},  // wide flat ellipses
        {{4, 4, 30, 30}, radii(5, 5, 5, 5, 14)},           // tall ellipses
        {{2, 2, 20, 10}, radii(40, 40, 40, 40)},           // radii beyond half the box
        {{-6.5f, -3, 40, 12}, radii(5, 5, 5, 5)},          // cut by the canvas's edge
    };
    // The fill colour is partly transparent on purpose: a pixel painted twice, where a run meets a
    // corner, would come out different from one painted once.
    const uint32_t kBackground = 0xFF204060, kColor = 0xC0E08020;
    for (const Shape& s : shapes) {
        // A fresh buffer per shape, so nothing of the one before shows through. The second
        // argument of the canvas is the row length in bytes, four for each of the 80 pixels.
        std::vector<uint32_t> pixels(80 * 40, kBackground);
        Canvas canvas(pixels.data(), 80 * 4, 80, 40);
        canvas.fillRounded(s.r, s.radii, kColor);
        // The corners reach down to top and up to bottom. For the box at y 0.6, 12 high with a
        // vertical radius of 3, these are 3.6 and 9.6, so rows 0 to 3 and from 9 on are compared
        // and rows 4 to 8 are skipped.
        float top = s.r.y + s.radii.maxY(0, 1), bottom = s.r.bottom() - s.radii.maxY(2, 3);
        for (int y = 0; y < 40; ++y) {
            if (!(y < top || y + 1 > bottom))
                continue;  // straight rows: the corners' rows are the ones under test
            // The whole width of the row is checked, beyond the box too, where the coverage is 0
            // and the background has to be unchanged. The shape is sampled at the pixel's centre,
            // hence the added halves.
            for (int x = 0; x < 80; ++x)
                ASSERT_EQ(pixels[size_t(y) * 80 + x],
                          blendedAt(kBackground, kColor, roundedCoverage(s.r, s.radii, x + 0.5f, y + 0.5f)))
                    << "shape at " << s.r.x << "," << s.r.y << " pixel " << x << "," << y;
        }
    }
}

// A plain square border of one colour fills the inner box's columns as runs:
// each pixel is still the outer box's coverage less the inner box's.
TEST(Canvas, SquareBordersKeepEachPixelsCoverage) {
    struct Case {
        Rect outer, inner;
    };
    const Case cases[] = {
        {{0, 0, 60, 20}, {0, 0, 60, 19}},                      // a row's bottom border
        {{2, 3, 50, 30}, {3, 4, 48, 28}},                      // 1 px all round
        {{1.5f, 2.25f, 40.5f, 25.5f}, {3.75f, 4.5f, 36, 21}},  // fractional
        {{5, 5, 30, 10}, {15, 8, 10, 4}},                      // thick sides
    };
    const uint32_t kBackground = 0xFF102030, kColor = 0xFFA0B0C0;
    // One colour and one pattern on all four sides, with square corners, is what makes the border
    // plain; a difference between sides would ask for another way of drawing.
    const uint32_t colors[4] = {kColor, kColor, kColor, kColor};
    const int pattern[4] = {0, 0, 0, 0};
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(80 * 40, kBackground);
        Canvas canvas(pixels.data(), 80 * 4, 80, 40);
        // The widths go top, right, bottom, left and come from the gap between the boxes. For the
        // last case, 5, 5, 30, 10 around 15, 8, 10, 4, that gives 3, 10, 3 and 10. In the first
        // case only the bottom is 1 and the others are 0.
        float widths[4] = {c.inner.y - c.outer.y, c.outer.right() - c.inner.right(),
                           c.outer.bottom() - c.inner.bottom(), c.inner.x - c.outer.x};
        canvas.fillBorder(c.outer, Radii(), c.inner, Radii(), colors, pattern, widths);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x) {
                float px = x + 0.5f, py = y + 0.5f;
                // The border is what the outer box covers and the inner does not, so a pixel
                // wholly inside both comes to 0 and keeps the background. The maximum keeps a
                // small negative difference from counting as coverage.
                float cover = std::max(0.0f, roundedCoverage(c.outer, Radii(), px, py) -
                                                 roundedCoverage(c.inner, Radii(), px, py));
                // All pixels of the canvas are compared, inside, on and outside the border. The
                // first that differs ends the test and is named with its box.
                ASSERT_EQ(pixels[size_t(y) * 80 + x], blendedAt(kBackground, kColor, cover))
                    << "border at " << c.outer.x << "," << c.outer.y << " pixel " << x << "," << y;
            }
    }
}
