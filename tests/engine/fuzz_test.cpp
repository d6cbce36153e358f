// Malformed pages: a corpus generated with a fixed seed (tag soup, broken
// attributes, comments and references, stray bytes, deep nesting, scripts
// that rewrite the page while it loads) must load without taking the engine
// down.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <random>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    startEngine({});
    return true;
}();

class PageGenerator {
public:
    explicit PageGenerator(unsigned seed) : rng_(seed) {}

    std::string page() {
        std::string out;
        int parts = pick(1, 60);
        for (int i = 0; i < parts; ++i) out += part(0);
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <size_t N>
    const char* oneOf(const char* const (&list)[N]) {
        return list[pick(0, int(N) - 1)];
    }

    std::string attributes() {
        static const char* const names[] = {"id", "class", "href", "src", "style", "x", "=", "on\"", "a b", ""};
        static const char* const values[] = {"v", "", "&amp;", "&#x110000;", "&#0;", "'", "\"", "<>", "a b c", "&"};
        std::string out;
        for (int n = pick(0, 4); n > 0; --n) {
            out += ' ';
            out += oneOf(names);
            switch (pick(0, 4)) {
            case 0: break;
            case 1: out += std::string("=") + oneOf(values); break;
            case 2: out += std::string("=\"") + oneOf(values) + "\""; break;
            case 3: out += std::string("='") + oneOf(values); break; // unterminated
            default: out += std::string(" = '") + oneOf(values) + "'"; break;
            }
        }
        return out;
    }

    std::string script() {
        static const char* const bodies[] = {
            "document.write('<p>written<div>');",
            "document.write('<script>var nested = 1;<\\/script><table><td>');",
            "document.body && (document.body.innerHTML = '<b><i>x</b></i><!--');",
            "var d = document.createElement('div'); d.innerHTML = '<ul><li>1<li>2'; document.documentElement.appendChild(d);",
            "document.documentElement && document.removeChild && document.documentElement.parentNode.removeChild(document.documentElement);",
            "throw new Error('fuzz');",
            "(function r(n) { return n ? r(n - 1) : 0; })(100000);",
            "setTimeout(function() { document.title = 'late'; }, 0);",
            "Promise.reject(new Error('unhandled'));",
            "document.querySelectorAll('div p, [x], .a > b').length;",
            "var s = ''; for (var i = 0; i < 1000; i++) s += '<i>'; document.body && (document.body.innerHTML += s);",
            "</script><script>",
            "syntax error here (",
        };
        return std::string("<script") + (pick(0, 5) == 0 ? " src='missing.js'" : "") + ">" + oneOf(bodies) +
               (pick(0, 8) == 0 ? "" : "</script>");
    }

    std::string part(int depth) {
        static const char* const tags[] = {"div", "p", "span", "table", "tr", "td", "th", "li", "ul", "ol",
                                           "b", "i", "a", "title", "textarea", "select", "option", "html",
                                           "body", "head", "br", "img", "input", "style", "h1", "dl", "dd",
                                           "form", "xmp", "iframe", "noscript", "svg", "template"};
        static const char* const junk[] = {"<!--", "-->", "<!-", "<!DOCTYPE html>", "<!doctype", "<?xml ?>",
                                           "<![CDATA[x]]>", "</", "</>", "<", ">", "&", "&#", "&#x;", "&lt",
                                           "&nbsp;", "\xC3", "\xE2\x82", "\xFF\xFE", std::string("\0", 1).c_str(),
                                           "\xF0\x9F\x98\x80", "</script>", "</body></html>", "<p/>", "< div>"};
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2: {
            std::string tag = oneOf(tags);
            std::string out = "<" + tag + attributes() + (pick(0, 6) == 0 ? "/" : "") + ">";
            if (depth < 6)
                for (int n = pick(0, 3); n > 0; --n) out += part(depth + 1);
            if (pick(0, 2)) out += "</" + (pick(0, 4) ? tag : std::string(oneOf(tags))) + ">";
            return out;
        }
        case 3: return oneOf(junk);
        case 4: return script();
        case 5: {
            std::string bytes;
            for (int n = pick(1, 40); n > 0; --n) bytes += char(pick(0, 255));
            return bytes;
        }
        case 6: {
            std::string deep;
            int n = pick(10, 3000);
            for (int k = 0; k < n; ++k) deep += pick(0, 1) ? "<div>" : "<span><b>";
            return deep;
        }
        case 7: return std::string(size_t(pick(1, 5000)), "x< &"[pick(0, 3)]);
        default: return "text &amp; more &#169; &copy &#xD800; ";
        }
    }

    std::mt19937 rng_;
};

TEST(EngineFuzz, GeneratedMalformedPagesLoad) {
    wkeWebView view = wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    PageGenerator gen(20261215u);
    const int kPages = 300;
    int loaded = 0;
    for (int i = 0; i < kPages; ++i) {
        std::string name = "fuzz/" + std::to_string(i) + ".html";
        TestFiles::put(name, gen.page());
        if (loadAndWait(view, name, 20000)) ++loaded;
        // The page is usable afterwards, whatever it did to itself.
        EXPECT_EQ(runNumber(view, "1+1"), 2) << name;
        runText(view, "document.documentElement ? document.documentElement.innerHTML.length : -1");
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
        for (unsigned char c : markup) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            escaped += buf;
        }
        runText(view, "document.body.innerHTML = \"" + escaped + "\"; document.body.innerHTML.length");
    }
    EXPECT_EQ(runNumber(view, "2+2"), 4);
    wkeDestroyWebView(view);
    pumpFor(20);
}

} // namespace
