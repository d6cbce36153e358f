// The engine's XML parser on expat: a document from script's text and from
// a response's bytes (declared encodings), serialised and parsed again, and
// the text as innerHTML of the document's root.
#include "dom/Document.h"
#include "harness/engine_stubs.h"
#include "xml/XmlParser.h"
#include "xml/XmlSerializer.h"

#include <algorithm>

using namespace wke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool fromString : {true, false}) {
        RefPtr<Document> doc(new Document(Url::parse("file:///main.xml")));
        XmlParseResult r = parseXmlDocument(doc.get(), text, fromString);
        std::string out = serializeXml(doc.get());
        // What a well-formed document serialises to parses again (unless it
        // nests deeper than the parser builds: with fewer '<' than that
        // depth, entities included, it cannot).
        if (r.ok && fromString && size_t(std::count(text.begin(), text.end(), '<')) < kXmlMaxDepth) {
            RefPtr<Document> again(new Document(Url::parse("file:///again.xml")));
            if (!parseXmlDocument(again.get(), out).ok)
                abort();
            again->close(nullptr);
        }
        // The same text as innerHTML of the root element.
        if (fromString)
            if (Element* root = doc->documentElement()) {
                RefPtr<Node> fragment(new DocumentFragment(doc.get()));
                if (parseXmlFragment(doc.get(), fragment.get(), text, root))
                    serializeXmlChildren(fragment.get());
            }
        doc->close(nullptr);
    }
    return 0;
}
