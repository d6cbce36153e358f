// Style resolution: a document with its own style sheets and style
// attributes, cascaded and computed for a viewport.
#include "dom/Document.h"
#include "harness/engine_stubs.h"
#include "html/Parser.h"
#include "style/StyleEngine.h"
#include "text/WebFonts.h"

using namespace wke;

// @font-face loads fonts through the system (AddFontMemResourceEx): not
// here, the rules themselves are parsed all the same.
void wke::loadFontFace(const FontFaceRule&, const Url&, std::function<void()>) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    RefPtr<Document> doc(new Document(Url::parse("file:///main.html")));
    HtmlParser parser(doc.get(), text);
    for (int pauses = 0; !parser.finished() && pauses < 10000; ++pauses)
        parser.parseUntilScript();
    StyleEngine styles(doc.get());
    styles.setSheetReader([](const Url&) { return std::optional<std::string>("p{color:red}"); });
    styles.update(800, 600);
    styles.update(320, 200);
    doc->close(nullptr);  // as a page that goes away: the tree is taken apart
    return 0;
}
