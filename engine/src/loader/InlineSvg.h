// Inline <svg> in HTML: a replaced box drawn from the element's subtree.
#pragma once

#include "dom/Node.h"

#include <cstdint>
#include <string>

namespace wke {

// An <svg> element whose parent is no SVG element: the root of an SVG
// fragment in the page.
inline bool isOuterSvg(const Element& e) {
    if (e.ns() != Namespace::Svg || e.localName() != "svg")
        return false;
    const Node* p = e.parent();
    return !p || !p->isElement() || static_cast<const Element*>(p)->ns() != Namespace::Svg;
}

// The fragment as an SVG document (its markup, namespaced), for the
// rasteriser.
std::string inlineSvgMarkup(const Element& svg);

}  // namespace wke
