// MessageBoxTimeout: the system's timed message box, owned by the calling
// window. The export is looked up by name, and remembered once found.
#include <windows.h>

#include "host/bridge/bridge.h"
#include "windows/message_box.h"

using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

static MessageBoxTimeoutFn FindMessageBoxTimeout() {
    static MessageBoxTimeoutFn found = nullptr;
    if (!found) {
        if (HMODULE user32 = LoadLibraryW(L"user32.dll"))
            found = (MessageBoxTimeoutFn)(void*)GetProcAddress(user32, "MessageBoxTimeoutW");
    }
    return found;
}

// MessageBoxTimeout(text, caption, type, language, timeout) -> the button
// pressed or the time-out code; undefined when the system has no such box.
// Missing trailing arguments count as 0 (neutral language, no time-out).
static jsValue WKE_CALL js_MessageBoxTimeout(jsExecState es) {
    MessageBoxTimeoutFn messageBox = FindMessageBoxTimeout();
    HWND owner = CallingWindowHandle(es);
    if (!messageBox)
        return ResultUndefined();
    std::wstring text = ArgString(es, 0);
    std::wstring caption = ArgString(es, 1);
    UINT type = ArgLow32(es, 2);
    WORD language = (WORD)ArgLow32(es, 3);
    DWORD timeout = ArgLow32(es, 4);
    return ResultInt(messageBox(owner, text.c_str(), caption.c_str(), type, language, timeout));
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"MessageBoxTimeout", 5, js_MessageBoxTimeout},
};
const FunctionList MessageBoxFunctions = kFunctions;
