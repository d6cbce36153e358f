// Internet Explorer windows as pages drive them: created and named by
// wieCreateWindow, sized and closed through the window functions by name,
// the WebBrowser control created in place and sized with the window,
// navigation requested and the control's events arriving, window.external
// reaching the external functions, and every reference returned on close.
#include <gtest/gtest.h>
#include <windows.h>
#include <exdispid.h>

#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "tests/support/script_host.h"
#include "windows/ie_window.h"
#include "windows/window_naming.h"
#include "windows/web_window.h"

using qvtest::RunScript;

namespace {

std::vector<std::wstring> g_navigations;
int g_external_calls = 0;

// Control events and external methods reach the same table.
void RecordBeforeNavigate(DISPPARAMS* params) {
    // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel): arguments come last
    // first.
    if (params && params->cArgs == 7) {
        VARIANT* url = &params->rgvarg[5];
        if (url->vt == (VT_BYREF | VT_VARIANT) && url->pvarVal->vt == VT_BSTR)
            g_navigations.push_back(url->pvarVal->bstrVal);
        else if (url->vt == VT_BSTR)
            g_navigations.push_back(url->bstrVal);
        else
            g_navigations.push_back(L"?");
    }
}

void CountExternalCall(DISPPARAMS*) { ++g_external_calls; }

CMY_WebIE* IeObject(HWND hwnd) {
    auto it = IEWindowMap.find(hwnd);
    return it == IEWindowMap.end() ? nullptr : it->second;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    return name;
}

// The control's own window inside the Internet Explorer window.
HWND ControlWindow(HWND ie) { return GetWindow(ie, GW_CHILD); }

class IeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qvtest::StartScriptHost());
        EnterExternalFunctions();
        ExternalFunctionMap[DISPID_BEFORENAVIGATE2] = RecordBeforeNavigate;
        g_navigations.clear();
    }
    void TearDown() override {
        for (auto it = IEWindowMap.begin(); it != IEWindowMap.end(); it = IEWindowMap.begin())
            DestroyWindow(it->first);
        ExternalFunctionMap.erase(DISPID_BEFORENAVIGATE2);
        EXPECT_EQ(CMY_WebIE::Alive(), 0) << "an object outlived its window";
    }
};

TEST_F(IeWindow, CreatedNamedSizedNavigatedAndReleasedOnClose) {
    RunScript(L"wieCreateWindow('qv_ie', 0x80000000, 0, '', 'about:blank')");
    HWND hwnd = WindowByName(L"qv_ie");
    ASSERT_NE(hwnd, nullptr);
    CMY_WebIE* ie = IeObject(hwnd);
    ASSERT_NE(ie, nullptr);
    EXPECT_EQ(ClassOf(hwnd), IE_WINDOW_CLASS);
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"qv_ie");
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    ASSERT_NE(ie->Browser(), nullptr);

    // Navigation was requested, and the control told its sink.
    EXPECT_TRUE(qvtest::PumpUntil([] { return !g_navigations.empty(); }, 5000));
    if (!g_navigations.empty()) {
        EXPECT_EQ(g_navigations[0], L"about:blank");
    }

    // Sized by name: the control fills the client area.
    EXPECT_EQ(RunScript(L"SetWindowPos('qv_ie', 0, 0x14, 30, 40, 320, 240)"), L"1");
    qvtest::Pump(100);
    RECT client;
    GetClientRect(hwnd, &client);
    HWND control = ControlWindow(hwnd);
    ASSERT_NE(control, nullptr) << "the control was not activated in place";
    RECT inner;
    GetClientRect(control, &inner);
    EXPECT_EQ(inner.right, client.right);
    EXPECT_EQ(inner.bottom, client.bottom);
    long width = 0, height = 0;
    ie->Browser()->get_Width(&width);
    ie->Browser()->get_Height(&height);
    EXPECT_EQ(width, client.right);
    EXPECT_EQ(height, client.bottom);

    // Resized again: the control follows.
    RunScript(L"SetWindowPos('qv_ie', 0, 0x16, 0, 0, 200, 150)");
    qvtest::Pump(100);
    GetClientRect(hwnd, &client);
    GetClientRect(ControlWindow(hwnd), &inner);
    EXPECT_EQ(inner.right, client.right);
    EXPECT_EQ(inner.bottom, client.bottom);

    // Closed by name: all its names go and the object with every reference.
    WindowNameMap.emplace(NameKey(L"qv_ie_alias"), hwnd);
    EXPECT_EQ(RunScript(L"SendMessage('qv_ie', 0x10, 0, 0)"), L"1");
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(WindowByName(L"qv_ie"), nullptr);
    EXPECT_EQ(WindowByName(L"qv_ie_alias"), nullptr);
    EXPECT_TRUE(IEWindowMap.empty());
    qvtest::Pump(50);
    EXPECT_EQ(CMY_WebIE::Alive(), 0);
}

TEST_F(IeWindow, OwnerByNameOrCallerAndNameCollisions) {
    HWND host = qvtest::ScriptWindow();
    struct Case {
        const wchar_t* name;
        const wchar_t* owner;
        HWND expected;
    } cases[] = {
        {L"qv_owned_none", L"", nullptr},
        {L"qv_owned_named", L"qv_script_host", host},
        {L"qv_owned_caller", L"no such window", host},
    };
    for (const Case& c : cases) {
        RunScript(L"wieCreateWindow('" + std::wstring(c.name) + L"', 0x80000000, 0, '" + c.owner +
                  L"', 'about:blank')");
        HWND hwnd = WindowByName(c.name);
        ASSERT_NE(hwnd, nullptr) << c.name;
        EXPECT_EQ(GetWindow(hwnd, GW_OWNER), c.expected) << c.name;
    }

    // A second window of an existing name: the first keeps the name, and
    // closing the second leaves it there.
    HWND first = WindowByName(L"qv_owned_none");
    RunScript(L"wieCreateWindow('qv_owned_none', 0x80000000, 0, '', 'about:blank')");
    EXPECT_EQ(IEWindowMap.size(), 4u);
    HWND second = nullptr;
    for (auto& [hwnd, ie] : IEWindowMap)
        if (hwnd != first && hwnd != WindowByName(L"qv_owned_named") &&
            hwnd != WindowByName(L"qv_owned_caller"))
            second = hwnd;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WindowByName(L"qv_owned_none"), first);
    SendMessageW(second, WM_CLOSE, 0, 0);
    EXPECT_EQ(WindowByName(L"qv_owned_none"), first);
    EXPECT_EQ(RunScript(L"SendMessage('qv_owned_none', 0x10, 0, 0)"), L"1");
    EXPECT_EQ(WindowByName(L"qv_owned_none"), nullptr);
}

// The container's interfaces as the control and the page's script see them.
TEST_F(IeWindow, ContainerInterfaces) {
    RunScript(L"wieCreateWindow('qv_ie_site', 0x80000000, 0, '', 'about:blank')");
    HWND hwnd = WindowByName(L"qv_ie_site");
    CMY_WebIE* ie = IeObject(hwnd);
    ASSERT_NE(ie, nullptr);
    IDispatch* external = static_cast<IDispatch*>(ie);

    for (REFIID iid : {IID_IUnknown, IID_IDispatch, DIID_DWebBrowserEvents2, IID_IOleClientSite,
                       IID_IOleInPlaceSite, IID_IOleInPlaceFrame, IID_IDocHostUIHandler}) {
        IUnknown* p = nullptr;
        EXPECT_EQ(ie->QueryInterface(iid, (void**)&p), S_OK);
        if (p)
            p->Release();
    }
    IUnknown* none = (IUnknown*)1;
    EXPECT_EQ(ie->QueryInterface(IID_IOleObject, (void**)&none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // window.external: a name's key, then Invoke with it; unknown names
    // succeed and do nothing.
    ExternalFunctionMap[NameKey(L"QvCounted")] = CountExternalCall;
    g_external_calls = 0;
    for (auto [name, calls] : {std::pair{L"DeDoroResult", 0}, {L"QvCounted", 1}, {L"NoSuchMethod", 0}}) {
        DISPID id = 0;
        LPOLESTR n = (LPOLESTR)name;
        ASSERT_EQ(external->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
        EXPECT_EQ((uint32_t)id, NameKey(name));
        VARIANT arg;
        arg.vt = VT_I4;
        arg.lVal = 7;
        DISPPARAMS params = {&arg, nullptr, 1, 0};
        EXPECT_EQ(external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(g_external_calls, calls) << name;
        g_external_calls = 0;
    }
    ExternalFunctionMap.erase(NameKey(L"QvCounted"));
    DISPID id;
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_NOTIMPL);

    // Document complete shows a window a script hid.
    RunScript(L"ShowWindow('qv_ie_site', 0)");
    EXPECT_FALSE(IsWindowVisible(hwnd));
    DISPPARAMS no_args = {};
    external->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &no_args, nullptr, nullptr,
                     nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // Host UI: no context menu, a dialog without scroll bars or 3D border.
    IDocHostUIHandler* ui = static_cast<IDocHostUIHandler*>(ie);
    DOCHOSTUIINFO info = {sizeof(info)};
    EXPECT_EQ(ui->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 0x4000Du);
    EXPECT_EQ(ui->GetHostInfo(nullptr), S_FALSE);
    POINT pt = {1, 1};
    EXPECT_EQ(ui->ShowContextMenu(0, &pt, nullptr, nullptr), S_OK);

    // window.external is handed out counted, like any out-interface.
    LONG before = ie->References();
    IDispatch* got = nullptr;
    EXPECT_EQ(ui->GetExternal(&got), S_OK);
    EXPECT_EQ(got, external);
    EXPECT_EQ(ie->References(), before + 1);
    got->Release();

    // The in-place frame context.
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = (IOleInPlaceUIWindow*)1;
    RECT pos, clip;
    OLEINPLACEFRAMEINFO frame_info = {};
    EXPECT_EQ(static_cast<IOleInPlaceSite*>(ie)->GetWindowContext(&frame, &doc, &pos, &clip, &frame_info),
              S_OK);
    EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(ie));
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(frame_info.cb, sizeof(OLEINPLACEFRAMEINFO));
    EXPECT_FALSE(frame_info.fMDIApp);
    if (frame)
        frame->Release();
    EXPECT_EQ(
        static_cast<IOleInPlaceSite*>(ie)->GetWindowContext(nullptr, nullptr, nullptr, nullptr, nullptr),
        S_OK);

    SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace
