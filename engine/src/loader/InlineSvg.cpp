#include "loader/InlineSvg.h"

namespace wke {

namespace {

void escapeAttribute(std::string& out, const std::string& v) {
    for (char c : v) {
        if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
}

}  // namespace

std::string inlineSvgMarkup(const Element& svg) {
    // Elements and their attributes: the rasteriser reads no text. A
    // nested <svg> or foreign content is kept as markup; what the
    // rasteriser does not know it skips.
    std::string out;
    const Node* n = &svg;
    auto open = [&out](const Element& e) {
        out += '<';
        out += e.localName();
        for (auto& a : e.attributes()) {
            out += ' ';
            out += a.name;
            out += "=\"";
            escapeAttribute(out, a.value);
            out += '"';
        }
    };
    for (;;) {
        if (n->isElement()) {
            const auto& e = *static_cast<const Element*>(n);
            open(e);
            if (n == &svg && !e.attribute("xmlns"))
                out += " xmlns=\"http://www.w3.org/2000/svg\"";
            out += '>';
            if (n->firstChild()) {
                n = n->firstChild();
                continue;
            }
            out += "</" + e.localName() + ">";
        }
        // Up to the next sibling, closing the elements left.
        while (n != &svg && !n->nextSibling()) {
            n = n->parent();
            out += "</" + static_cast<const Element*>(n)->localName() + ">";
        }
        if (n == &svg)
            break;
        n = n->nextSibling();
    }
    return out;
}

}  // namespace wke
