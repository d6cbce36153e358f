// Which address an <img> shows: its src, or the best candidate of its
// srcset for the view's scale (density descriptors "2x", width descriptors
// "640w" against sizes), or those of the first <source> of its <picture>
// whose type the engine decodes and whose media matches.
#pragma once

#include "dom/Node.h"

#include <string>

namespace wke {

struct ImageSource {
    std::string url;    // as written (resolve against the document)
    float density = 1;  // image pixels per CSS pixel: the natural size divides by it
};

// zoom: device pixels per CSS pixel; viewport in CSS pixels (for media and vw).
ImageSource chooseImageSource(const Element& img, float zoom, float viewportWidth, float viewportHeight);

}  // namespace wke
