// Web windows as scripts create and address them: wkeCreateWindow,
// WKELoadFile, wkeLoadFile, wkeRunJS, the maps, and destruction.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/bridge/bridge.h"
#include "host/base/crc32.h"
#include "pack/resource_pack.h"
#include "tests/support/script_host.h"
#include "windows/web_window.h"

namespace {

// Looks up with find, not [], so asking for an unknown name adds no entry; the tests compare the
// maps' sizes.
HWND Named(const wchar_t* name) {
    auto it = WindowNameMap.find(NameKey(name));
    return it == WindowNameMap.end() ? nullptr : it->second;
}

// Waits until the named window's page has set its global "page".
bool PageIs(const wchar_t* window, const wchar_t* page) {
    // The typeof guard gives an empty string while the page's script has not run yet, so the
    // polling simply goes on. The window name goes into the script unescaped and must hold no
    // quote or backslash.
    std::wstring script =
        std::wstring(L"wkeRunJS('") + window + L"', 'typeof page === \"undefined\" ? \"\" : page')";
    return qvtest::PumpUntil([&] { return qvtest::RunScript(script) == page; }, 10000);
}

class WebWindows : public ::testing::Test {
protected:
    // Runs once, so the tests here share one script host and one set of maps; TearDown keeps a
    // test's windows out of the next one.
    static void SetUpTestSuite() {
        AddResourcePack(L"pages", 0);  // tests/host/pages, copied next to the program
        ASSERT_TRUE(qvtest::StartScriptHost());
    }
    void TearDown() override {
        // Close what a test left open, except the host's own window.
        for (auto it = WindowObjectMap.begin(); it != WindowObjectMap.end();) {
            HWND h = it->first;
            // The step comes before the destroy because a destroyed window's entry leaves
            // WindowObjectMap, which would invalidate an iterator still on it.
            ++it;
            if (h != qvtest::ScriptWindow())
                DestroyWindow(h);
        }
    }
};

TEST_F(WebWindows, CreateNamesLoadsAndStaysHidden) {
    EXPECT_EQ(qvtest::RunScript(L"wkeCreateWindow('main.html', 0, 0, '', 'main.html')"), L"undefined");
    HWND h = Named(L"main.html");
    ASSERT_NE(h, nullptr);
    WebWindow* w = FindWebWindow(h);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ViewWindowMap[w->view], h);
    EXPECT_FALSE(IsWindowVisible(h));
    wchar_t title[64] = {};
    GetWindowTextW(h, title, 64);
    EXPECT_STREQ(title, L"main.html");
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    EXPECT_STREQ(cls, L"S_8271_engine_v1 wke");
    EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);  // empty owner name: no owner
    // The page loads and runs although the window was never shown.
    EXPECT_TRUE(PageIs(L"main.html", L"main"));
}

TEST_F(WebWindows, RunJSWhileTheWindowLives) {
    qvtest::RunScript(L"wkeCreateWindow('main.html', 0, 0, '', 'main.html')");
    EXPECT_EQ(qvtest::RunScript(L"wkeRunJS('main.html', '1+2')"), L"3");
    EXPECT_EQ(qvtest::RunScript(L"wkeRunJS('nobody', '1+2')"), L"undefined");
    DestroyWindow(Named(L"main.html"));
    EXPECT_EQ(qvtest::RunScript(L"wkeRunJS('main.html', '1+2')"), L"undefined");
}

TEST_F(WebWindows, LoadIntoANamedOrTheCallingWindow) {
    qvtest::RunScript(L"wkeCreateWindow('w1', 0, 0, '', 'main.html')");
    ASSERT_TRUE(PageIs(L"w1", L"main"));
    EXPECT_EQ(qvtest::RunScript(L"wkeLoadFile('w1', 'second.html')"), L"true");
    EXPECT_TRUE(PageIs(L"w1", L"second"));
    EXPECT_EQ(qvtest::RunScript(L"wkeLoadFile('nobody', 'second.html')"), L"false");
    EXPECT_EQ(qvtest::RunScript(L"wkeLoadFile('', 'second.html')"), L"false");  // "" is no name here
    // WKELoadFile acts on the window whose page calls it.
    qvtest::RunScript(L"wkeRunJS('w1', 'WKELoadFile(\"main.html\")')");
    // The page global was "second" before the call, so finding "main" again shows that the load
    // went into w1.
    EXPECT_TRUE(PageIs(L"w1", L"main"));
}

TEST_F(WebWindows, FirstWindowKeepsAName) {
    qvtest::RunScript(L"wkeCreateWindow('twin', 0, 0, '', 'main.html')");
    HWND first = Named(L"twin");
    qvtest::RunScript(L"wkeCreateWindow('twin', 0, 0, '', 'second.html')");
    EXPECT_EQ(Named(L"twin"), first);
    // The host's window and both twins: the map is keyed by handle, so a window that did not get
    // its name still has an entry. The count relies on earlier tests having left no windows.
    EXPECT_EQ(WindowObjectMap.size(), 3u);
    DestroyWindow(first);
    EXPECT_EQ(Named(L"twin"), nullptr);  // the second window never owned it
    EXPECT_EQ(qvtest::RunScript(L"wkeLoadFile('twin', 'main.html')"), L"false");
}

TEST_F(WebWindows, DestructionRemovesEveryNameAndMapEntry) {
    qvtest::RunScript(L"wkeCreateWindow('many', 0, 0, '', 'main.html')");
    HWND h = Named(L"many");
    ASSERT_NE(h, nullptr);
    WindowNameMap[NameKey(L"alias")] = h;  // a second name, as renaming gives
    // Taken before the close, as FindWebWindow can no longer supply it once the entry is gone.
    wkeWebView view = FindWebWindow(h)->view;
    size_t windows = WindowObjectMap.size();
    // SendMessageW returns only after the message is handled, so the checks below can follow
    // without pumping.
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(Named(L"many"), nullptr);
    EXPECT_EQ(Named(L"alias"), nullptr);
    EXPECT_EQ(ViewWindowMap.count(view), 0u);
    EXPECT_EQ(WindowObjectMap.size(), windows - 1);
}

TEST_F(WebWindows, OwnerByNameOrTheCallingWindow) {
    qvtest::RunScript(L"wkeCreateWindow('owner', 0, 0, '', 'main.html')");
    qvtest::RunScript(L"wkeCreateWindow('owned', 0, 0, 'owner', 'main.html')");
    EXPECT_EQ(GetWindow(Named(L"owned"), GW_OWNER), Named(L"owner"));
    qvtest::RunScript(L"wkeCreateWindow('orphan', 0, 0, 'no such window', 'main.html')");
    // An unknown owner name falls back to the calling window, whereas an empty one means no owner
    // at all.
    EXPECT_EQ(GetWindow(Named(L"orphan"), GW_OWNER), qvtest::ScriptWindow());
    // Destroying an owner destroys its owned windows, each leaving the maps.
    DestroyWindow(Named(L"owner"));
    EXPECT_EQ(Named(L"owned"), nullptr);
}

TEST_F(WebWindows, StylesReachTheNativeWindow) {
    // 2147483648 is 0x80000000, one above the signed 32-bit maximum, so the style must pass from a
    // script number without being cut to that maximum.
    qvtest::RunScript(
        L"wkeCreateWindow('popup', 2147483648, 0x80, '', 'main.html')");  // WS_POPUP, WS_EX_TOOLWINDOW
    HWND h = Named(L"popup");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(GetWindowLongW(h, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(FindWebWindow(h)->exStyle, 0x80u);
    EXPECT_FALSE(IsWindowVisible(h));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, 0);  // a popup keeps the 0 x 0 of its creation
    EXPECT_EQ(r.bottom - r.top, 0);
}

TEST_F(WebWindows, NoNativeWindowLeavesNothingBehind) {
    // Counted first, because a failed creation must leave all three maps as they were. 0x40000000
    // is WS_CHILD, and the empty owner name gives the window no parent.
    size_t windows = WindowObjectMap.size(), views = ViewWindowMap.size(), names = WindowNameMap.size();
    // A child window without a parent cannot be created.
    EXPECT_EQ(qvtest::RunScript(L"wkeCreateWindow('child', 0x40000000, 0, '', 'main.html')"), L"undefined");
    EXPECT_EQ(WindowObjectMap.size(), windows);
    EXPECT_EQ(ViewWindowMap.size(), views);
    EXPECT_EQ(WindowNameMap.size(), names);
    EXPECT_EQ(Named(L"child"), nullptr);
}

}  // namespace
