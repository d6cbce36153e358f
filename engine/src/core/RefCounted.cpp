#include "core/RefCounted.h"

#include <vector>

namespace wke {

namespace {
std::vector<RefCounted*> g_dying;
bool g_draining = false;
}  // namespace

void RefCounted::deref() {
    if (--refs_ > 0)
        return;
    g_dying.push_back(this);
    if (g_draining)
        return;
    g_draining = true;
    while (!g_dying.empty()) {
        RefCounted* obj = g_dying.back();
        g_dying.pop_back();
        delete obj;
    }
    g_draining = false;
}

}  // namespace wke
