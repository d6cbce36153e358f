#include "core/RefCounted.h"

#include <vector>

namespace wke {

namespace {
std::vector<RefCounted*> g_dying;
bool g_draining = false;
}  // namespace

struct RefCountedDrain {
    static void run() {
        g_draining = true;
        while (!g_dying.empty()) {
            RefCounted* obj = g_dying.back();
            g_dying.pop_back();
            obj->queued_ = false;
            if (obj->refs_ > 0)
                continue;  // taken again while it waited
            // Held while it decides, so that its own references to itself
            // do not queue it a second time.
            obj->refs_ = 1;
            bool done = obj->releaseLastReference();
            if (--obj->refs_ > 0)
                continue;
            if (done)
                delete obj;
        }
        g_draining = false;
    }
};

void RefCounted::deref() {
    if (--refs_ > 0 || queued_)
        return;
    queued_ = true;
    g_dying.push_back(this);
    if (!g_draining)
        RefCountedDrain::run();
}

}  // namespace wke
