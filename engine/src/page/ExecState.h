// The execution state handed to native handlers and returned by
// wkeGlobalExec. It belongs to a view; the bindings fill in the call.
#pragma once

#include "../../include/wke.h"

#include <quickjs.h>

#include <cstdint>

namespace wke {
class ScriptContext;
class WebView;
}  // namespace wke

// The execution state handed to native handlers and returned by
// wkeGlobalExec. A view's global state follows the view's current context.
struct jsExecStateImpl {
    static constexpr uint32_t kMagic = 0x53455845;  // "EXES"
    uint32_t magic = kMagic;
    wke::WebView* view = nullptr;
    wke::ScriptContext* context = nullptr;  // null: the view's current context
    int argc = 0;
    JSValueConst* argv = nullptr;

    wke::ScriptContext* currentContext() const;
};
