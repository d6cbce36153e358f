// An event on its way through the tree.
#pragma once

#include "dom/Node.h"

#include <string>

namespace wke {

struct Event {
    std::string type;
    bool bubbles = false;
    bool cancelable = false;
    bool defaultPrevented = false;
    bool stopPropagation = false;
    bool stopImmediatePropagation = false;
    bool dispatching = false;
    int phase = 0; // 0 none, 1 capturing, 2 at target, 3 bubbling
    RefPtr<Node> target;
    RefPtr<Node> currentTarget;
    bool targetIsWindow = false;
    bool currentTargetIsWindow = false;
    double timeStamp = 0;
};

} // namespace wke
