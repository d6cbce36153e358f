// Worker reports reaching a window's page (WM_HOST_CALLBACK, WM_HOST_TEXT),
// reports for windows that are gone, and global script callbacks.
#include "window_fixture.h"

#include "host/argpack.h"
#include "shared/script_callbacks.h"
#include "system/file_list.h"

namespace {

using fake::CallsOf;

ArgPack* Report(HWND hwnd, jsValue callback) {
    ArgPack* pack = ArgPack::Create();
    pack->AppendUInt64((uint64_t)(intptr_t)hwnd);
    pack->AppendUInt64((uint64_t)callback);
    return pack;
}

// An item that tells when the pack holding it lets go of it.
struct Tracker : IUnknown {
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

void AppendTracker(ArgPack* pack, Tracker* tracker) {
    pack->Resize(pack->Count() + 1);
    VARIANT& v = pack->Item(pack->Count() - 1);
    v.vt = VT_UNKNOWN;
    v.punkVal = tracker;
    tracker->AddRef();
}

TEST_F(HostWindowTest, CallbackReceivesAsManyArgumentsAsItDeclares) {
    WebWindow* w = Open(L"delivery", 0, 0, 10, 10);
    struct Case {
        int declared;
        std::vector<std::wstring> expected;  // "u" = undefined
    } cases[] = {
        {2, {L"1.5", L"7"}},
        {0, {}},
        {3, {L"1.5", L"7", L"u"}},
        {1, {L"1.5"}},
    };
    for (const Case& c : cases) {
        jsValue fn = fake::Function(c.declared);
        ArgPack* pack = Report(w->hwnd, fn);
        pack->AppendDouble(1.5);
        pack->AppendInt(7);
        EXPECT_EQ(SendMessageW(w->hwnd, WM_HOST_CALLBACK, (WPARAM)pack, 0), 0);
        auto calls = CallsOf(fn);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), c.expected.size()) << c.declared;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            jsValue a = calls[0].args[i];
            EXPECT_EQ(fake::IsUndefined(a) ? L"u" : fake::TextOf(a), c.expected[i]);
        }
    }
}

TEST_F(HostWindowTest, ItemTypesBecomeScriptValuesOrUndefined) {
    WebWindow* w = Open(L"types", 0, 0, 10, 10);
    jsValue fn = fake::Function(6);
    ArgPack* pack = Report(w->hwnd, fn);
    pack->AppendString(L"text");
    pack->AppendUInt64(5);  // 64-bit items never reach a script
    pack->Resize(pack->Count() + 1);
    pack->Item(pack->Count() - 1).vt = VT_I8;
    pack->AppendInt(-4);
    pack->Resize(pack->Count() + 1);
    pack->Item(pack->Count() - 1).vt = VT_UI4;
    pack->Item(pack->Count() - 1).ulVal = 0xFFFFFFFF;  // a signed integer: -1
    SendMessageW(w->hwnd, WM_HOST_CALLBACK, (WPARAM)pack, 0);
    auto calls = CallsOf(fn);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 6u);
    EXPECT_EQ(fake::TextOf(calls[0].args[0]), L"text");
    EXPECT_TRUE(fake::IsUndefined(calls[0].args[1]));
    EXPECT_TRUE(fake::IsUndefined(calls[0].args[2]));
    EXPECT_EQ(fake::NumberOf(calls[0].args[3]), -4);
    EXPECT_EQ(fake::NumberOf(calls[0].args[4]), -1);
    EXPECT_TRUE(fake::IsUndefined(calls[0].args[5]));
}

TEST_F(HostWindowTest, TextReportPassesExactlyOneArgument) {
    WebWindow* w = Open(L"text", 0, 0, 10, 10);
    for (int declared : {0, 1, 3}) {
        jsValue fn = fake::Function(declared);
        ArgPack* pack = Report(w->hwnd, fn);
        pack->AppendString(L"line");
        pack->AppendString(L"ignored");
        SendMessageW(w->hwnd, WM_HOST_TEXT, (WPARAM)pack, 0);
        auto calls = CallsOf(fn);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), 1u) << declared;
        EXPECT_EQ(fake::TextOf(calls[0].args[0]), L"line");
    }
    EXPECT_EQ(SendMessageW(w->hwnd, WM_HOST_TEXT, 0, 0), 0);  // no pack
    EXPECT_EQ(SendMessageW(w->hwnd, WM_HOST_CALLBACK, 0, 0), 0);
}

TEST_F(HostWindowTest, EveryReportIsFreedOnceWhereverItGoes) {
    WebWindow* w = Open(L"freed", 0, 0, 10, 10);
    HWND gone = Open(L"gone", 0, 0, 10, 10)->hwnd;
    DestroyWindow(gone);
    jsValue fn = fake::Function(1);
    for (HWND target : {w->hwnd, gone, (HWND) nullptr}) {
        Tracker tracker;
        ArgPack* pack = Report(target, fn);
        AppendTracker(pack, &tracker);
        EXPECT_EQ(tracker.refs, 2);
        DeliverReport(pack);
        EXPECT_EQ(tracker.refs, 1) << (target == w->hwnd ? "live" : target ? "gone" : "none");
    }
    EXPECT_EQ(CallsOf(fn).size(), 1u);  // only the live window ran it
}

TEST_F(HostWindowTest, FileListReportPassesTheListObjectAlone) {
    WebWindow* w = Open(L"listing", 0, 0, 10, 10);
    jsValue fn = fake::Function(3);
    FileListEntry* second = new FileListEntry{L"C:\\d\\b.rar", WIN32_FIND_DATAW{}, nullptr};
    FileListEntry* first = new FileListEntry{L"C:\\d\\a.rar", WIN32_FIND_DATAW{}, second};
    ArgPack* pack = Report(w->hwnd, fn);
    pack->AppendUInt64((uint64_t)(uintptr_t)first);
    EXPECT_EQ(SendMessageW(w->hwnd, WM_HOST_FILELIST, (WPARAM)pack, 0), 0);
    auto calls = CallsOf(fn);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 1u);
    const fake::Value& list = fake::Get(calls[0].args[0]);
    EXPECT_EQ(fake::NumberOf(list.properties.at("count")), 2);
    EXPECT_EQ(fake::TextOf(fake::Get(list.properties.at("1")).properties.at("fp")), L"C:\\d\\b.rar");
    // An empty listing still calls back, with count 0.
    pack = Report(w->hwnd, fn);
    pack->AppendUInt64(0);
    SendMessageW(w->hwnd, WM_HOST_FILELIST, (WPARAM)pack, 0);
    ASSERT_EQ(CallsOf(fn).size(), 2u);
    EXPECT_EQ(fake::NumberOf(fake::Get(CallsOf(fn)[1].args[0]).properties.at("count")), 0);
}

// ---- Global script callbacks ----

TEST_F(HostWindowTest, GlobalCallbackRunsInItsWindowAfterTheCallerReturns) {
    WebWindow* a = Open(L"a", 0, 0, 10, 10);
    WebWindow* b = Open(L"b", 0, 0, 10, 10);
    jsValue target = fake::Function(2);
    EXPECT_TRUE(fake::Get(Call(js_RegisterGlobalJSCallback, a, {S(L"gfn_eval"), target})).number);
    EXPECT_TRUE(fake::Get(Call(js_CallGlobalJSCallback, b, {S(L"gfn_eval"), N(1)})).number);
    EXPECT_TRUE(CallsOf(target).empty());  // never inside the call itself
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(target).empty(); }));
    auto call = CallsOf(target)[0];
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(fake::Get(call.args[0]).type, WKE_JS_STRING);
    EXPECT_EQ(fake::TextOf(call.args[0]), L"1");
    EXPECT_TRUE(fake::IsUndefined(call.args[1]));

    // A later registration under the same name, from another window, wins.
    jsValue other = fake::Function(0);
    Call(js_RegisterGlobalJSCallback, b, {S(L"gfn_eval"), other});
    Call(js_CallGlobalJSCallback, a, {S(L"gfn_eval"), S(L"x")});
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(other).empty(); }));
    EXPECT_TRUE(CallsOf(other)[0].args.empty());
    EXPECT_EQ(CallsOf(target).size(), 1u);

    EXPECT_FALSE(fake::Get(Call(js_CallGlobalJSCallback, a, {S(L"never"), S(L"x")})).number);
}

TEST_F(HostWindowTest, GlobalCallbackOfAClosedWindowRunsNowhere) {
    WebWindow* a = Open(L"short", 0, 0, 10, 10);
    WebWindow* b = Open(L"long", 0, 0, 10, 10);
    jsValue target = fake::Function(1);
    Call(js_RegisterGlobalJSCallback, a, {S(L"gfn_gone"), target});
    DestroyWindow(a->hwnd);
    Open(L"successor", 0, 0, 10, 10);  // may take over the handle
    EXPECT_TRUE(fake::Get(Call(js_CallGlobalJSCallback, b, {S(L"gfn_gone"), S(L"x")})).number);
    Pump(200);
    EXPECT_TRUE(CallsOf(target).empty());
    // Registered without a calling window: accepted, never delivered.
    jsValue orphan = fake::Function(1);
    Call(js_RegisterGlobalJSCallback, nullptr, {S(L"gfn_orphan"), orphan});
    EXPECT_TRUE(fake::Get(Call(js_CallGlobalJSCallback, b, {S(L"gfn_orphan"), S(L"x")})).number);
    Pump(200);
    EXPECT_TRUE(CallsOf(orphan).empty());
}

TEST_F(HostWindowTest, MessageCallbacksNeedACallingWindow) {
    jsNativeFunction registrations[] = {js_RegisterJSCallback_WM_CLOSE, js_RegJSCB_WM_SIZE,
                                        js_RegJSCB_WM_EXITSIZEMOVE,     js_RegJSCB_WM_SYSCOMMAND,
                                        js_RegJSCB_WM_GETMINMAXINFO,    js_RegJSCB_WM_DROPFILES};
    WebWindow* w = Open(L"owner", 0, 0, 10, 10);
    for (jsNativeFunction reg : registrations) {
        EXPECT_FALSE(fake::Get(Call(reg, nullptr, {fake::Function(0)})).number);
        EXPECT_TRUE(fake::Get(Call(reg, w, {fake::Function(0)})).number);
    }
    EXPECT_TRUE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

}  // namespace
