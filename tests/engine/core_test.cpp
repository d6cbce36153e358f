// The engine's inner parts on their own: addresses, the HTML tree builder,
// character references, selectors and colours.
#include "core/Url.h"
#include "dom/Document.h"
#include "css/Selector.h"
#include "dom/Serializer.h"
#include "html/Parser.h"
#include "html/Tokenizer.h"
#include "css/Color.h"

#include <gtest/gtest.h>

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
        Url base = std::string(c.base).find("://") != std::string::npos ? Url::parse(c.base)
                                                                        : Url::fromFileName(c.base);
        EXPECT_EQ(base.resolve(c.ref).toString(), c.expected);
    }
    EXPECT_EQ(Url::fromFileName("sub/a.html").resolve("b.js").fileName(), "sub/b.js");
    EXPECT_EQ(Url::fromFileName("C:\\games\\box\\p.html").resolve("j.js").fileName(), "C:/games/box/j.js");
}

std::string parseToMarkup(const std::string& html) {
    RefPtr<Document> doc(new Document(Url()));
    HtmlParser parser(doc.get(), html);
    while (!parser.finished())
        parser.parseUntilScript();
    std::string out = serializeChildren(doc.get());
    doc->close(nullptr);
    return out;
}

TEST(TreeBuilder, BuildsTheTreeBrowsersBuild) {
    struct Case {
        const char* html;
        const char* markup;
    };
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
         "<html><head></head><body><table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table></body></"
         "html>"},
        {"<!-- c --><html lang=en><body class=k>t</body></html>after",
         "<!-- c --><html lang=\"en\"><head></head><body class=\"k\">tafter</body></html>"},
        {"a < b <3 &copy &#65;&#x42;&bogus;",
         "<html><head></head><body>a &lt; b &lt;3 \xC2\xA9 AB&amp;bogus;</body></html>"},
        {"<div", "<html><head></head><body><div></div></body></html>"},
        {"<!--unclosed", "<!--unclosed--><html><head></head><body></body></html>"},
        {"</p></div>text", "<html><head></head><body>text</body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(parseToMarkup(c.html), c.markup);
    }
}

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
        ASSERT_TRUE(sel.has_value());
        EXPECT_EQ(int(sel->all(doc.get()).size()), c.count);
    }
    for (const char* bad : {"", "p >", ">", "[x", "a:frob", "p,,q", "#", "p::before span"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SelectorList::parse(bad).has_value());
    }
    doc->close(nullptr);
}

TEST(Painter, ParsesColours) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t argb;
    };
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
        EXPECT_EQ(parseColor(c.text, argb), c.ok);
        if (c.ok) {
            EXPECT_EQ(argb, c.argb);
        }
    }
}

}  // namespace
