// The engine's CSS tokenizer and parser (style sheets, declaration lists,
// colours) and selectors, matched against a small document.
#include "css/Color.h"
#include "css/Selector.h"
#include "css/StyleSheet.h"
#include "dom/Document.h"
#include "harness/engine_stubs.h"
#include "html/Parser.h"

using namespace wke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    parseStyleSheet(text);
    parseDeclarations(text);
    uint32_t argb;
    parseColor(text, argb);
    // Text that fails to parse as a selector list never builds the document or walks it.
    if (std::optional<SelectorList> selectors = SelectorList::parse(text)) {
        // Built for the first input that yields selectors and kept for later ones, so matching
        // must leave the tree unchanged or results would depend on input order.
        static RefPtr<Document> doc = [] {
            RefPtr<Document> d(new Document(Url::parse("file:///main.html")));
            HtmlParser p(d.get(),
                         "<div id=a class='x y'><p lang=en-US title=t>one<span>two</span></p>"
                         "<ul><li>a<li class=x>b<li>c</ul><input type=text checked></div>");
            while (!p.finished())
                p.parseUntilScript();
            return d;
        }();
        // An explicit stack replaces recursion; siblings come off last to first, which is harmless
        // because each element is matched on its own.
        std::vector<Node*> stack{doc.get()};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            // The cast is valid only after this check, since text nodes are on the stack too.
            if (n->isElement())
                selectors->matches(static_cast<Element*>(n));
            for (Node* c = n->firstChild(); c; c = c->nextSibling())
                stack.push_back(c);
        }
    }
    return 0;
}
