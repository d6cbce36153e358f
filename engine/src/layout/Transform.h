// 2D transforms of boxes (CSS Transforms 1): the `transform` functions
// about `transform-origin`, as one affine matrix in pixels relative to the
// box's border box. Painting maps a box's layer through it; hit testing maps
// points back through its inverse. Lengths are multiplied by zoom (device
// pixels per CSS pixel); percentages are of the border box.
#pragma once

#include <string>

namespace wke {

// x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this after o: (this * o)(p) = this(o(p)).
    Affine operator*(const Affine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    void apply(float x, float y, float& ox, float& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
    bool inverted(Affine& out) const {
        float det = a * d - b * c;
        if (!(det > 1e-9f || det < -1e-9f))
            return false;
        float id = 1 / det;
        out = {d * id, -b * id, -c * id, a * id, (c * f - d * e) * id, (b * e - a * f) * id};
        return true;
    }
    bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
};

// The box's matrix about its border box's top-left corner (w x h); false
// for none or a value that does not parse (no transform, as browsers do).
bool parseTransform(const std::string& transform, const std::string& origin, float w, float h, float zoom,
                    Affine& out);

}  // namespace wke
