#include "html/Parser.h"

namespace wke {

RefPtr<Element> HtmlParser::parseUntilScript() {
    while (!finished_) {
        Token token = tokenizer_.next();
        bool end = token.type == Token::Type::EndOfFile;
        Element* script = builder_.process(token);
        if (end)
            finished_ = true;
        if (script)
            return RefPtr<Element>(script);
    }
    return RefPtr<Element>();
}

void parseFragment(Document* document, Node* root, std::string text) {
    Tokenizer tokenizer(std::move(text));
    TreeBuilder builder(document, root);
    for (;;) {
        Token token = tokenizer.next();
        bool end = token.type == Token::Type::EndOfFile;
        builder.process(token);
        if (end)
            break;
    }
}

}  // namespace wke
