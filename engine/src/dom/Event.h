// An event on its way through the tree, with the fields of the UI, mouse,
// wheel and keyboard event interfaces (zero for other events).
#pragma once

#include "dom/Node.h"

#include <string>

namespace wke {

enum class EventInterface : uint8_t { Event, UIEvent, MouseEvent, WheelEvent, KeyboardEvent, FocusEvent };

struct MouseEventData {
    double clientX = 0, clientY = 0, pageX = 0, pageY = 0, screenX = 0, screenY = 0, offsetX = 0, offsetY = 0;
    int button = 0, buttons = 0, detail = 0;
    double deltaX = 0, deltaY = 0, wheelDelta = 0;
};

struct KeyboardEventData {
    unsigned keyCode = 0, charCode = 0;
    std::string key, code;
    bool repeat = false;
};

struct Event {
    std::string type;
    EventInterface interface = EventInterface::Event;
    bool bubbles = false;
    bool cancelable = false;
    bool defaultPrevented = false;
    bool stopPropagation = false;
    bool stopImmediatePropagation = false;
    bool dispatching = false;
    int phase = 0;  // 0 none, 1 capturing, 2 at target, 3 bubbling
    RefPtr<Node> target;
    RefPtr<Node> currentTarget;
    RefPtr<Node> relatedTarget;
    bool targetIsWindow = false;
    bool currentTargetIsWindow = false;
    double timeStamp = 0;
    bool ctrlKey = false, shiftKey = false, altKey = false, metaKey = false;
    MouseEventData mouse;
    KeyboardEventData keyboard;
};

// Runs the listeners of one target (null: the window) in one phase; returns
// whether any ran. The script layer provides it.
class EventListenerInvoker {
public:
    virtual ~EventListenerInvoker() = default;
    virtual bool invoke(Event& event, Node* node, int phase) = 0;
};

// DOM dispatch: the path from the target up to the document (and the
// window, when withWindow), capture, target and bubble phases,
// stopPropagation and stopImmediatePropagation. Returns whether any
// listener ran.
bool dispatchEvent(Event& event, Node* target, bool withWindow, EventListenerInvoker& invoker);

}  // namespace wke
