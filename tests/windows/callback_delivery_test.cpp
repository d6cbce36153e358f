// Worker reports reaching a window's page, reports for windows that are
// gone, messages that are not reports, and global script callbacks.
#include "window_fixture.h"

#include <atomic>
#include <thread>

#include "host/bridge/delivery.h"
#include "tests/support/scratch.h"

namespace {

using fake::CallsOf;

// fake::Function's number is the length the fake engine reports for the function. The two values
// sent are expected to be fitted to it: padded with undefined for 3, cut for 1 and 0.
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
        // Sent from the window's own thread, so the call is already recorded when this returns and
        // no pumping is needed.
        EXPECT_TRUE(ReportToCallback(w->hwnd, fn, {1.5, int32_t(7)}));
        auto calls = CallsOf(fn);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), c.expected.size()) << c.declared;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            jsValue a = calls[0].args[i];
            // TextOf prints numbers without trailing zeros, so 1.5 and int32_t(7) compare as "1.5"
            // and "7".
            EXPECT_EQ(fake::IsUndefined(a) ? L"u" : fake::TextOf(a), c.expected[i]);
        }
    }
}

TEST_F(HostWindowTest, ValuesBecomeScriptValuesOfTheirKind) {
    WebWindow* w = Open(L"types", 0, 0, 10, 10);
    jsValue fn = fake::Function(4);
    // One value of each kind. 4294967295.0 does not fit a signed 32-bit integer, so it arrives
    // intact only if it stays a double all the way.
    ReportToCallback(w->hwnd, fn, {L"text", CallbackValue(), int32_t(-4), 4294967295.0});
    auto calls = CallsOf(fn);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(fake::Get(calls[0].args[0]).type, WKE_JS_STRING);
    EXPECT_EQ(fake::TextOf(calls[0].args[0]), L"text");
    EXPECT_TRUE(fake::IsUndefined(calls[0].args[1]));
    EXPECT_EQ(fake::NumberOf(calls[0].args[2]), -4);
    EXPECT_EQ(fake::NumberOf(calls[0].args[3]), 4294967295.0);
}

TEST_F(HostWindowTest, TextReportPassesExactlyOneArgument) {
    WebWindow* w = Open(L"text", 0, 0, 10, 10);
    // Unlike ReportToCallback, the declared count must not matter here: a function declaring 0
    // still gets the line, and one declaring 3 gets no padding.
    for (int declared : {0, 1, 3}) {
        jsValue fn = fake::Function(declared);
        EXPECT_TRUE(ReportText(w->hwnd, fn, L"line"));
        auto calls = CallsOf(fn);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), 1u) << declared;
        EXPECT_EQ(fake::TextOf(calls[0].args[0]), L"line");
    }
}

TEST_F(HostWindowTest, AReportRunsOnceInALiveWindowAndNowhereElse) {
    WebWindow* w = Open(L"live", 0, 0, 10, 10);
    // Only the handle is kept, since the window is destroyed on the next line and its WebWindow
    // must not be used after that.
    HWND gone = Open(L"gone", 0, 0, 10, 10)->hwnd;
    DestroyWindow(gone);
    int runs = 0;
    EXPECT_TRUE(RunOnWindow(w->hwnd, [&](jsExecState es) {
        EXPECT_NE(es, nullptr);
        ++runs;
    }));
    // For a destroyed or null window the result is false and the body must not run, so runs stays
    // at the 1 from the live window.
    EXPECT_FALSE(RunOnWindow(gone, [&](jsExecState) { ++runs; }));
    EXPECT_FALSE(RunOnWindow(nullptr, [&](jsExecState) { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST_F(HostWindowTest, AWorkerWaitsUntilTheWindowsThreadRanItsReport) {
    WebWindow* w = Open(L"worker", 0, 0, 10, 10);
    jsValue fn = fake::Function(1);
    // Atomic because the worker raises it while this thread reads it in the pump condition.
    std::atomic<int> sent{0};
    HWND hwnd = w->hwnd;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            ReportToCallback(hwnd, fn, {double(i)});
            // Counted after the report has returned, so sent == 3 means all three were delivered,
            // not just posted.
            ++sent;
        }
    });
    // Pumping has to come before join: each report waits for this thread to handle its message, so
    // joining first would leave both threads waiting for each other.
    ASSERT_TRUE(PumpUntil([&] { return sent == 3; }));
    worker.join();
    auto calls = CallsOf(fn);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fake::NumberOf(calls[i].args[0]), i);  // in the order sent
}

// Another program can send the message number too: nothing it sends is
// taken for a delivery.
TEST_F(HostWindowTest, AForeignCallbackMessageIsIgnored) {
    WebWindow* w = Open(L"foreign", 0, 0, 10, 10);
    // The last wParam is the address of a live object, so readable memory alone must not make a
    // message pass for a delivery. Each combination has to be answered with 0.
    for (WPARAM wParam : {(WPARAM)0, (WPARAM)1, (WPARAM)0x12345678, (WPARAM)w})
        for (LPARAM lParam : {(LPARAM)0, (LPARAM)wParam, (LPARAM)-1})
            EXPECT_EQ(SendMessageW(w->hwnd, WM_HOST_CALLBACK, wParam, lParam), 0);
}

TEST_F(HostWindowTest, FileListCallbackReceivesTheListObjectAlone) {
    WebWindow* w = Open(L"listing", 0, 0, 10, 10);
    std::wstring dir = qvtest::ScratchDirectory(L"listing");
    for (const wchar_t* name : {L"\\a.rar", L"\\b.rar", L"\\c.txt"})
        CloseHandle(CreateFileW((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    // Declares three parameters on purpose: the list must still come as the single argument,
    // without undefined padding.
    jsValue fn = fake::Function(3);
    EXPECT_TRUE(fake::Get(Call("GetFileList", w, {S(dir), S(L"*.rar"), fn})).number);
    // The listing reports back through the message loop, so the call may not be recorded yet when
    // GetFileList returns.
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(fn).empty(); }));
    auto calls = CallsOf(fn);
    ASSERT_EQ(calls[0].args.size(), 1u);
    const fake::Value& list = fake::Get(calls[0].args[0]);
    // Two of the three files match *.rar. The entries are properties named by their index, so "0"
    // is the first one, and its "fp" starts with the listed folder.
    EXPECT_EQ(fake::NumberOf(list.properties.at("count")), 2);
    std::wstring first = fake::TextOf(fake::Get(list.properties.at("0")).properties.at("fp"));
    EXPECT_EQ(first.substr(0, dir.size()), dir);
    // An empty listing still calls back, with count 0.
    EXPECT_TRUE(fake::Get(Call("GetFileList", w, {S(dir), S(L"*.none"), fn})).number);
    // The first call is still on record for the same function, so the second listing shows as a
    // size of 2 and is read at index 1.
    ASSERT_TRUE(PumpUntil([&] { return CallsOf(fn).size() == 2; }));
    EXPECT_EQ(fake::NumberOf(fake::Get(CallsOf(fn)[1].args[0]).properties.at("count")), 0);
    qvtest::RemoveTree(dir);
}

// ---- Global script callbacks ----

TEST_F(HostWindowTest, GlobalCallbackRunsInItsWindowAfterTheCallerReturns) {
    WebWindow* a = Open(L"a", 0, 0, 10, 10);
    WebWindow* b = Open(L"b", 0, 0, 10, 10);
    jsValue target = fake::Function(2);
    EXPECT_TRUE(fake::Get(Call("RegisterGlobalJSCallback", a, {S(L"gfn_eval"), target})).number);
    // The number 1 is passed here, but the callback is expected to receive the string "1"; its
    // second declared parameter is filled with undefined.
    EXPECT_TRUE(fake::Get(Call("CallGlobalJSCallback", b, {S(L"gfn_eval"), N(1)})).number);
    EXPECT_TRUE(CallsOf(target).empty());  // never inside the call itself
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(target).empty(); }));
    auto call = CallsOf(target)[0];
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(fake::Get(call.args[0]).type, WKE_JS_STRING);
    EXPECT_EQ(fake::TextOf(call.args[0]), L"1");
    EXPECT_TRUE(fake::IsUndefined(call.args[1]));

    // A later registration under the same name, from another window, wins.
    jsValue other = fake::Function(0);
    Call("RegisterGlobalJSCallback", b, {S(L"gfn_eval"), other});
    Call("CallGlobalJSCallback", a, {S(L"gfn_eval"), S(L"x")});
    ASSERT_TRUE(PumpUntil([&] { return !CallsOf(other).empty(); }));
    // The new target declares no parameters, so the "x" sent to it is dropped.
    EXPECT_TRUE(CallsOf(other)[0].args.empty());
    // Still the one call from before: the replaced function must not run again.
    EXPECT_EQ(CallsOf(target).size(), 1u);

    // A name that was never registered gives false. A registered name whose window is gone gives
    // true, as the next test shows.
    EXPECT_FALSE(fake::Get(Call("CallGlobalJSCallback", a, {S(L"never"), S(L"x")})).number);
}

TEST_F(HostWindowTest, GlobalCallbackOfAClosedWindowRunsNowhere) {
    WebWindow* a = Open(L"short", 0, 0, 10, 10);
    WebWindow* b = Open(L"long", 0, 0, 10, 10);
    jsValue target = fake::Function(1);
    Call("RegisterGlobalJSCallback", a, {S(L"gfn_gone"), target});
    // Closing the window leaves the name registered, so the call below is still accepted; just the
    // delivery has to fail.
    DestroyWindow(a->hwnd);
    Open(L"successor", 0, 0, 10, 10);  // may take over the handle
    EXPECT_TRUE(fake::Get(Call("CallGlobalJSCallback", b, {S(L"gfn_gone"), S(L"x")})).number);
    // Nothing signals that a call was dropped, so messages are dispatched for a fixed time in
    // which a wrong delivery would show up.
    Pump(200);
    EXPECT_TRUE(CallsOf(target).empty());
    // Registered without a calling window: accepted, never delivered.
    jsValue orphan = fake::Function(1);
    Call("RegisterGlobalJSCallback", nullptr, {S(L"gfn_orphan"), orphan});
    EXPECT_TRUE(fake::Get(Call("CallGlobalJSCallback", b, {S(L"gfn_orphan"), S(L"x")})).number);
    Pump(200);
    EXPECT_TRUE(CallsOf(orphan).empty());
}

TEST_F(HostWindowTest, MessageCallbacksNeedACallingWindow) {
    const char* registrations[] = {"RegisterJSCallback_WM_CLOSE", "RegJSCB_WM_SIZE",
                                   "RegJSCB_WM_EXITSIZEMOVE",     "RegJSCB_WM_SYSCOMMAND",
                                   "RegJSCB_WM_GETMINMAXINFO",    "RegJSCB_WM_DROPFILES"};
    WebWindow* w = Open(L"owner", 0, 0, 10, 10);
    // Each registration is tried first without a window, which must be refused, and then with one,
    // which must be accepted.
    for (const char* reg : registrations) {
        EXPECT_FALSE(fake::Get(Call(reg, nullptr, {fake::Function(0)})).number);
        EXPECT_TRUE(fake::Get(Call(reg, w, {fake::Function(0)})).number);
    }
    // WS_EX_ACCEPTFILES is the style that lets a window receive WM_DROPFILES; it has to be set
    // once the callbacks are registered.
    EXPECT_TRUE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

}  // namespace
