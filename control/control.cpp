// The tarnlink control: the dual interface with its two methods and the
// plumbing an ActiveX host expects (site, in-place activation windowed or
// windowless, drawing, quick activation, class information, one connection
// point for the empty events interface, error information and object
// safety). Aggregatable: every interface but the inner IUnknown delegates
// to the controlling unknown.
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

#include "control/box_folders.h"
#include "control/module.h"
#include "control/tarnlink.h"

namespace tarnlink {
namespace {

// GetMiscStatus and QuickActivate both report this one value, so a host gets the same answer by
// either route. OLEMISC_SETCLIENTSITEFIRST asks the host to hand over its site before other
// initialisation.
constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
constexpr DWORD kWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kSafeForScripting = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
constexpr wchar_t kCaption[] = L"ATL 10.00";

// Takes the pointer by reference so that the caller's own variable becomes null; a repeated call
// on it then does nothing.
template <class T>
void ReleaseAndClear(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// QueryInterface of a small object that offers IUnknown and one interface.
template <class I>
HRESULT QueryOne(I* self, REFIID iid, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    // The caller's reference is taken through self. For EventsPoint that lands on the owning
    // control's count, for PointEnumerator on the enumerator's own count.
    if (riid == IID_IUnknown || riid == iid) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// The new value is referenced before the old one is released. Otherwise, assigning the pointer
// already held could destroy the object if this was its last reference. A null value simply clears
// the target.
template <class T>
void Assign(T*& target, T* value) {
    if (value)
        value->AddRef();
    if (target)
        target->Release();
    target = value;
}

// The text is centred horizontally, with its baseline at the vertical middle: bounds of 0, 0, 100,
// 50 put the reference point at (50, 25). The alignment and background mode are put back because
// Draw passes in a device context that belongs to the host.
void DrawCaption(HDC dc, const RECT& bounds) {
    UINT old_align = SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    int old_mode = SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, kCaption,
             (int)wcslen(kCaption));
    SetBkMode(dc, old_mode);
    SetTextAlign(dc, old_align);
}

// HIMETRIC <-> pixels on the screen.
SIZEL PixelsToHimetric(SIZE pixels) {
    // There are 2540 HIMETRIC units to an inch, and MulDiv rounds to the nearest. At 96 dots per
    // inch, the initial 100 by 50 pixels become 2646 by 1323.
    HDC dc = GetDC(nullptr);
    SIZEL out = {MulDiv(pixels.cx, 2540, GetDeviceCaps(dc, LOGPIXELSX)),
                 MulDiv(pixels.cy, 2540, GetDeviceCaps(dc, LOGPIXELSY))};
    ReleaseDC(nullptr, dc);
    return out;
}

class Control;

// The single connection point, for _ItarnlinkEvents. The control fires
// nothing, but hosts subscribe and must be able to unsubscribe.
class EventsPoint final : public IConnectionPoint {
public:
    explicit EventsPoint(Control* owner) : owner_(owner) {}
    // Sinks that never called Unadvise still hold the reference taken in Advise; it is given back
    // here.
    ~EventsPoint() {
        for (Sink& s : sinks_)
            s.sink->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return QueryOne<IConnectionPoint>(this, IID_IConnectionPoint, riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid)
            return E_POINTER;
        *iid = DIID__ItarnlinkEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        if (!sink)
            return E_POINTER;
        // The reference that QueryInterface returns becomes the one the list owns, so there is no
        // further AddRef. A plain IDispatch is accepted too, as scripting hosts often offer only
        // that. A sink with neither interface is refused and its cookie stays 0.
        IUnknown* events = nullptr;
        if (FAILED(sink->QueryInterface(DIID__ItarnlinkEvents, (void**)&events)) &&
            FAILED(sink->QueryInterface(IID_IDispatch, (void**)&events)))
            return CONNECT_E_CANNOTCONNECT;
        sinks_.push_back({next_cookie_, events});
        *cookie = next_cookie_++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        for (size_t i = 0; i < sinks_.size(); ++i) {
            if (sinks_[i].cookie == cookie) {
                // The entry leaves the list before the sink is released, because Release runs
                // foreign code that may call back into this object and must not find a dead
                // pointer in the list.
                IUnknown* sink = sinks_[i].sink;
                sinks_.erase(sinks_.begin() + i);
                sink->Release();
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    size_t Connections() const { return sinks_.size(); }

private:
    struct Sink {
        DWORD cookie;
        IUnknown* sink;
    };
    Control* owner_;
    std::vector<Sink> sinks_;
    // Cookies start at 1, which leaves 0 free to mean no connection.
    DWORD next_cookie_ = 1;
};

// Enumerates the one connection point.
class PointEnumerator final : public IEnumConnectionPoints {
public:
    // The reference on the point is passed on to the control, so an enumerator that outlives every
    // other reference still keeps the control alive.
    PointEnumerator(IConnectionPoint* point, ULONG position) : point_(point), position_(position) {
        point_->AddRef();
        ObjectCreated();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return QueryOne<IEnumConnectionPoints>(this, IID_IEnumConnectionPoints, riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            // The point is released while the member can still be read. The result is returned
            // from the local n, since refs_ is gone after the delete.
            point_->Release();
            delete this;
            ObjectDestroyed();
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
        // By the COM enumerator contract, fetched may be null only when at most one element is
        // asked for.
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        // position_ is 0 before the point and 1 after it. From the start, Next(3) stores one
        // pointer, reports 1 and returns S_FALSE; a further Next(1) stores none and also returns
        // S_FALSE.
        if (count > 0 && position_ == 0) {
            out[0] = point_;
            point_->AddRef();
            n = 1;
            position_ = 1;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // left is 1 or 0. From the start, Skip(1) moves to the end with S_OK, while Skip(2) stops
        // at the end with S_FALSE. position_ therefore cannot pass 1, which keeps this subtraction
        // from wrapping.
        ULONG left = 1 - position_;
        position_ = count >= left ? 1 : position_ + count;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy keeps the current position and begins with one reference, which belongs to the
    // caller.
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
        if (!out)
            return E_POINTER;
        *out = new PointEnumerator(point_, position_);
        return S_OK;
    }

private:
    LONG refs_ = 1;
    IConnectionPoint* point_;
    ULONG position_;
};

// The object behind all the interfaces. Activation has stages: a client site is set, then
// in_place_site_ is held while in-place active, then ui_active_ is set while UI active;
// InPlaceDeactivate undoes the last two in reverse order. While in-place active, the control
// either owns window_ or is windowless and drawn by the host through Draw. Only the reference
// count is changed with interlocked operations; the other fields are plain.
class Control final : public Itarnlink,
                      public IOleControl,
                      public IOleObject,
                      public IOleInPlaceActiveObject,
                      public IOleInPlaceObjectWindowless,
                      public IViewObjectEx,
                      public IQuickActivate,
                      public IDataObject,
                      public IProvideClassInfo2,
                      public IConnectionPointContainer,
                      public ISupportErrorInfo,
                      public IObjectSafety {
public:
    // The outer unknown is stored without AddRef, as COM aggregation requires: the outer object
    // owns this one, and a counted pointer back would keep both alive forever. Without an outer
    // object, the control's own inner unknown takes that place, so the delegating methods need no
    // special case.
    explicit Control(IUnknown* outer) : inner_(this), events_(this) {
        outer_ = outer ? outer : &inner_;
        SIZE pixels = {100, 50};
        extent_ = PixelsToHimetric(pixels);
        ObjectCreated();
    }
    // Deactivation comes first because it still has to destroy the window and notify the in-place
    // site. The remaining pointers may be null, which ReleaseAndClear accepts.
    ~Control() {
        InPlaceDeactivate();
        ReleaseAndClear(client_site_);
        ReleaseAndClear(advise_holder_);
        ReleaseAndClear(data_advise_holder_);
        ReleaseAndClear(view_sink_);
        ReleaseAndClear(type_info_);
        ObjectDestroyed();
    }

    // Gives the creator the unknown that really counts this object's references, as opposed to the
    // delegating one that Control's interfaces expose.
    IUnknown* Inner() { return &inner_; }

    // IUnknown: delegated.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return outer_->QueryInterface(riid, out);
    }
    // Without aggregation outer_ is inner_, so this ends in InnerAddRef. With aggregation the
    // count of the outer object changes and refs_ stays untouched.
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

    // IDispatch, from the type library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        HRESULT hr = EnsureTypeInfo();
        if (FAILED(hr))
            return hr;
        // The cached pointer stays with the control; the caller receives a reference of its own
        // and must release it.
        type_info_->AddRef();
        *out = type_info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        HRESULT hr = EnsureTypeInfo();
        if (FAILED(hr))
            return hr;
        return DispGetIDsOfNames(type_info_, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* arg_err) override {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        HRESULT hr = EnsureTypeInfo();
        if (FAILED(hr))
            return hr;
        // DispInvoke calls through the vtable that the type information describes, so it must be
        // given exactly the Itarnlink base. Another base of this class would have a different
        // vtable at its address.
        return DispInvoke(static_cast<Itarnlink*>(this), type_info_, id, flags, params, result, excep,
                          arg_err);
    }

    // Itarnlink.
    HRESULT STDMETHODCALLTYPE IsFileExists(BSTR file_path, LONG* result) override {
        // A refused path, a missing file and a null path all give 0 with S_OK, so the caller
        // cannot tell a refusal from an absence. CheckURLProtocol also relies on the result being
        // written at each call.
        if (!result)
            return S_OK;
        *result = 0;
        if (!file_path)
            return S_OK;
        // A BSTR may hold a NUL that would cut the name the system sees.
        std::wstring path(file_path, SysStringLen(file_path));
        if (path.find(L'\0') != std::wstring::npos || !MayAnswerAbout(path))
            return S_OK;
        // The answer is 1 only if the file can be opened for reading now. A file that another
        // process holds open for writing gives 0, because only read sharing is offered, and so
        // does a directory, which CreateFileW does not open without backup semantics.
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            *result = 1;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckURLProtocol(BSTR name, LONG* result) override {
        if (!result)
            return S_FALSE;
        *result = 0;
        if (!name)
            return S_OK;
        // One key name below Software\Classes, nothing else.
        std::wstring protocol(name, SysStringLen(name));
        // Registry key names hold at most 255 characters, so a longer name cannot exist.
        if (protocol.empty() || protocol.size() > 255)
            return S_OK;
        for (wchar_t c : protocol) {
            if (c < 0x20 || c == L'\\')
                return S_OK;
        }
        // View 0 is the default view of the process; the other two name the 32-bit and 64-bit
        // views explicitly. The search ends at the first view whose program file is found, so a
        // stale entry in one view does not hide a good one in another.
        for (unsigned view : {0u, (unsigned)KEY_WOW64_32KEY, (unsigned)KEY_WOW64_64KEY}) {
            HKEY key;
            std::wstring subkey = L"Software\\Classes\\" + protocol;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &key) !=
                ERROR_SUCCESS)
                continue;
            // The open only tests that the key exists in this view; ReadUrlProtocolValue opens it
            // again for the value.
            RegCloseKey(key);
            BSTR program = SysAllocString(ReadUrlProtocolValue(protocol, view).c_str());
            if (!program)
                return E_OUTOFMEMORY;
            // Going through IsFileExists applies the same folder rule to the registered path. A
            // protocol of some other program therefore reports 0, even if that program is
            // installed, unless its file lies in one of the box's folders. A key without a usable
            // value gives an empty path, which also ends as 0.
            static_cast<Itarnlink*>(this)->IsFileExists(program, result);
            SysFreeString(program);
            if (*result == 1)
                return S_OK;
        }
        return S_OK;
    }

    // IOleControl.
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
        if (!info)
            return E_POINTER;
        if (info->cb < sizeof(CONTROLINFO))
            return E_INVALIDARG;
        info->hAccel = nullptr;
        info->cAccel = 0;
        info->dwFlags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override {
        freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
        return S_OK;
    }

    // IOleObject.
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        // A null site means that the host is letting go, so the control leaves its in-place state
        // before the site reference is dropped.
        if (!site)
            InPlaceDeactivate();
        Assign(client_site_, site);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) override {
        if (!out)
            return E_POINTER;
        *out = client_site_;
        if (client_site_)
            client_site_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        // The window and the in-place site are gone before the advise sinks hear of the close, so
        // a sink that reacts to it finds an inactive control.
        InPlaceDeactivate();
        if (advise_holder_)
            advise_holder_->SendOnClose();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND, LPCRECT) override {
        // A site passed with the verb is adopted only when none is set; it does not replace the
        // existing one. InPlaceActivate cannot work without a site.
        if (site && !client_site_)
            SetClientSite(site);
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
            return InPlaceActivate(false);
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(true);
        case OLEIVERB_HIDE:
            // Hiding ends UI activation but keeps the control in-place active. A later show verb
            // finds in_place_site_ still set, skips the setup and only makes the same window
            // visible again.
            UIDeactivate();
            if (window_)
                ShowWindow(window_, SW_HIDE);
            return S_OK;
        default:
            // Negative numbers are reserved for verbs that OLE defines, and an unsupported one is
            // an error. Other unknown verbs get OLEOBJ_S_INVALIDVERB, which is a success code, so
            // FAILED does not catch it.
            return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
        }
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) override {
        // The verbs are not listed in code: OLE reads them from the registration of the class.
        return OleRegEnumVerbs(CLSID_tarnlink, out);
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) override {
        if (!out)
            return E_POINTER;
        *out = CLSID_tarnlink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* out) override {
        return OleRegGetUserType(CLSID_tarnlink, form, out);
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!size)
            return E_POINTER;
        // This size is in HIMETRIC and is only stored for GetExtent. The size on screen comes
        // separately, in pixels, through SetObjectRects.
        extent_ = *size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!size)
            return E_POINTER;
        *size = extent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* cookie) override {
        // The holder keeps the list of sinks and is created at the first subscription. Until then
        // Unadvise answers OLE_E_NOCONNECTION, and Close has nobody to notify.
        if (!advise_holder_) {
            HRESULT hr = CreateOleAdviseHolder(&advise_holder_);
            if (FAILED(hr))
                return hr;
        }
        return advise_holder_->Advise(sink, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        return advise_holder_ ? advise_holder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return advise_holder_ ? advise_holder_->EnumAdvise(out) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
        if (!status)
            return E_POINTER;
        *status = kMiscStatus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow (both in-place interfaces).
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out)
            return E_POINTER;
        *out = window_;
        // A windowless or inactive control has no window, so the host gets a null handle together
        // with E_FAIL.
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceActiveObject.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

    // IOleInPlaceObject / IOleInPlaceObjectWindowless.
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
        // Returning early when inactive lets the destructor, Close, SetClientSite and a failed
        // activation all call this without checking the state first.
        if (!in_place_site_)
            return S_OK;
        // This must run while in_place_site_ is still set, or the site would not be told that UI
        // activation ended.
        UIDeactivate();
        if (window_) {
            DestroyWindow(window_);
            window_ = nullptr;
        }
        // The member is cleared before the host is notified. If the host calls back into
        // InPlaceDeactivate, that call finds nothing to do, and the reference held in the local is
        // released exactly once.
        IOleInPlaceSite* site = in_place_site_;
        in_place_site_ = nullptr;
        IOleInPlaceSiteWindowless* windowless_site = nullptr;
        // The notification mirrors the way activation was announced: a site told through
        // OnInPlaceActivateEx hears OnInPlaceDeactivateEx, where TRUE means that no redraw is
        // needed, and a windowed one hears the plain call.
        if (windowless_ &&
            SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless, (void**)&windowless_site))) {
            windowless_site->OnInPlaceDeactivateEx(TRUE);
            windowless_site->Release();
        } else {
            site->OnInPlaceDeactivate();
        }
        windowless_ = false;
        site->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override {
        if (!ui_active_)
            return S_OK;
        // The flag drops before the callback, so a nested call from the host returns at once
        // instead of notifying twice.
        ui_active_ = false;
        if (in_place_site_)
            in_place_site_->OnUIDeactivate(FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
        if (!position)
            return E_POINTER;
        // The rectangle is kept even without a window, because a windowless Draw without bounds
        // falls back to it. The clipping rectangle is ignored.
        bounds_ = *position;
        if (window_)
            SetWindowPos(window_, nullptr, position->left, position->top, position->right - position->left,
                         position->bottom - position->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
        // S_FALSE tells the windowless host that the message was not handled here and needs
        // default processing.
        if (result)
            *result = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    // IViewObject / IViewObject2 / IViewObjectEx.
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
                                   LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!dc)
            return E_INVALIDARG;
        // Null bounds are valid only for a windowless control, which then draws at its last known
        // position. In any other case the caller has to say where to draw.
        RECT r = bounds_;
        if (bounds)
            r = {bounds->left, bounds->top, bounds->right, bounds->bottom};
        else if (!windowless_)
            return E_INVALIDARG;
        DrawCaption(dc, r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                          LOGPALETTE** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
        // There is room for one view sink: a new one replaces the old, and null removes it.
        Assign(view_sink_, sink);
        view_aspects_ = aspects;
        view_flags_ = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
        if (aspects)
            *aspects = view_aspects_;
        if (flags)
            *flags = view_flags_;
        if (sink) {
            *sink = view_sink_;
            if (view_sink_)
                view_sink_->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, SIZEL* size) override {
        // IViewObject2 and IOleObject each declare a GetExtent; both report the same stored size,
        // and the extra drawing arguments do not matter.
        return GetExtent(aspect, size);
    }
    HRESULT STDMETHODCALLTYPE GetRect(DWORD, RECTL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override {
        if (!status)
            return E_POINTER;
        *status = 0;  // the caption is drawn over the container's background
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT where, LONG,
                                            DWORD* hit) override {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        // PtInRect counts the left and top edges as inside, but not the right and bottom ones.
        // With bounds 0, 0, 100, 50 the point (99, 49) is a hit and (100, 50) is outside.
        if (!bounds || !hit)
            return E_POINTER;
        *hit = PtInRect(bounds, where) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT loc, LONG,
                                           DWORD* hit) override {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (!bounds || !loc || !hit)
            return E_POINTER;
        // The intersection itself is not used, only whether it is empty. Rectangles that merely
        // share an edge have an empty intersection and count as outside.
        RECT common;
        *hit = IntersectRect(&common, bounds, loc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                               LPSIZEL) override {
        return E_NOTIMPL;
    }

    // IQuickActivate.
    HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* container, QACONTROL* control) override {
        if (!container || !control)
            return E_POINTER;
        // The sizes are checked before other fields are touched, so a shorter structure is neither
        // read nor written past its end. Larger ones are accepted.
        if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL))
            return E_INVALIDARG;
        // This one call stands in for separate calls to SetClientSite, SetAdvise, GetMiscStatus
        // and the connection point's Advise. The site goes first, in keeping with
        // OLEMISC_SETCLIENTSITEFIRST.
        SetClientSite(container->pClientSite);
        if (container->pAdviseSink)
            SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
        control->dwMiscStatus = kMiscStatus;
        control->dwViewStatus = 0;
        // The cookie is cleared first, so it reads 0 when no event sink is given or the sink is
        // refused. A refused sink does not make the activation fail.
        control->dwEventCookie = 0;
        control->dwPropNotifyCookie = 0;
        control->dwPointerActivationPolicy = 0;
        if (container->pUnkEventSink)
            events_.Advise(container->pUnkEventSink, &control->dwEventCookie);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL size) override {
        return SetExtent(DVASPECT_CONTENT, size);
    }
    HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL size) override {
        return GetExtent(DVASPECT_CONTENT, size);
    }

    // IDataObject: nothing to render; advise connections are kept.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        // The caller may take ptd for an allocated target device and free it, so it is cleared
        // even though the call fails.
        if (out)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                                      DWORD* cookie) override {
        if (!data_advise_holder_) {
            HRESULT hr = CreateDataAdviseHolder(&data_advise_holder_);
            if (FAILED(hr))
                return hr;
        }
        // The holder needs to know which data object the subscription is about, hence the cast to
        // exactly that base.
        return data_advise_holder_->Advise(static_cast<IDataObject*>(this), format, flags, sink, cookie);
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD cookie) override {
        return data_advise_holder_ ? data_advise_holder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return data_advise_holder_ ? data_advise_holder_->EnumAdvise(out) : OLE_E_ADVISENOTSUPPORTED;
    }

    // IProvideClassInfo2.
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ITypeLib* lib = LoadOwnTypeLib();
        if (!lib)
            return TYPE_E_CANTLOADLIBRARY;
        // This asks for the class itself, unlike EnsureTypeInfo, which asks for the Itarnlink
        // interface. The type information keeps its library alive, so the library reference can be
        // released straight away.
        HRESULT hr = lib->GetTypeInfoOfGuid(CLSID_tarnlink, out);
        lib->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override {
        if (!out)
            return E_POINTER;
        // The default event interface is the only GUID kind on offer; for any other kind the
        // output is still set to a defined value.
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = GUID_NULL;
            return E_INVALIDARG;
        }
        *out = DIID__ItarnlinkEvents;
        return S_OK;
    }

    // IConnectionPointContainer.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (!out)
            return E_POINTER;
        *out = new PointEnumerator(&events_, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != DIID__ItarnlinkEvents)
            return CONNECT_E_NOCONNECTION;
        *out = &events_;
        // The point lives inside the control, so this reference counts on the control and keeps
        // both alive.
        events_.AddRef();
        return S_OK;
    }

    // ISupportErrorInfo.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_Itarnlink ? S_OK : S_FALSE;
    }

    // IObjectSafety: safe for untrusted callers (scripting) only; the
    // control has no persisted data to be safe about.
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported,
                                                        DWORD* enabled) override {
        if (!supported || !enabled)
            return E_POINTER;
        *supported = *enabled = 0;
        if (!ScriptableInterface(riid))
            return E_NOINTERFACE;
        *supported = kSafeForScripting;
        *enabled = safety_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override {
        if (!ScriptableInterface(riid))
            return E_NOINTERFACE;
        // A request that touches an unsupported option is refused as a whole and leaves the stored
        // options as they were.
        if (mask & ~kSafeForScripting)
            return E_FAIL;
        // Only bits named in mask change. The supported option has the value 1: from 0, mask 1
        // with enabled 1 gives 1, while mask 0 with enabled 1 leaves 0.
        safety_ = (safety_ & ~mask) | (enabled & mask);
        return S_OK;
    }

    // The inner (non-delegating) unknown.
    HRESULT InnerQueryInterface(REFIID riid, void** out) {
        // This is the real interface lookup. Control's own QueryInterface arrives here directly
        // when the control stands alone, and by way of the outer object when it is aggregated.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Only IUnknown is answered with the inner object; the others get a base of Control, whose
        // reference methods delegate. Each cast matters because every base has its own address and
        // the output is an untyped pointer. IOleWindow is reached through the windowless interface
        // because Control inherits it twice, and a direct cast would be ambiguous.
        if (riid == IID_IUnknown)
            *out = &inner_;
        else if (riid == IID_IDispatch || riid == IID_Itarnlink)
            *out = static_cast<Itarnlink*>(this);
        else if (riid == IID_IOleControl)
            *out = static_cast<IOleControl*>(this);
        else if (riid == IID_IOleObject)
            *out = static_cast<IOleObject*>(this);
        else if (riid == IID_IOleInPlaceActiveObject)
            *out = static_cast<IOleInPlaceActiveObject*>(this);
        else if (riid == IID_IOleInPlaceObjectWindowless)
            *out = static_cast<IOleInPlaceObjectWindowless*>(this);
        else if (riid == IID_IOleInPlaceObject)
            *out = static_cast<IOleInPlaceObjectWindowless*>(this);
        else if (riid == IID_IOleWindow)
            *out = static_cast<IOleInPlaceObjectWindowless*>(this);
        else if (riid == IID_IViewObjectEx || riid == IID_IViewObject2 || riid == IID_IViewObject)
            *out = static_cast<IViewObjectEx*>(this);
        else if (riid == IID_IQuickActivate)
            *out = static_cast<IQuickActivate*>(this);
        else if (riid == IID_IDataObject)
            *out = static_cast<IDataObject*>(this);
        else if (riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo)
            *out = static_cast<IProvideClassInfo2*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *out = static_cast<ISupportErrorInfo*>(this);
        else if (riid == IID_IObjectSafety)
            *out = static_cast<IObjectSafety*>(this);
        else
            return E_NOINTERFACE;
        // The reference is added through the returned pointer, so it lands where the caller's
        // Release will: on the inner count for IUnknown, on the controlling unknown for the rest.
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    ULONG InnerAddRef() { return InterlockedIncrement(&refs_); }
    ULONG InnerRelease() {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            // During destruction the site may take and release a reference on the control.
            // Starting from 1 the count goes 1, 2, 1; starting from 0 it would go 0, 1, 0 and
            // delete the object a second time.
            refs_ = 1;  // guards against re-entry while the object lets go of its site
            delete this;
        }
        return n;
    }

    // The control's own window.
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // BeginPaint and EndPaint mark the area as painted; without them Windows would keep
        // sending WM_PAINT. The procedure needs no pointer to the control, since the caption is
        // constant and the bounds come from the window.
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            DrawCaption(dc, client);
            EndPaint(hwnd, &ps);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

private:
    // A separate object is needed because Control's own three IUnknown methods already delegate to
    // outer_. It is a member of the control, so the plain owner pointer cannot outlive its target.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(Control* owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            return owner_->InnerQueryInterface(riid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner_->InnerAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner_->InnerRelease(); }

    private:
        Control* owner_;
    };

    bool ScriptableInterface(REFIID riid) {
        return riid == IID_IDispatch || riid == IID_Itarnlink || riid == IID_IUnknown;
    }

    // Loads the type information at the first dispatch call and keeps it. A failure leaves
    // type_info_ null, so the next call tries again.
    HRESULT EnsureTypeInfo() {
        if (type_info_)
            return S_OK;
        ITypeLib* lib = LoadOwnTypeLib();
        if (!lib)
            return TYPE_E_CANTLOADLIBRARY;
        ITypeInfo* info = nullptr;
        HRESULT hr = lib->GetTypeInfoOfGuid(IID_Itarnlink, &info);
        lib->Release();
        if (FAILED(hr))
            return hr;
        // A dual interface comes back as its dispatch view; calls go through
        // the vtable view.
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            bool dispatch_view = attr->typekind == TKIND_DISPATCH;
            info->ReleaseTypeAttr(attr);
            HREFTYPE ref;
            ITypeInfo* vtable_view = nullptr;
            // Index -1 is how the type library interface names the vtable half of a dual
            // interface. If either lookup fails, info keeps the dispatch view and is used as it
            // is.
            if (dispatch_view && SUCCEEDED(info->GetRefTypeOfImplType((UINT)-1, &ref)) &&
                SUCCEEDED(info->GetRefTypeInfo(ref, &vtable_view))) {
                // The view takes over the variable, so the first description is released here and
                // only one reference ends up in type_info_.
                info->Release();
                info = vtable_view;
            }
        }
        type_info_ = info;
        return S_OK;
    }

    // Brings the control into place, with or without a window, and then optionally makes it UI
    // active. When it is already in place, only the UI and show steps at the end run, so repeated
    // verbs are harmless to the state.
    HRESULT InPlaceActivate(bool ui_activate) {
        if (!client_site_)
            return E_UNEXPECTED;
        if (!in_place_site_) {
            IOleInPlaceSite* site = nullptr;
            if (FAILED(client_site_->QueryInterface(IID_IOleInPlaceSite, (void**)&site)))
                return E_FAIL;
            if (site->CanInPlaceActivate() != S_OK) {
                site->Release();
                return E_FAIL;
            }
            IOleInPlaceSiteWindowless* windowless_site = nullptr;
            bool windowless = false;
            // Windowless activation is preferred, but both the interface and the site's consent
            // are needed. If either is missing, the control falls back to a window of its own.
            if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteWindowless, (void**)&windowless_site))) {
                windowless = windowless_site->CanWindowlessActivate() == S_OK;
                BOOL no_redraw = FALSE;
                if (windowless)
                    windowless_site->OnInPlaceActivateEx(&no_redraw, ACTIVATE_WINDOWLESS);
                windowless_site->Release();
            }
            if (!windowless)
                site->OnInPlaceActivate();
            // The reference in site passes to the member here and is released by
            // InPlaceDeactivate. Both fields are set before the window is created, so the failure
            // path below can undo the activation properly.
            in_place_site_ = site;
            windowless_ = windowless;

            IOleInPlaceFrame* frame = nullptr;
            IOleInPlaceUIWindow* document = nullptr;
            RECT position = {}, clip = {};
            OLEINPLACEFRAMEINFO frame_info = {sizeof(frame_info)};
            // If the host gives no context, bounds_ keeps its earlier value, for instance from
            // SetObjectRects. The frame and document pointers come with references that are not
            // needed further and are released at once.
            if (SUCCEEDED(site->GetWindowContext(&frame, &document, &position, &clip, &frame_info)))
                bounds_ = position;
            ReleaseAndClear(frame);
            ReleaseAndClear(document);

            if (!windowless_) {
                // If the site supplies no parent, the handle stays null. A WS_CHILD window cannot
                // be created without a parent, so that case ends in the failure branch below.
                HWND parent = nullptr;
                site->GetWindow(&parent);
                window_ = CreateWindowExW(0, ControlWindowClass(), nullptr, kWindowStyle, bounds_.left,
                                          bounds_.top, bounds_.right - bounds_.left,
                                          bounds_.bottom - bounds_.top, parent, nullptr, g_module, nullptr);
                if (!window_) {
                    // The host has already been told of the activation, so it must hear of the
                    // deactivation as well, and the site reference must be returned.
                    InPlaceDeactivate();
                    return E_FAIL;
                }
            }
        }
        if (ui_activate && !ui_active_) {
            // Set before the callback, so that a host which asks again from inside OnUIActivate
            // does not start a second round.
            ui_active_ = true;
            in_place_site_->OnUIActivate();
            if (window_)
                SetFocus(window_);
        }
        if (window_)
            ShowWindow(window_, SW_SHOW);
        return S_OK;
    }

    friend class EventsPoint;
    // Starts at 1 for the reference that CreateControl holds while it queries for the requested
    // interface.
    LONG refs_ = 1;
    InnerUnknown inner_;
    // Not counted, and not null once the constructor has run.
    IUnknown* outer_;
    // As a member, it is destroyed after the destructor's body, so the remaining sinks are
    // released once the site and the advise holders are gone.
    EventsPoint events_;
    IOleClientSite* client_site_ = nullptr;
    IOleInPlaceSite* in_place_site_ = nullptr;
    IOleAdviseHolder* advise_holder_ = nullptr;
    IDataAdviseHolder* data_advise_holder_ = nullptr;
    IAdviseSink* view_sink_ = nullptr;
    DWORD view_aspects_ = 0, view_flags_ = 0;
    ITypeInfo* type_info_ = nullptr;
    HWND window_ = nullptr;
    // In pixels, relative to the host's window; extent_ below is in HIMETRIC.
    RECT bounds_ = {};
    SIZEL extent_ = {};
    // Remembers which kind of activation the site was told about, so that deactivation can use the
    // matching call.
    bool windowless_ = false;
    bool ui_active_ = false;
    int freeze_events_ = 0;
    DWORD safety_ = 0;
};

// The point has no count of its own: it is part of the control, so a reference to it has to keep
// the whole control alive.
ULONG EventsPoint::AddRef() { return owner_->AddRef(); }
ULONG EventsPoint::Release() { return owner_->Release(); }
HRESULT EventsPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out)
        return E_POINTER;
    // Asking through the control's delegating QueryInterface keeps COM identity intact when the
    // control is aggregated, because the outer object gets to answer.
    return owner_->QueryInterface(IID_IConnectionPointContainer, (void**)out);
}

// Zero means that the window class is not registered at present.
ATOM g_window_class = 0;

}  // namespace

const wchar_t* ControlWindowClass() {
    // Registers the class at first use and returns the name in either case. If registration fails,
    // the atom stays 0, window creation then fails in InPlaceActivate, and the next activation
    // tries to register again.
    static const wchar_t kName[] = L"tarnlinkControlWindow";
    if (!g_window_class) {
        WNDCLASSEXW wc = {sizeof(wc)};
        wc.lpfnWndProc = Control::WindowProc;
        wc.hInstance = g_module;
        wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
        // Windows takes a system colour index plus one as a brush, so that index 0 can be told
        // from no brush.
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        wc.lpszClassName = kName;
        g_window_class = RegisterClassExW(&wc);
    }
    return kName;
}

void UnregisterControlWindowClass() {
    // The atom can stand in for the class name. Windows refuses to unregister a class that still
    // has windows, so they must be destroyed first. Clearing the atom lets a later activation
    // register the class anew.
    if (g_window_class)
        UnregisterClassW((LPCWSTR)(ULONG_PTR)g_window_class, g_module);
    g_window_class = 0;
}

// Builds a control and hands out the requested interface, leaving the caller with the only
// reference.
HRESULT CreateControl(IUnknown* outer, REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An aggregating object must ask for IUnknown, because only that request returns the inner
    // unknown through which it controls the lifetime.
    if (outer && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    Control* control = new (std::nothrow) Control(outer);
    if (!control)
        return E_OUTOFMEMORY;
    IUnknown* inner = control->Inner();
    // The count starts at 1 and a successful query without aggregation makes it 2, so the release
    // below leaves the caller's 1. If the query fails, the same release takes it from 1 to 0 and
    // destroys the control, so no separate cleanup is needed.
    HRESULT hr = inner->QueryInterface(riid, object);
    inner->Release();  // the creation reference
    return hr;
}

}  // namespace tarnlink
