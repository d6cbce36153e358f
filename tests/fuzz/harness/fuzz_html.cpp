// The engine's HTML tokenizer and tree builder: a whole document (paused at
// every script end tag, as the loader does), serialised and parsed again as
// a fragment (innerHTML).
#include "dom/Document.h"
#include "dom/Serializer.h"
#include "harness/engine_stubs.h"
#include "html/Parser.h"

using namespace wke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    RefPtr<Document> doc(new Document(Url::parse("file:///main.html")));
    HtmlParser parser(doc.get(), text);
    for (int pauses = 0; !parser.finished() && pauses < 10000; ++pauses)
        parser.parseUntilScript();
    std::string out = serializeChildren(doc.get());
    if (Element* body = doc->body())
        parseFragment(doc.get(), body, out);
    doc->close(nullptr);  // as a page that goes away: the tree is taken apart
    return 0;
}
