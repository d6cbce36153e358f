/*
 * Hosts the system's WebBrowser control in a window of its own and lets its pages call back into
 * the program. The script function at the end creates the object, which embeds the control first,
 * then gets a window and is entered in IEWindowMap. From then on the window procedure finds the
 * object through that map: WM_SIZE activates and fits the control, WM_DESTROY takes the control
 * down and gives up the window's reference. Control events and window.external calls both arrive
 * at Invoke, where ExternalFunctionMap picks a handler by number.
 */
#include "windows/ie_window.h"

#include <exdispid.h>
#include <mshtmdid.h>

#include "host/base/crc32.h"
#include "host/bridge/bridge.h"
#include "windows/window_naming.h"
#include "windows/web_window.h"

// Holds plain pointers without a counted reference, so an entry has to go before the window's
// reference is released; WM_DESTROY keeps to that order.
std::map<HWND, CMY_WebIE*> IEWindowMap;
std::unordered_map<uint32_t, ExternalFunction> ExternalFunctionMap;

namespace {

// Changed only by the constructor and destructor, with interlocked calls, so it returns to 0 once
// the last object is freed.
volatile LONG g_alive = 0;

// Handed to the control by GetHostInfo: pages get no text selection, no 3D border and no scroll
// bars, and their form controls are drawn with visual themes.
constexpr DWORD kHostFlags =
    DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME;

// window.external.DeDoroResult(...): pages report to it; the host has
// nothing to do with the report.
void DeDoroResult(DISPPARAMS*) {}

// Null is a normal answer: messages sent during CreateWindowExW arrive before the window is
// entered, and a window being replaced has already been taken out.
CMY_WebIE* FindIeWindow(HWND hwnd) {
    auto it = IEWindowMap.find(hwnd);
    return it == IEWindowMap.end() ? nullptr : it->second;
}

}  // namespace

// The key must come from NameKey, because GetIDsOfNames gives the page that same value as the
// method's id. Entering a name again changes nothing, since emplace keeps the first handler.
void EnterExternalFunctions() { ExternalFunctionMap.emplace(NameKey(L"DeDoroResult"), DeDoroResult); }

LONG CMY_WebIE::Alive() { return g_alive; }

CMY_WebIE::CMY_WebIE() { InterlockedIncrement(&g_alive); }

CMY_WebIE::~CMY_WebIE() {
    // Does nothing after Destroy, which has already cleared the pointers. When Create fails, it
    // gives back the storage and the OLE initialization obtained so far.
    ReleaseControl();
    InterlockedDecrement(&g_alive);
}

// The object lives as long as anyone holds a reference: its window holds
// the creator's one until WM_DESTROY, the control holds its own while it
// keeps the site. Freeing it at window destruction while the control still
// held a pointer (or never freeing it) would leave a dangling site or a leak.
CMY_WebIE* CMY_WebIE::Create() {
    CMY_WebIE* ie = new (std::nothrow) CMY_WebIE();
    if (!ie)
        return nullptr;
    // The count starts at 0, so the creator's reference is taken before the control sees this
    // object. Otherwise a paired AddRef and Release during OleCreate would reach 0 and delete it
    // halfway through.
    ie->AddRef();
    if (!ie->CreateControl()) {
        ie->Release();
        return nullptr;
    }
    return ie;
}

bool CMY_WebIE::CreateControl() {
    HRESULT hr = OleInitialize(nullptr);
    // S_FALSE (OLE was already initialized on this thread) counts as success and must be balanced
    // as well. RPC_E_CHANGED_MODE does not stop the creation, but leaves the flag false, so
    // OleUninitialize is not called for an initialization that never took place.
    oleInitialized_ = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
        return false;
    // OleCreate needs a storage for the embedded object. With a null name the system makes a
    // temporary file, which STGM_DELETEONRELEASE removes at the last release.
    if (FAILED(StgCreateDocfile(nullptr,
                                STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_DELETEONRELEASE, 0,
                                &storage_)))
        return false;
    if (FAILED(OleCreate(CLSID_WebBrowser, IID_IOleObject, OLERENDER_DRAW, nullptr,
                         static_cast<IOleClientSite*>(this), storage_, (void**)&oleObject_))) {
        oleObject_ = nullptr;
        return false;
    }
    // Not fatal: the users of inPlaceObject_ test it for null first.
    if (FAILED(oleObject_->QueryInterface(IID_IOleInPlaceObject, (void**)&inPlaceObject_)))
        inPlaceObject_ = nullptr;
    return true;
}

int CMY_WebIE::CreateControlWindow(const wchar_t* name, DWORD style, DWORD exStyle, HWND owner) {
    // On each failure below, the object stays alive and the caller still holds its reference; a
    // window that fails here is never in IEWindowMap, so its WM_DESTROY releases nothing.
    if (!oleObject_)
        return 1;
    name_ = name ? name : L"";
    if (window_) {
        HWND old = window_;
        // The old window's destruction must not tear this object down.
        IEWindowMap.erase(old);
        window_ = nullptr;
        DestroyWindow(old);
    }
    // Created with no size. The control is activated only when a later WM_SIZE reaches
    // SizeToWindow.
    window_ = CreateWindowExW(exStyle, IE_WINDOW_CLASS, name_.c_str(), style, 0, 0, 0, 0, owner, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        return 1;
    // The browser interface and the event subscription belong to the control, not to the window,
    // so a replacement window reuses them.
    if (!browser_) {
        if (FAILED(oleObject_->QueryInterface(IID_IWebBrowser2, (void**)&browser_))) {
            browser_ = nullptr;
            DestroyWindow(window_);
            window_ = nullptr;
            return 1;
        }
        IConnectionPointContainer* container = nullptr;
        if (SUCCEEDED(oleObject_->QueryInterface(IID_IConnectionPointContainer, (void**)&container))) {
            // Events are optional: without them the window still works. If Advise fails, the point
            // is dropped at once, so a non-null eventsPoint_ means that eventsCookie_ is valid for
            // Unadvise.
            if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &eventsPoint_)) &&
                FAILED(eventsPoint_->Advise(static_cast<IDispatch*>(this), &eventsCookie_))) {
                eventsPoint_->Release();
                eventsPoint_ = nullptr;
            }
            container->Release();
        }
    }
    // emplace leaves an existing name alone: if a window called "a" is open, a second "a" is
    // created and shown, but the name still leads to the first.
    WindowNameMap.emplace(NameKey(name_), window_);
    // Must precede ShowWindow, so that a WM_SIZE sent while showing finds the object.
    IEWindowMap.emplace(window_, this);
    ShowWindow(window_, SW_SHOW);
    return 0;
}

void CMY_WebIE::SizeToWindow() {
    if (!window_ || !oleObject_)
        return;
    // client_ is filled before DoVerb because the control asks for it through GetWindowContext
    // while it activates.
    GetClientRect(window_, &client_);
    oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, window_,
                       &client_);
    if (browser_) {
        browser_->put_Left(0);
        browser_->put_Top(0);
        // A client rectangle starts at (0, 0), so right and bottom are the width and height: an
        // 800 × 600 client area gives 800 and 600.
        browser_->put_Width(client_.right);
        browser_->put_Height(client_.bottom);
    }
}

// The order matters: events end first, the object is deactivated and closed before its site is
// taken away, the storage outlives the object using it, and OLE is uninitialized only after the
// interfaces are released. Each pointer is cleared, so a second call is harmless.
void CMY_WebIE::ReleaseControl() {
    if (eventsPoint_) {
        eventsPoint_->Unadvise(eventsCookie_);
        eventsPoint_->Release();
        eventsPoint_ = nullptr;
    }
    if (inPlaceObject_) {
        inPlaceObject_->InPlaceDeactivate();
        inPlaceObject_->Release();
        inPlaceObject_ = nullptr;
    }
    if (oleObject_) {
        // The control lets go of its site (and its references to us) here.
        oleObject_->Close(OLECLOSE_NOSAVE);
        oleObject_->SetClientSite(nullptr);
        oleObject_->Release();
        oleObject_ = nullptr;
    }
    if (browser_) {
        browser_->Release();
        browser_ = nullptr;
    }
    if (storage_) {
        storage_->Release();
        storage_ = nullptr;
    }
    if (oleInitialized_) {
        OleUninitialize();
        oleInitialized_ = false;
    }
}

void CMY_WebIE::Destroy() {
    HWND window = window_;
    // Every name of this window goes; a name that another window kept (an
    // earlier window of the same name) is not this window's and stays.
    for (auto it = WindowNameMap.begin(); it != WindowNameMap.end();) {
        // With no window, as after a failed CreateControlWindow, no name matches and the map stays
        // as it is.
        if (window && it->second == window)
            it = WindowNameMap.erase(it);
        else
            ++it;
    }
    name_.clear();
    AddRef();  // the control's last releases must not free us mid-call
    ReleaseControl();
    // Cleared only after the control is gone, so GetWindow can still answer while the control
    // closes.
    window_ = nullptr;
    Release();
}

// ---- IUnknown ----

HRESULT CMY_WebIE::QueryInterface(REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    // IUnknown is always answered with the IDispatch base: COM compares IUnknown pointers to tell
    // objects apart, and each of the five bases has a different address.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2)
        *out = static_cast<IDispatch*>(this);
    else if (riid == IID_IOleClientSite)
        *out = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleInPlaceSite)
        *out = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleInPlaceFrame)
        *out = static_cast<IOleInPlaceFrame*>(this);
    else if (riid == IID_IDocHostUIHandler)
        *out = static_cast<IDocHostUIHandler*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CMY_WebIE::AddRef() { return InterlockedIncrement(&refs_); }

ULONG CMY_WebIE::Release() {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0)
        delete this;
    // Returns the local copy, since the object may no longer exist here.
    return n;
}

// ---- IDispatch ----

HRESULT CMY_WebIE::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CMY_WebIE::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CMY_WebIE::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
    if (!names || !names[0] || !ids)
        return E_NOTIMPL;
    // Every name gets an id, even one without a handler; such a call then succeeds in Invoke and
    // does nothing. The cast keeps all 32 bits: key 0xF0000000 becomes -268435456 and turns back
    // into the same key in Invoke.
    ids[0] = (DISPID)NameKey(names[0]);
    return S_OK;
}

HRESULT CMY_WebIE::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    // Control events and page calls share one number space; this event is tested first, and other
    // ids go to the map. No result is written, so a page gets no value back from its call.
    if (id == DISPID_DOCUMENTCOMPLETE) {
        if (window_)
            ShowWindow(window_, SW_SHOW);
        return S_OK;
    }
    auto it = ExternalFunctionMap.find((uint32_t)id);
    if (it != ExternalFunctionMap.end())
        it->second(params);
    return S_OK;
}

// ---- IOleClientSite ----

HRESULT CMY_WebIE::SaveObject() { return S_OK; }
HRESULT CMY_WebIE::GetMoniker(DWORD, DWORD, IMoniker** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}
HRESULT CMY_WebIE::GetContainer(IOleContainer** out) {
    if (out)
        *out = nullptr;
    return E_FAIL;
}
HRESULT CMY_WebIE::ShowObject() { return S_OK; }
HRESULT CMY_WebIE::OnShowWindow(BOOL) { return S_OK; }
HRESULT CMY_WebIE::RequestNewObjectLayout() { return S_OK; }

// ---- IOleWindow ----

HRESULT CMY_WebIE::GetWindow(HWND* out) {
    if (!out)
        return E_POINTER;
    *out = window_;
    return S_OK;
}
HRESULT CMY_WebIE::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// ---- IOleInPlaceSite ----

HRESULT CMY_WebIE::CanInPlaceActivate() { return S_OK; }
HRESULT CMY_WebIE::OnInPlaceActivate() { return S_OK; }
HRESULT CMY_WebIE::OnUIActivate() { return S_OK; }

HRESULT CMY_WebIE::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                    LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (frame) {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The caller receives a counted frame pointer and releases it itself.
        AddRef();
    }
    if (doc)
        *doc = nullptr;
    if (pos)
        *pos = client_;
    if (clip)
        *clip = client_;
    if (info) {
        info->cb = sizeof(OLEINPLACEFRAMEINFO);
        info->fMDIApp = FALSE;
        // For a popup window GetParent gives the owner, for other top-level windows null.
        info->hwndFrame = window_ ? GetParent(window_) : nullptr;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT CMY_WebIE::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT CMY_WebIE::OnUIDeactivate(BOOL) { return S_OK; }
HRESULT CMY_WebIE::OnInPlaceDeactivate() { return S_OK; }
HRESULT CMY_WebIE::DiscardUndoState() { return S_OK; }
HRESULT CMY_WebIE::DeactivateAndUndo() { return S_OK; }
HRESULT CMY_WebIE::OnPosRectChange(LPCRECT rect) {
    // Grants the control the rectangle it asks for, as position and clip alike; client_ keeps the
    // size from the last WM_SIZE.
    if (inPlaceObject_ && rect)
        inPlaceObject_->SetObjectRects(rect, rect);
    return S_OK;
}

// ---- IOleInPlaceFrame ----

HRESULT CMY_WebIE::GetBorder(LPRECT) { return S_OK; }
HRESULT CMY_WebIE::RequestBorderSpace(LPCBORDERWIDTHS) { return S_OK; }
HRESULT CMY_WebIE::SetBorderSpace(LPCBORDERWIDTHS) { return S_OK; }
HRESULT CMY_WebIE::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }
HRESULT CMY_WebIE::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT CMY_WebIE::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
HRESULT CMY_WebIE::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT CMY_WebIE::SetStatusText(LPCOLESTR) { return E_NOTIMPL; }
HRESULT CMY_WebIE::EnableModeless(BOOL) { return E_NOTIMPL; }
HRESULT CMY_WebIE::TranslateAccelerator(LPMSG, WORD) { return E_NOTIMPL; }

// ---- IDocHostUIHandler ----

HRESULT CMY_WebIE::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }
HRESULT CMY_WebIE::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info)
        return S_FALSE;
    info->dwFlags = kHostFlags;
    return S_OK;
}
HRESULT CMY_WebIE::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                          IOleInPlaceUIWindow*) {
    return E_NOTIMPL;
}
HRESULT CMY_WebIE::HideUI() { return E_NOTIMPL; }
HRESULT CMY_WebIE::UpdateUI() { return E_NOTIMPL; }
HRESULT CMY_WebIE::OnDocWindowActivate(BOOL) { return E_NOTIMPL; }
HRESULT CMY_WebIE::OnFrameWindowActivate(BOOL) { return E_NOTIMPL; }
HRESULT CMY_WebIE::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return E_NOTIMPL; }
HRESULT CMY_WebIE::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return E_NOTIMPL; }
// With no key path supplied, the control reads its usual registry settings.
HRESULT CMY_WebIE::GetOptionKeyPath(LPOLESTR* out, DWORD) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}
HRESULT CMY_WebIE::GetDropTarget(IDropTarget*, IDropTarget** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}
// The control takes its own reference on what it is given (the usual
// contract for an out-interface); handing it one uncounted would let it
// release the object from under the window.
HRESULT CMY_WebIE::GetExternal(IDispatch** out) {
    if (!out)
        return E_POINTER;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}
// Declining leaves the address unchanged and navigation goes on.
HRESULT CMY_WebIE::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}
HRESULT CMY_WebIE::FilterDataObject(IDataObject*, IDataObject** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

// ---- Window procedure ----

LRESULT CALLBACK IeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (CMY_WebIE* ie = FindIeWindow(hwnd))
            ie->SizeToWindow();
        return 0;
    case WM_CLOSE:
        return DestroyWindow(hwnd);
    case WM_DESTROY:
        if (CMY_WebIE* ie = FindIeWindow(hwnd)) {
            // Taken out first, so messages sent to the window while the control closes no longer
            // reach the object.
            IEWindowMap.erase(hwnd);
            ie->Destroy();
            ie->Release();  // the window's reference
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Script function ----

// wieCreateWindow(name, style, exStyle, ownerName, url) -> undefined
static jsValue WKE_CALL js_wieCreateWindow(jsExecState es) {
    std::wstring name = ArgString(es, 0);
    DWORD style = ArgLow32(es, 1);
    DWORD exStyle = ArgLow32(es, 2);
    std::wstring ownerName = ArgString(es, 3);
    std::wstring url = ArgString(es, 4);
    HWND owner = nullptr;
    // An empty owner name means no owner; a name that matches no window falls back to the calling
    // page's window.
    if (!ownerName.empty()) {
        owner = WindowByName(ownerName.c_str());
        if (!owner)
            owner = CallingWindowHandle(es);
    }
    CMY_WebIE* ie = CMY_WebIE::Create();
    if (!ie)
        return ResultUndefined();
    // From here the window holds the creator's reference.
    if (ie->CreateControlWindow(name.c_str(), style, exStyle, owner) != 0) {
        // No window took over the reference, so it is dropped here, after Destroy has made the
        // control let go of its own. The script gets undefined on failure and success alike.
        ie->Destroy();
        ie->Release();
        return ResultUndefined();
    }
    if (IWebBrowser2* browser = ie->Browser()) {
        // Set before navigating, so that the first page's dialogs are suppressed too.
        browser->put_Silent(VARIANT_TRUE);
        BSTR address = SysAllocString(url.c_str());
        // One empty variant stands for all four optional arguments: flags, target frame, post data
        // and headers.
        VARIANT empty;
        VariantInit(&empty);
        browser->Navigate(address, &empty, &empty, &empty, &empty);
        // Navigate takes the address as an input only, so the string remains the caller's to free.
        SysFreeString(address);
    }
    return ResultUndefined();
}

// The 5 matches the arguments read above, indexes 0 to 4.
static const BoundFunction kFunctions[] = {
    {"wieCreateWindow", 5, js_wieCreateWindow},
};

const FunctionList IeWindowFunctions = kFunctions;
