// Internet Explorer windows: a top-level window of the class
// "S_8271_engine_v1 wie" hosting the system's WebBrowser control, created
// by the script function wieCreateWindow and named in WindowNameMap so the
// window functions move, show and close it. CMY_WebIE is the control's OLE
// container (client site, in-place site and frame, host UI handler), the
// sink of its events and the page's window.external. Main thread only.
#pragma once
#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <ole2.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "host/bridge/function_list.h"

#define IE_WINDOW_CLASS L"S_8271_engine_v1 wie"

// A native handler of a window.external method (or of a control event id).
using ExternalFunction = void (*)(DISPPARAMS* params);

class CMY_WebIE final : public IDispatch,
                        public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IDocHostUIHandler {
public:
    // A new object holding one reference (its creator's) with the control
    // created in place, or null when COM or the control is not available.
    static CMY_WebIE* Create();

    // Creates the window for the control: 0 on success, 1 on failure (no
    // control, no window, no browser interface).
    int CreateControlWindow(const wchar_t* name, DWORD style, DWORD exStyle, HWND owner);
    // Sizes the control to the client area, activating it in place.
    void SizeToWindow();
    // Lets go of the control and every interface, ends the event
    // subscription and removes the window's names. The window's reference is
    // dropped by the window procedure afterwards.
    void Destroy();

    HWND Window() const { return window_; }
    IWebBrowser2* Browser() const { return browser_; }
    LONG References() const { return refs_; }
    // Objects alive in the process (a leak check for tests).
    static LONG Alive();

    // IUnknown (shared by all five interfaces).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: window.external and the control's events.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    // IOleClientSite.
    HRESULT STDMETHODCALLTYPE SaveObject() override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override;
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override;
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

    // IOleWindow (in-place site and frame).
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override;

    // IOleInPlaceSite.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
    HRESULT STDMETHODCALLTYPE OnUIActivate() override;
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override;
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override;
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rect) override;

    // IOleInPlaceUIWindow / IOleInPlaceFrame.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override;
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override;
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override;
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override;
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override;
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override;
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override;

    // IDocHostUIHandler.
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override;
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override;
    HRESULT STDMETHODCALLTYPE HideUI() override;
    HRESULT STDMETHODCALLTYPE UpdateUI() override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR*, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget**) override;
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR*) override;
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject**) override;

private:
    CMY_WebIE();
    ~CMY_WebIE();
    CMY_WebIE(const CMY_WebIE&) = delete;
    CMY_WebIE& operator=(const CMY_WebIE&) = delete;
    bool CreateControl();
    void ReleaseControl();

    volatile LONG refs_ = 0;
    bool oleInitialized_ = false;
    IStorage* storage_ = nullptr;
    IOleObject* oleObject_ = nullptr;
    IOleInPlaceObject* inPlaceObject_ = nullptr;
    HWND window_ = nullptr;
    RECT client_{};
    IWebBrowser2* browser_ = nullptr;
    IConnectionPoint* eventsPoint_ = nullptr;
    DWORD eventsCookie_ = 0;
    std::wstring name_;
};

// window handle -> its CMY_WebIE, one entry per live Internet Explorer window.
extern std::map<HWND, CMY_WebIE*> IEWindowMap;
// key of a window.external method name (NameKey) or control event id ->
// native handler.
extern std::unordered_map<uint32_t, ExternalFunction> ExternalFunctionMap;

// Enters the host's window.external methods ("DeDoroResult") at start-up.
void EnterExternalFunctions();
// The class procedure of IE_WINDOW_CLASS.
LRESULT CALLBACK IeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Script functions of this family.
extern const FunctionList IeWindowFunctions;
