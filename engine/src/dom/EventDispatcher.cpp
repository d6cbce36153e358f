/*
 * Carries one event along the route between its target and the root. The route is copied before
 * the first listener runs, then visited from the outside in, at the target and, for bubbling
 * events, from the inside out. Each stop goes through the invoker, which reports whether a
 * listener ran.
 */
#include "dom/Event.h"

#include <vector>

namespace wke {

bool dispatchEvent(Event& e, Node* target, bool withWindow, EventListenerInvoker& invoker) {
    e.dispatching = true;
    e.stopPropagation = e.stopImmediatePropagation = false;
    e.targetIsWindow = target == nullptr;
    e.target = target;
    // The references keep the nodes alive and the route fixed, even when a listener moves or
    // removes them.
    std::vector<RefPtr<Node>> path;
    for (Node* n = target; n; n = n->parent())
        path.push_back(RefPtr<Node>(n));
    bool ran = false;
    auto visit = [&](Node* node, bool window, int phase) {
        e.phase = phase;
        e.currentTargetIsWindow = window;
        e.currentTarget = window ? RefPtr<Node>() : RefPtr<Node>(node);
        e.stopImmediatePropagation = false;
        ran |= invoker.invoke(e, window ? nullptr : node, phase);
    };
    if (!target) {
        visit(nullptr, true, 2);
    } else {
        // Capture: window, then the outermost ancestor down to the parent.
        if (withWindow)
            visit(nullptr, true, 1);
        // With three nodes in the path i takes the values 2 and 1; index 0 is the target and gets
        // its own phase.
        for (size_t i = path.size(); i-- > 1 && !e.stopPropagation;)
            visit(path[i].get(), false, 1);
        // At the target both capture and bubble listeners run.
        if (!e.stopPropagation)
            visit(path[0].get(), false, 2);
        if (e.bubbles) {
            for (size_t i = 1; i < path.size() && !e.stopPropagation; ++i)
                visit(path[i].get(), false, 3);
            if (withWindow && !e.stopPropagation)
                visit(nullptr, true, 3);
        }
    }
    e.dispatching = false;
    e.phase = 0;
    e.currentTarget = RefPtr<Node>();
    return ran;
}

}  // namespace wke
