// The engine's C interface as the host uses it: bound functions and every
// argument and result form, stored callbacks, wkeRunJSW, network pages,
// views that go away, painting and input.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace enginetest;

namespace {

// What the last call of probe() received, converted every way the host does.
struct ArgView {
    // The type is read twice, from the value with jsTypeOf and from the argument's index with
    // jsArgType, so a test can check that both routes agree.
    jsType type, argType;
    int asInt;
    double asDouble;
    uint32_t truncated;  // jsToDouble, toward zero to 64 bits, low 32 bits
    std::string asString;
    std::wstring asWide;
    bool undefined;
};
// Replaced by each call of probe, so a test has to read it before the next one. It holds
// g_argCount + 1 entries, the last being the read beyond the passed arguments.
std::vector<ArgView> g_args;
int g_argCount = 0;
// Tests set this to 0 and compare it later. This tells whether a call reached the handler at all,
// which the script can't see because probe returns undefined either way.
int g_probeCalls = 0;
wkeWebView g_probeView = nullptr;

// Records its call in the globals above and returns undefined, so the checks are made from the
// test body after the script has returned.
jsValue WKE_CALL probe(jsExecState es) {
    ++g_probeCalls;
    g_probeView = jsGetWebView(es);
    g_argCount = jsArgCount(es);
    g_args.clear();
    // One more than passed: reading beyond the count gives undefined.
    for (int i = 0; i <= g_argCount; ++i) {
        jsValue v = jsArg(es, i);
        double d = jsToDouble(es, v);
        ArgView a;
        a.type = jsTypeOf(v);
        a.argType = jsArgType(es, i);
        a.asInt = jsToInt(es, v);
        a.asDouble = d;
        // Casting NaN or an infinity to an integer is undefined behaviour in C++, so those become
        // 0 first. For -2.9 the steps are trunc to -2, then int64 -2, then the low 32 bits
        // 0xFFFFFFFE. 4294967295 passes through 64 bits and stays 0xFFFFFFFF, where a direct cast
        // to a 32-bit int would be out of range.
        a.truncated = std::isfinite(d) ? uint32_t(uint64_t(int64_t(std::trunc(d)))) : 0;
        a.asString = jsToString(es, v);
        a.asWide = jsToStringW(es, v);
        a.undefined = jsIsUndefined(v) != 0;
        g_args.push_back(a);
    }
    return jsUndefined();
}

// Strings from conversions stay valid together until the handler returns.
std::string g_joined;
// All arguments are converted before the first pointer is read. If a later conversion reused or
// freed an earlier one's buffer, the joined text would come out wrong. Each part is followed by a
// bar, so 'a', 'bb', 3 gives "a|bb|3|".
jsValue WKE_CALL joinStrings(jsExecState es) {
    std::vector<const wchar_t*> parts;
    for (int i = 0; i < jsArgCount(es); ++i)
        parts.push_back(jsToStringW(es, jsArg(es, i)));
    std::wstring all;
    for (const wchar_t* p : parts)
        all += p, all += L"|";
    // Each wide unit is narrowed to one char, which keeps the text only while it is ASCII, as the
    // test's arguments are.
    g_joined.assign(all.begin(), all.end());
    return jsStringW(es, all.c_str());
}

// Results of every form, chosen by name.
jsValue WKE_CALL make(jsExecState es) {
    std::string kind = jsToString(es, jsArg(es, 0));
    if (kind == "undefined")
        return jsUndefined();
    if (kind == "true")
        return jsTrue();
    if (kind == "false")
        return jsFalse();
    if (kind == "int")
        return jsInt(-5);
    // Goes through a double because 0xFFFFFFFF doesn't fit a signed 32-bit int; the script must
    // see 4294967295 and not -1.
    if (kind == "unsigned")
        return jsDouble(double(uint32_t(0xFFFFFFFFu)));
    // 2 to the power 53 is 9007199254740992. Up to this value a double holds every integer
    // exactly, so the script gets it back digit for digit.
    if (kind == "int64")
        return jsDouble(double(uint64_t(1) << 53));
    // A 32-bit handle is sign-extended to 64 bits, made unsigned and then sent as a double. 0x1A4
    // is positive, so the script sees plain 420.
    if (kind == "handle")
        return jsDouble(double(uint64_t(int64_t(int32_t(0x1A4)))));
    if (kind == "string")
        return jsString(es, "h\xC3\xA9llo");
    // The last two units are a surrogate pair, a single character outside the 16-bit range. The
    // test expects it back as one four-byte UTF-8 sequence.
    if (kind == "wide")
        return jsStringW(es, L"wide \x2713 \xD83D\xDE00");
    // Properties are set in the order name, size, inner, and the test compares the JSON text, so
    // changing this order breaks its expected string.
    if (kind == "record") {
        jsValue r = jsObject(es);
        jsSet(es, r, "name", jsString(es, "box"));
        jsSet(es, r, "size", jsDouble(1.5));
        jsValue inner = jsObject(es);
        jsSet(es, inner, "ok", jsTrue());
        jsSet(es, r, "inner", inner);
        return r;
    }
    // This is a plain object with the keys 0, 1 and 2, not an array. Indexing works on it, but it
    // has no length property, which the test checks with 'length' in l.
    if (kind == "list") {
        jsValue l = jsObject(es);
        for (int i = 0; i < 3; ++i)
            jsSetAt(es, l, i, jsInt(i * 10));
        return l;
    }
    if (kind == "get") {
        // Reading a record argument.
        jsValue obj = jsArg(es, 1);
        // If the argument is not an object, as with make('get', 5), the read gives undefined and
        // the script sees no exception.
        return jsGet(es, obj, "field");
    }
    return jsUndefined();
}

// Keeps a callback as the host does (a 64-bit field), to call it later.
jsValue g_stored = 0;
jsExecState g_storedFrom = nullptr;
int g_storeCalls = 0;
// An argument that is not a function leaves g_stored as it was. Tests that must prove a new
// registration therefore set g_stored to 0 first, or an older callback could pass for the new one.
jsValue WKE_CALL store(jsExecState es) {
    ++g_storeCalls;
    if (jsArgType(es, 0) == WKE_JS_FUNCTION)
        g_stored = jsArg(es, 0);
    g_storedFrom = es;
    return jsTrue();
}

// Calls its function argument at once with one argument (re-entry).
jsValue WKE_CALL callBack(jsExecState es) {
    jsValue fn = jsArg(es, 0);
    jsValue arg = jsString(es, "from host");
    // The function's result is handed straight back to the calling script. When the function
    // throws, or the argument is no function, jsCall gives undefined and the handler returns that.
    return jsCall(es, fn, jsUndefined(), &arg, 1);
}

// Runs script in another view from inside a handler (the host's wkeRunJS).
wkeWebView g_other = nullptr;
// g_other must name a live view before a script calls this. The completion value belongs to the
// other view's page and is returned to the calling page, so both strings and objects have to cross
// between them.
jsValue WKE_CALL runInOther(jsExecState es) {
    std::wstring code = jsToStringW(es, jsArg(es, 0));
    return wkeRunJSW(g_other, code.c_str());
}

// The host closes the calling window, or loads another page into it, from
// inside a handler.
jsValue WKE_CALL closeSelf(jsExecState es) {
    // The view goes away while its own script is still on the stack below this handler. The engine
    // has to unwind through that script afterwards, and the return value goes to a page that is
    // already closed.
    wkeDestroyWebView(jsGetWebView(es));
    return jsTrue();
}
jsValue WKE_CALL reloadSelf(jsExecState es) {
    wkeLoadFileW(jsGetWebView(es), jsToStringW(es, jsArg(es, 0)));
    return jsTrue();
}

// Runs during static initialisation, before the test runner starts, so the functions are bound
// before any view exists. The number beside each handler is its declared argument count. Scripts
// see it as the function's length, but it does not limit a call: probe is declared with 3 and can
// still receive 5.
const bool g_registered = [] {
    startEngine({{"probe", {probe, 3}},
                 {"joinStrings", {joinStrings, 3}},
                 {"make", {make, 2}},
                 {"store", {store, 1}},
                 {"callBack", {callBack, 1}},
                 {"runInOther", {runInOther, 1}},
                 {"closeSelf", {closeSelf, 0}},
                 {"reloadSelf", {reloadSelf, 1}}});
    return true;
}();

// Gives each test a fresh view on a blank file page, where the bound functions work. A test that
// destroys the view itself must set it to null, or TearDown would destroy it a second time.
class EngineApi : public ::testing::Test {
protected:
    void SetUp() override {
        TestFiles::put("blank.html", "<!DOCTYPE html><html><head></head><body></body></html>");
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(loadAndWait(view, "blank.html"));
        // Taken once the blank page has loaded. Tests that load another page ask wkeGlobalExec
        // again for the new page's state and don't go on with this one.
        es = wkeGlobalExec(view);
    }
    void TearDown() override {
        if (view)
            wkeDestroyWebView(view);
        // Lets messages still queued after the view's end be handled here and not in the middle of
        // the next test.
        pumpFor(20);
    }
    wkeWebView view = nullptr;
    jsExecState es = nullptr;
};

// Runs each expression as the argument of probe and compares every conversion. Text that is no
// number, undefined and plain objects are NaN as numbers and count as 0 in both integer forms.
TEST_F(EngineApi, ArgumentConversionsFollowTheBridgeTables) {
    struct Case {
        const char* expr;
        jsType type;
        int asInt;
        uint32_t truncated;
        const char* asString;
    };
    // The integer forms wrap modulo 2 to the 32: 4294967295 becomes -1 and 2147483648 becomes
    // INT32_MIN. Fractions are cut toward zero, so -2.9 gives -2 and not -3. A null has the object
    // type, as with typeof in script, and a function converts to its source text.
    const Case cases[] = {
        {"'text'", WKE_JS_STRING, 0, 0, "text"},
        {"'42'", WKE_JS_STRING, 42, 42, "42"},
        {"7", WKE_JS_NUMBER, 7, 7, "7"},
        {"4294967295", WKE_JS_NUMBER, -1, 0xFFFFFFFFu, "4294967295"},
        {"2147483648", WKE_JS_NUMBER, INT32_MIN, 0x80000000u, "2147483648"},
        {"2.9", WKE_JS_NUMBER, 2, 2, "2.9"},
        {"-2.9", WKE_JS_NUMBER, -2, uint32_t(-2), "-2.9"},
        {"true", WKE_JS_BOOLEAN, 1, 1, "true"},
        {"false", WKE_JS_BOOLEAN, 0, 0, "false"},
        {"undefined", WKE_JS_UNDEFINED, 0, 0, "undefined"},
        {"null", WKE_JS_OBJECT, 0, 0, "null"},
        {"({a:1})", WKE_JS_OBJECT, 0, 0, "[object Object]"},
        {"[1,2]", WKE_JS_OBJECT, 0, 0, "1,2"},
        {"function(a, b) {}", WKE_JS_FUNCTION, 0, 0, "function(a, b) {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        runText(view, std::string("probe(") + c.expr + ")");
        // These two must stop the test when they fail, because the lines below index g_args[0] and
        // g_args[1].
        ASSERT_EQ(g_argCount, 1);
        ASSERT_EQ(g_args.size(), 2u);
        EXPECT_EQ(g_args[0].type, c.type);
        EXPECT_EQ(g_args[0].argType, c.type);
        EXPECT_EQ(g_args[0].asInt, c.asInt);
        EXPECT_EQ(g_args[0].truncated, c.truncated);
        EXPECT_EQ(g_args[0].asString, c.asString);
        // Widening char by char is right only for ASCII, so a case with other characters needs a
        // different comparison.
        EXPECT_EQ(g_args[0].asWide, std::wstring(c.asString, c.asString + strlen(c.asString)));
        EXPECT_EQ(g_args[0].undefined, c.type == WKE_JS_UNDEFINED);
        // Beyond the count: undefined.
        EXPECT_TRUE(g_args[1].undefined);
        EXPECT_EQ(g_args[1].argType, WKE_JS_UNDEFINED);
    }
    EXPECT_EQ(g_probeView, view);
}

TEST_F(EngineApi, FewerArgumentsThanDeclaredReadAsUndefined) {
    runText(view, "probe()");
    EXPECT_EQ(g_argCount, 0);
    ASSERT_EQ(g_args.size(), 1u);
    EXPECT_TRUE(g_args[0].undefined);
    // Extra arguments are not cut off at the declared three: the count is what the script passed,
    // while probe.length stays at the declared number.
    runText(view, "probe(1, 2, 3, 4, 5)");
    EXPECT_EQ(g_argCount, 5);
    EXPECT_EQ(runNumber(view, "probe.length"), 3);
}

TEST_F(EngineApi, StringsRoundTripInBothWidths) {
    // The doubled backslashes leave the escapes to the script's own parser, so the source sent to
    // the engine is pure ASCII and only the argument conversion is under test.
    runText(view, "probe('\\u00e9\\u4e2d\\ud83d\\ude00')");
    // The surrogate pair must be joined into one four-byte sequence, F0 9F 98 80. Converting its
    // halves separately would give two three-byte sequences, which is not valid UTF-8.
    EXPECT_EQ(g_args[0].asString, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(g_args[0].asWide, std::wstring(L"\x00E9\x4E2D\xD83D\xDE00"));
    // Several converted strings are valid at once within one call.
    EXPECT_EQ(runText(view, "joinStrings('a', 'bb', 3)"), "a|bb|3|");
    EXPECT_EQ(g_joined, "a|bb|3|");
}

TEST_F(EngineApi, ResultFormsReachTheScript) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // Results that may be undefined are wrapped in String() in the script, and true and false are
    // compared with ===, so a number or a string in place of the boolean would fail.
    const Case cases[] = {
        {"String(make('undefined'))", "undefined"},
        {"make('true') === true", "true"},
        {"make('false') === false", "true"},
        {"make('int')", "-5"},
        {"make('unsigned')", "4294967295"},
        {"make('int64')", "9007199254740992"},
        {"make('handle')", "420"},
        {"make('string')", "h\xC3\xA9llo"},
        {"make('wide')", "wide \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"JSON.stringify(make('record'))", "{\"name\":\"box\",\"size\":1.5,\"inner\":{\"ok\":true}}"},
        {"var l = make('list'); [l[0], l[1], l[2], 'length' in l].join()", "0,10,20,false"},
        {"make('get', {field: 'seen'})", "seen"},
        {"String(make('get', 5))", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

TEST_F(EngineApi, RunJsGivesTheCompletionValueOrUndefined) {
    EXPECT_EQ(runNumber(view, "1+2"), 3);
    EXPECT_EQ(jsTypeOf(wkeRunJSW(view, L"'x' + 1")), WKE_JS_STRING);
    EXPECT_EQ(runText(view, "'x' + 1"), "x1");
    // An exception at run time and a syntax error look the same to the host: both give undefined
    // and nothing is thrown across the C interface.
    EXPECT_TRUE(jsIsUndefined(wkeRunJSW(view, L"throw new Error('boom')")));
    EXPECT_TRUE(jsIsUndefined(wkeRunJSW(view, L"this is not script")));
    EXPECT_EQ(jsTypeOf(wkeRunJSW(view, L"(function f(){})")), WKE_JS_FUNCTION);
    // Promise jobs run after each script.
    runText(view, "window.after = 0; Promise.resolve(5).then(function(v){ after = v; })");
    // The test pumps no messages between the two scripts, so the value 5 shows that the promise
    // job ran at the end of the first one and did not wait for the message loop.
    EXPECT_EQ(runNumber(view, "after"), 5);
    runText(view, "(async function(){ await null; window.asyncDone = 'yes'; })()");
    EXPECT_EQ(runText(view, "asyncDone"), "yes");
}

TEST_F(EngineApi, RunawayScriptsEndWithoutTakingTheEngineDown) {
    // This loop has no exit of its own, so the test would hang here unless the engine stops the
    // script.
    EXPECT_TRUE(jsIsUndefined(wkeRunJSW(view, L"for(;;){}")));
    // The added 1 keeps the recursive call out of tail position, so every level needs its own
    // frame until the engine's limit ends it.
    EXPECT_TRUE(jsIsUndefined(wkeRunJSW(view, L"(function f(){ return f() + 1; })()")));
    EXPECT_EQ(runNumber(view, "6*7"), 42);
}

TEST_F(EngineApi, ValuesFromAHandlerAndObjectsBuiltOutsideCalls) {
    // The host builds a record outside any call (as for a file list) and
    // hands it to a stored callback.
    runText(view, "store(function(rec) { window.got = JSON.stringify(rec); })");
    // No script is running here, so the values are created on the page's global state and must
    // live until jsCall has used them, without a handler's scope to hold them.
    jsValue rec = jsObject(es);
    for (int i = 0; i < 3; ++i) {
        jsValue item = jsObject(es);
        jsSet(es, item, "name", jsStringW(es, L"f"));
        jsSet(es, item, "size", jsDouble(i));
        jsSetAt(es, rec, i, item);
    }
    jsCall(es, g_stored, jsUndefined(), &rec, 1);
    EXPECT_EQ(runText(view, "got"),
              "{\"0\":{\"name\":\"f\",\"size\":0},\"1\":{\"name\":\"f\",\"size\":1},"
              "\"2\":{\"name\":\"f\",\"size\":2}}");
}

TEST_F(EngineApi, StoredCallbacksStayCallableAndDoNotGrow) {
    runText(view,
            "window.hits = 0; store(function(a, b) { hits++; window.last = a + ':' + b; return hits; })");
    ASSERT_EQ(jsTypeOf(g_stored), WKE_JS_FUNCTION);
    // For a script function this is its number of declared parameters, 2 here; the host uses it to
    // decide how many arguments to pass.
    EXPECT_EQ(jsGetLength(es, g_stored), 2);
    // Time passes; the page does other work.
    runText(view, "var junk = []; for (var i = 0; i < 1000; i++) junk.push({i: i}); junk = null;");
    auto callOnce = [&](int i) {
        // As a worker delivery: global state, values built outside any call.
        jsExecState g = wkeGlobalExec(view);
        jsValue args[2] = {jsStringW(g, L"tick"), jsDouble(i)};
        // The function's own length is used as the argument count, so the array must hold at least
        // that many values: 2 for the callback stored above.
        return jsCall(g, g_stored, jsUndefined(), args, jsGetLength(g, g_stored));
    };
    // A warm-up, so that whatever is allocated once on first use is already counted in the first
    // snapshot. These 200 calls are also why hits ends at 10200.
    for (int i = 0; i < 200; ++i)
        callOnce(i);
    wkeStats before;
    wkeGetStats(&before);
    for (int i = 0; i < 10000; ++i)
        callOnce(i);
    wkeStats after;
    wkeGetStats(&after);
    EXPECT_EQ(runNumber(view, "hits"), 10200);
    EXPECT_EQ(runText(view, "last"), "tick:9999");
    EXPECT_EQ(after.storedFunctions, before.storedFunctions);
    // Every call makes values outside any handler. With 10000 calls and an allowance of only 4,
    // keeping even one value per call would fail here.
    EXPECT_LE(after.outerValues, before.outerValues + 4);
    EXPECT_EQ(after.scopedValues, 0u);
    // 64 KB over 10000 calls is about 6.5 bytes a call, less than any object kept per call would
    // take, yet enough room for the heap to vary a little.
    EXPECT_LT(after.scriptHeapBytes, before.scriptHeapBytes + 64 * 1024)
        << "before " << before.scriptHeapBytes << " after " << after.scriptHeapBytes;

    // Handing the same function over and over keeps one slot.
    runText(view, "var f = function() {}; for (var i = 0; i < 1000; i++) store(f);");
    wkeStats same;
    wkeGetStats(&same);
    // The function f is new, so it may take one slot more than before; the other 999 registrations
    // must find that same slot.
    EXPECT_LE(same.storedFunctions, after.storedFunctions + 1);
    jsValue first = g_stored;
    runText(view, "store(f)");
    // Storing the same function again must give the identical 64-bit value, so a host can compare
    // stored callbacks directly.
    EXPECT_EQ(g_stored, first);
}

TEST_F(EngineApi, CallbacksMayReenterFromAHandler) {
    EXPECT_EQ(runText(view, "callBack(function(s) { return s + '!'; })"), "from host!");
    EXPECT_EQ(runText(view, "String(callBack(function() { throw new Error('x'); }))"), "undefined");
    EXPECT_EQ(runText(view, "String(callBack(5))"), "undefined");
}

TEST_F(EngineApi, HandlerReachesAnotherViewSynchronously) {
    g_other = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(g_other, "blank.html"));
    runText(g_other, "window.name2 = 'other'");
    // name2 exists only in the other view, so the result other3 shows that the code ran with that
    // page's globals, and before runInOther returned.
    EXPECT_EQ(runText(view, "runInOther('name2 + (1+2)')"), "other3");
    EXPECT_EQ(runText(view, "JSON.stringify(runInOther('({a: [1, 2]})'))"), "{\"a\":[1,2]}");
    wkeDestroyWebView(g_other);
    g_other = nullptr;
}

// The host's wkeRunJS: window A's script has B's page register a callback.
// The function is made and handed over inside B's handler, nested in A's
// call; it belongs to B and must stay callable there once every call has
// returned, whatever A does afterwards.
TEST_F(EngineApi, CallbackRegisteredThroughAnotherViewStaysCallable) {
    g_other = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(g_other, "blank.html"));
    runText(g_other, "window.closes = 0; window.closedWith = ''");
    // Cleared so that the type check below can succeed only if the nested store call really
    // delivered a function.
    g_stored = 0;
    // Three levels are active at once: this view's script, runInOther, and the other view's script
    // calling store. The true returned by store travels back out through all of them as the
    // completion value.
    EXPECT_EQ(runText(view,
                      "String(runInOther('store(function(why) { closes++; closedWith = String(why); "
                      "return closes * 10; })'))"),
              "true");
    ASSERT_EQ(jsTypeOf(g_stored), WKE_JS_FUNCTION);
    jsValue onClose = g_stored;

    // Both pages go on working (several top-level calls, a collection).
    runText(view, "var junk = []; for (var i = 0; i < 1000; i++) junk.push({i: i}); junk = null;");
    runText(g_other, "var junk = []; for (var i = 0; i < 1000; i++) junk.push({i: i}); junk = null;");
    wkeStats stats;
    wkeGetStats(&stats);
    pumpFor(20);

    // Later, as the host does when B closes: B's global state.
    jsExecState b = wkeGlobalExec(g_other);
    jsValue why = jsStringW(b, L"close");
    jsValue r = jsCall(b, onClose, jsUndefined(), &why, 1);
    EXPECT_EQ(jsToInt(b, r), 10);
    EXPECT_EQ(runNumber(g_other, "closes"), 1);
    EXPECT_EQ(runText(g_other, "closedWith"), "close");
    EXPECT_EQ(jsTypeOf(onClose), WKE_JS_FUNCTION);

    // A's page going away does not take B's callback with it.
    ASSERT_TRUE(loadAndWait(view, "blank.html"));
    pumpFor(20);
    b = wkeGlobalExec(g_other);
    // With no arguments the callback's parameter is undefined, so closedWith becomes the text
    // "undefined". The counter shows the page state was kept: this second call returns 20 and the
    // third, after the view is destroyed, 30.
    EXPECT_EQ(jsToInt(b, jsCall(b, onClose, jsUndefined(), nullptr, 0)), 20);
    EXPECT_EQ(runText(g_other, "closedWith"), "undefined");
    wkeDestroyWebView(view);
    // Set to null so that a failing assertion before the new view is created doesn't make TearDown
    // destroy the old one again.
    view = nullptr;
    pumpFor(20);
    b = wkeGlobalExec(g_other);
    EXPECT_EQ(jsToInt(b, jsCall(b, onClose, jsUndefined(), nullptr, 0)), 30);
    EXPECT_EQ(runNumber(g_other, "closes"), 3);

    // Registering the same function through the nested path again and
    // again keeps one slot and the same value.
    view = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(view, "blank.html"));
    runText(g_other, "window.keep = function() { return 'kept'; }");
    runText(view, "runInOther('store(keep)')");
    jsValue first = g_stored;
    // The snapshot is taken after the first registration, so the slot for keep is already counted
    // and 1000 more must add none.
    wkeStats before;
    wkeGetStats(&before);
    runText(view, "for (var i = 0; i < 1000; i++) runInOther('store(keep)')");
    wkeStats after;
    wkeGetStats(&after);
    EXPECT_EQ(g_stored, first);
    EXPECT_EQ(after.storedFunctions, before.storedFunctions);
    EXPECT_EQ(after.scopedValues, 0u);
    b = wkeGlobalExec(g_other);
    EXPECT_STREQ(jsToString(b, jsCall(b, first, jsUndefined(), nullptr, 0)), "kept");

    // B's own reload ends it, as for a callback B registered itself.
    ASSERT_TRUE(loadAndWait(g_other, "blank.html"));
    // onClose belongs to the page just replaced. Its old value must neither pass as a function nor
    // be callable through the new page's state.
    EXPECT_NE(jsTypeOf(onClose), WKE_JS_FUNCTION);
    EXPECT_TRUE(jsIsUndefined(jsCall(wkeGlobalExec(g_other), onClose, jsUndefined(), nullptr, 0)));
    wkeDestroyWebView(g_other);
    g_other = nullptr;
}

// The same through every other kind of entry into A's script: a timer, a
// promise job, an async function, a page script during the load and an
// onload attribute.
TEST_F(EngineApi, CallbackRegisteredThroughAnotherViewFromAnyEntry) {
    g_other = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(g_other, "blank.html"));
    runText(g_other, "window.n = 0;");
    // The callback uses k and n, which are globals of the other page. It adds 5 only if it still
    // runs against that page's globals after the timer, promise job or async function that
    // registered it has finished.
    const char* variants[] = {
        "setTimeout(function(){ runInOther('var k = 5; store(function(){ n += k; return n; })'); window.done "
        "= 1; }, 0)",
        "Promise.resolve().then(function(){ runInOther('var k = 5; store(function(){ n += k; return n; })'); "
        "window.done = 1; })",
        "(async function(){ await null; runInOther('var k = 5; store(function(){ n += k; return n; })'); "
        "window.done = 1; })()",
    };
    for (const char* v : variants) {
        g_stored = 0;
        runText(view, "window.done = 0");
        runText(view, v);
        // The timer needs the message loop, so the test pumps until the variant sets done, its
        // last step after registering.
        ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "done") == 1; })) << v;
        pumpFor(20);
        ASSERT_EQ(jsTypeOf(g_stored), WKE_JS_FUNCTION) << v;
        // n keeps growing over all variants and pages, from 0 to 5, 10 and so on, so each round
        // compares with the value just before its own call.
        double before = runNumber(g_other, "n");
        jsExecState b = wkeGlobalExec(g_other);
        jsCall(b, g_stored, jsUndefined(), nullptr, 0);
        EXPECT_EQ(runNumber(g_other, "n"), before + 5) << v;
    }
    // The first page registers while it is still being parsed, the second from its onload
    // attribute. Both loads also replace the calling view's previous page, which must not affect
    // the other view.
    const char* pages[] = {
        "<script>runInOther('store(function(){ n += 5; })');</script>",
        "<body onload=\"runInOther('window.ol = function(){ n += 5; }; store(ol)')\">",
    };
    for (const char* page : pages) {
        TestFiles::put("registering.html", page);
        g_stored = 0;
        ASSERT_TRUE(loadAndWait(view, "registering.html")) << page;
        pumpFor(20);
        ASSERT_EQ(jsTypeOf(g_stored), WKE_JS_FUNCTION) << page;
        double before = runNumber(g_other, "n");
        jsExecState b = wkeGlobalExec(g_other);
        jsCall(b, g_stored, jsUndefined(), nullptr, 0);
        EXPECT_EQ(runNumber(g_other, "n"), before + 5) << page;
    }
    wkeDestroyWebView(g_other);
    g_other = nullptr;
}

TEST_F(EngineApi, ValuesOfADestroyedViewFailSafely) {
    wkeWebView other = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(other, "blank.html"));
    runText(other, "store(function() { return 1; })");
    jsValue cb = g_stored;
    jsExecState otherEs = wkeGlobalExec(other);
    EXPECT_EQ(jsToInt(otherEs, jsCall(otherEs, cb, jsUndefined(), nullptr, 0)), 1);
    wkeDestroyWebView(other);
    pumpFor(20);
    // The state passed is that of the fixture's view, which is alive, while the callback's own
    // view is gone. The value alone has to reveal that, and the call gives undefined.
    EXPECT_TRUE(jsIsUndefined(jsCall(es, cb, jsUndefined(), nullptr, 0)));
    EXPECT_NE(jsTypeOf(cb), WKE_JS_FUNCTION);
    // A handle to a destroyed view is recognised and gives null, so the host can use this to ask
    // whether a view still exists.
    EXPECT_EQ(wkeGlobalExec(other), nullptr);
    // A reload ends the old page's callbacks too.
    runText(view, "store(function() { return 2; })");
    jsValue old = g_stored;
    ASSERT_TRUE(loadAndWait(view, "blank.html"));
    EXPECT_TRUE(jsIsUndefined(jsCall(wkeGlobalExec(view), old, jsUndefined(), nullptr, 0)));
}

TEST_F(EngineApi, AViewMayBeClosedOrReloadedByItsOwnScript) {
    // closeSelf destroys the view in the middle of its first script. The second script must not
    // run any more, and its probe call would show in g_probeCalls if it did.
    TestFiles::put("closing.html",
                   "<script>window.before = 1; closeSelf(); window.after = 1;</script>"
                   "<script>probe('never')</script><p>rest</p>");
    TestFiles::put("reloading.html",
                   "<script>reloadSelf('target.html'); window.stillHere = 1;</script>"
                   "<script>probe('old page')</script>");
    TestFiles::put("target.html", "<script>window.arrived = 'yes';</script>");
    g_probeCalls = 0;
    wkeWebView closing = wkeCreateWebView();
    // Starts the load without waiting for it to complete, because the page closes its view before
    // it could finish.
    wkeLoadFileW(closing, L"closing.html");
    pumpFor(100);
    EXPECT_EQ(wkeGlobalExec(closing), nullptr);
    EXPECT_EQ(g_probeCalls, 0);
    wkeWebView reloading = wkeCreateWebView();
    wkeLoadFileW(reloading, L"reloading.html");
    EXPECT_TRUE(pumpUntil([&] { return runText(reloading, "window.arrived") == "yes"; }));
    EXPECT_EQ(g_probeCalls, 0);
    wkeDestroyWebView(reloading);
}

TEST_F(EngineApi, PaintFillsTheBufferAndTracksDirtiness) {
    wkeResize(view, 4, 3);
    EXPECT_TRUE(wkeIsDirty(view));
    // The view needs 4 * 3 = 12 pixels. The 4 extra words keep a fill pattern, so a write past the
    // last row is noticed. The stride given to wkePaint is in bytes: 4 pixels of 4 bytes.
    std::vector<uint32_t> buffer(4 * 3 + 4, 0x12345678u);
    wkePaint(view, buffer.data(), 4 * 4);
    EXPECT_FALSE(wkeIsDirty(view));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(buffer[i], 0xFFFFFFFFu);
    EXPECT_EQ(buffer[12], 0x12345678u) << "painted beyond the view";

    wkeSetTransparent(view, 1);
    wkePaint(view, buffer.data(), 16);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(buffer[i], 0u);

    runText(view, "document.body.setAttribute('style', 'background-color: rgba(255, 0, 0, 0.5)')");
    EXPECT_TRUE(wkeIsDirty(view));
    wkePaint(view, buffer.data(), 16);
    // An alpha of 0.5 is 127.5 of 255 and rounds to 0x80. Red is multiplied by it and is 0x80 as
    // well, which gives 0x80800000 with alpha in the top byte. The body is empty, but its
    // background covers the whole canvas, so pixel 0 has the colour.
    EXPECT_EQ(buffer[0], 0x80800000u);  // premultiplied
    wkeSetDirty(view, 1);
    EXPECT_TRUE(wkeIsDirty(view));
    wkePaint(view, nullptr, 16);  // no buffer: nothing happens
}

TEST_F(EngineApi, InputReachesThePageAndReportsHandling) {
    // The page has no listener yet, so the event counts as not handled; the same call returns true
    // once the body listens.
    EXPECT_FALSE(wkeMouseEvent(view, WM_LBUTTONDOWN, 5, 6, MK_LBUTTON));
    // Mouse input goes to the element under the pointer: here the body.
    wkeResize(view, 200, 100);
    // An empty body has no height and a default margin, so the points used below would miss it.
    // With these styles it covers the top 100 pixels.
    runText(view, "document.body.style.cssText = 'margin: 0; height: 100px';");
    runText(view,
            "window.seen = []; document.body.addEventListener('mousedown', function(e) {"
            " seen.push(e.type + ' ' + e.clientX + ',' + e.clientY + ' ' + e.button); });"
            "document.addEventListener('keydown', function(e) { seen.push('key ' + e.keyCode); });"
            "window.addEventListener('focus', function() { seen.push('focus'); });");
    EXPECT_TRUE(wkeMouseEvent(view, WM_LBUTTONDOWN, 5, 6, MK_LBUTTON));
    EXPECT_TRUE(wkeMouseEvent(view, WM_RBUTTONDOWN, 1, 2, 0));
    EXPECT_TRUE(wkeKeyDown(view, 0x41, 0, 0));
    // The page listens for keydown but not for keyup, so the result must be false even though the
    // same key was handled a moment ago.
    EXPECT_FALSE(wkeKeyUp(view, 0x41, 0, 0));
    wkeFocus(view);
    EXPECT_EQ(runText(view, "seen.join('|')"), "mousedown 5,6 0|mousedown 1,2 2|key 65|focus");
    wkeRect caret = wkeGetCaret(view);
    EXPECT_EQ(caret.w, 0);
}

// On a network page the bound names still exist as functions, but calling one gives undefined and
// never reaches the handler. The check is made from the page's script, from the host's wkeRunJSW
// and after the page tries to change its address, then reversed by loading a file page into the
// same view.
TEST(EngineNetwork, NetworkPagesReachNoBoundFunction) {
    HttpServer server;
    server.put(
        "/page.html",
        "<html><body><script src='js/app.js'></script>"
        "<script>window.kind = typeof probe; window.result = String(probe('x'));</script></body></html>");
    server.put("/js/app.js", "window.appLoaded = location.protocol;");
    TestFiles::put("local.html", "<script>window.viaFiles = typeof probe;</script>");
    wkeWebView view = wkeCreateWebView();
    g_probeCalls = 0;
    ASSERT_TRUE(loadUrlAndWait(view, server.url("/page.html")));
    EXPECT_EQ(runText(view, "appLoaded"), "http:");
    // The name is still there, so typeof can't tell a page whether calls work; only the call count
    // in the host can.
    EXPECT_EQ(runText(view, "kind"), "function");
    EXPECT_EQ(runText(view, "result"), "undefined");
    // Also later, from the host's own wkeRunJSW into that page.
    EXPECT_EQ(runText(view, "String(probe(1))"), "undefined");
    EXPECT_EQ(g_probeCalls, 0);
    // A page's own idea of its address changes nothing.
    runText(view, "try { history.replaceState(null, '', 'file:///x'); } catch (e) {}");
    runText(view, "probe(2)");
    EXPECT_EQ(g_probeCalls, 0);
    auto requests = server.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /js/app.js"), requests.end());

    // The same view back on a file page: the functions work again.
    ASSERT_TRUE(loadAndWait(view, "local.html"));
    runText(view, "probe(3)");
    EXPECT_EQ(g_probeCalls, 1);
    wkeDestroyWebView(view);
    pumpFor(20);
}

// Frames: each frame's script reaches the bound functions only as a page at
// its own address would, and windows of another origin stay out of reach.
bool hasRequest(const std::vector<std::string>& list, const std::string& part) {
    for (const std::string& r : list)
        if (r.find(part) != std::string::npos)
            return true;
    return false;
}

// Pumps messages until the server has seen a request containing the path, then returns the part
// after its question mark. Without a question mark the whole request comes back, since npos + 1 is
// 0. If no such request arrives in time the result is empty.
std::string reportOf(HttpServer& server, const std::string& path) {
    std::string found;
    pumpUntil([&] {
        for (const std::string& r : server.requests())
            if (r.find(path) != std::string::npos)
                found = r.substr(r.find('?') + 1);
        return !found.empty();
    });
    return found;
}

// What a frame's script tells the test server: whether it could call
// probe and reach the windows around it.
const char kReportScript[] =
    "<script>var r = ['kind=' + typeof probe, 'result=' + String(probe('frame'))];"
    "['parent', 'top'].forEach(function(k) {"
    "  try { window[k].document.title; r.push(k + '=reached'); } catch (e) { r.push(k + '=' + e.name); } });"
    "var x = new XMLHttpRequest(); x.open('GET', '/report' + REPORT + '?' + r.join('&')); x.send();</script>";

// The search is case-sensitive, so it skips the lower-case '/report' and replaces the capital word
// with the quoted number. With n = 1 the script requests '/report' + '1' + '?' and its findings,
// and each test can look for its own report.
std::string reportPage(int n) {
    std::string s = kReportScript;
    return s.replace(s.find("REPORT"), 6, "'" + std::to_string(n) + "'");
}

TEST(EngineFrames, ANetworkFrameInATrustedPageReachesNothing) {
    HttpServer server;
    server.put("/net.html", "<html><body>" + reportPage(1) + "</body></html>");
    TestFiles::put("local_frame.html",
                   "<script>window.marker = 'local'; window.called = String(probe('local'));"
                   "window.parentTitle = parent.document.title;</script>");
    TestFiles::put(
        "holder.html",
        "<html><head><title>holder</title></head><body><script>var loaded = [];</script>"
        "<iframe id='net' src='" +
            server.url("/net.html") +
            "' onload='loaded.push(1)'></iframe>"
            "<iframe id='local' name='local' src='local_frame.html' onload='loaded.push(2)'></iframe>"
            "</body></html>");
    wkeWebView view = wkeCreateWebView();
    g_probeCalls = 0;
    ASSERT_TRUE(loadAndWait(view, "holder.html"));
    // Both frames add to loaded from their onload attributes, so a length of 2 means each has run
    // its script.
    ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "loaded.length") == 2; }));
    EXPECT_EQ(reportOf(server, "/report1"),
              "kind=function&result=undefined&parent=SecurityError&top=SecurityError");
    // Only the pack frame's call got through, from the host's view.
    EXPECT_EQ(g_probeCalls, 1);
    // A frame has no view of its own: a handler called from inside it gets the view that holds the
    // page.
    EXPECT_EQ(g_probeView, view);
    EXPECT_EQ(runText(view, "frames.length + ' ' + frames.local.called + ' ' + frames[1].parentTitle"),
              "2 undefined holder");
    // Same origin: the frame's window and document; another origin: neither.
    EXPECT_EQ(runText(view, "document.getElementById('local').contentWindow.marker"), "local");
    EXPECT_EQ(runText(view, "document.getElementById('local').contentDocument.body.nodeName"), "BODY");
    EXPECT_EQ(runText(view, "frames.local.frameElement.id + ' ' + (frames.local.top === window)"),
              "local true");
    EXPECT_EQ(runText(view,
                      "try { document.getElementById('net').contentWindow.document; 'reached' } "
                      "catch (e) { e.name }"),
              "SecurityError");
    // The two ways to the other document differ: contentDocument is null for another origin, while
    // going through contentWindow.document throws a SecurityError.
    EXPECT_EQ(runText(view, "String(document.getElementById('net').contentDocument)"), "null");
    wkeDestroyWebView(view);
    pumpFor(20);
}

TEST(EngineFrames, ANetworkPageNeverLendsTrustToItsFrames) {
    HttpServer server;
    TestFiles::put("local_frame.html", "<script>probe('local');</script>");
    // Drops the file requests recorded by earlier tests, some of which loaded a file of the same
    // name, so the check for local_frame below sees only this test's.
    TestFiles::clearRequests();
    std::string srcdoc = reportPage(2);
    // The script goes into a srcdoc attribute in single quotes, so its own single quotes must
    // become character references. The loop ends because the replacement contains no quote itself.
    for (size_t at; (at = srcdoc.find('\'')) != std::string::npos;)
        srcdoc.replace(at, 1, "&#39;");
    server.put(
        "/page.html",
        "<html><body><script>var loaded = 0;</script>"
        "<iframe src='file:///local_frame.html' onload='loaded++'></iframe>"
        "<iframe srcdoc='" +
            srcdoc +
            "' onload='loaded++'></iframe>"
            "<script>setTimeout(function() { location.href = 'file:///local_frame.html'; }, 0);</script>"
            "</body></html>");
    wkeWebView view = wkeCreateWebView();
    g_probeCalls = 0;
    ASSERT_TRUE(loadUrlAndWait(view, server.url("/page.html")));
    // Both frames must fire load, including the one whose file address is refused, so the page's
    // counter still reaches 2.
    ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "loaded") == 2; }));
    // The inline frame is of the page's origin, and as untrusted as it.
    EXPECT_EQ(reportOf(server, "/report2"), "kind=function&result=undefined&parent=reached&top=reached");
    // Gives the page's timer time to try its move to the file address; without the wait the checks
    // below could pass before the attempt.
    pumpFor(100);
    EXPECT_EQ(g_probeCalls, 0);
    EXPECT_FALSE(hasRequest(TestFiles::requested(), "local_frame"));
    EXPECT_EQ(runText(view, "location.protocol"), "http:");
    wkeDestroyWebView(view);
    pumpFor(20);
}

// postMessage: a copy of the data reaches the other window in a task of its
// own, with the sender's origin and window; a window of another origin
// takes messages though nothing else of it can be used; a target origin that
// is not the receiver's drops the message.
TEST(EngineFrames, PostMessageCarriesACopyBetweenWindows) {
    HttpServer server;
    server.put("/net.html",
               "<script>window.addEventListener('message', function(e) {"
               "  parent.postMessage('net got ' + e.data.n + ' from ' + e.origin, '*'); });</script>");
    TestFiles::put(
        "talk_frame.html",
        "<script>window.addEventListener('message', function(e) {"
        "  e.data.list.push(3);"
        "  parent.postMessage('local got ' + JSON.stringify(e.data) + ' ' + (e.source === parent), '/');"
        "});</script>");
    TestFiles::put("talk.html",
                   "<body><script>var got = [], loaded = 0, sent = {list: [1, 2]};"
                   "window.addEventListener('message', function(e) {"
                   "  got.push(e.data + ' | ' + e.origin + ' | ' +"
                   "           (e.source === frames.local ? 'local' : typeof e.source)); });</script>"
                   "<iframe name='local' src='talk_frame.html' onload='loaded++'></iframe>"
                   "<iframe id='net' src='" +
                       server.url("/net.html") + "' onload='loaded++'></iframe></body>");
    wkeWebView view = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(view, "talk.html"));
    ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "loaded") == 2; }));
    // The script ends by reading got.length. It must be 0, because messages are delivered in later
    // tasks and never during postMessage itself.
    EXPECT_EQ(runText(view,
                      "frames.local.postMessage(sent, '*');"
                      "var net = document.getElementById('net').contentWindow;"
                      "net.postMessage({n: 5}, '*');"
                      "net.postMessage({n: 6}, 'http://elsewhere.example');"
                      "String(got.length)"),
              "0");
    ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "got.length") >= 2; }));
    pumpFor(100);
    // An origin has no trailing slash, so the last character of the server's root address is cut
    // off.
    std::string origin = server.url("/").substr(0, server.url("/").size() - 1);
    EXPECT_EQ(runText(view, "got.join('\\n')"),
              "local got {\"list\":[1,2,3]} true | file:// | local\n"
              "net got 5 from file:// | " +
                  origin + " | object");
    // The receiver changed its copy, not the sender's value.
    EXPECT_EQ(runText(view, "String(sent.list.length)"), "2");
    EXPECT_EQ(runText(view, "try { frames.local.postMessage(1, 'no origin'); 'sent' } catch (e) { e.name }"),
              "SyntaxError");
    EXPECT_EQ(runText(view, "try { net.location.href; 'reached' } catch (e) { e.name }"), "SecurityError");
    wkeDestroyWebView(view);
    pumpFor(20);
}

TEST(EngineFrames, NavigationReplacesOnlyTheFrameAndFiresLoadOnItsElement) {
    for (const char* name : {"a", "b", "c"})
        TestFiles::put(std::string(name) + ".html",
                       std::string("<script>window.page = '") + name + "';</script>");
    // The onload handler logs the page variable of the document now in the frame, so each entry
    // shows both that load fired and which page it fired for.
    TestFiles::put(
        "nav.html",
        "<body><script>var log = []; window.marker = 'kept';</script>"
        "<iframe name='f' id='f' src='a.html' onload='log.push(\"load \" + this.contentWindow.page)'>"
        "</iframe><a id='go' href='b.html' target='f'>b</a></body>");
    wkeWebView view = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(view, "nav.html"));
    // Pumps until the whole log equals the expected text or five seconds pass, then returns the
    // actual log, so a failing check prints what really happened. The log is never cleared, so a
    // surplus load also shows up in the next step.
    auto waitFor = [&](const std::string& expected) {
        pumpUntil([&] { return runText(view, "log.join('|')") == expected; }, 5000);
        return runText(view, "log.join('|')");
    };
    EXPECT_EQ(waitFor("load a"), "load a");
    runText(view, "document.getElementById('go').click()");  // a link with a target
    EXPECT_EQ(waitFor("load a|load b"), "load a|load b");
    runText(view, "frames.f.location.href = 'c.html'");  // the parent moves the frame
    EXPECT_EQ(waitFor("load a|load b|load c"), "load a|load b|load c");
    // The code is passed as a string, so it is evaluated in the frame's own window and location
    // there means the frame's, not the parent's.
    runText(view, "frames.f.setTimeout(\"location.href = 'a.html'\", 0)");  // the frame moves itself
    EXPECT_EQ(waitFor("load a|load b|load c|load a"), "load a|load b|load c|load a");
    runText(view, "document.getElementById('f').src = 'b.html'");
    EXPECT_EQ(waitFor("load a|load b|load c|load a|load b"), "load a|load b|load c|load a|load b");
    // The marker set by the outer page's script is still there after four frame navigations, so
    // the outer page was neither reloaded nor moved.
    EXPECT_EQ(runText(view, "window.marker + ' ' + location.href"), "kept file:///nav.html");
    wkeDestroyWebView(view);
    pumpFor(20);
}

TEST(EngineNetwork, RequestsOverHttpAndThroughTheFileSystem) {
    HttpServer server;
    server.put("/data.json", "{\"n\": 5}", "application/json");
    TestFiles::put("xhr.html", "<body></body>");
    TestFiles::put("data/local.txt", "from the pack");
    wkeWebView view = wkeCreateWebView();
    ASSERT_TRUE(loadAndWait(view, "xhr.html"));
    // Three requests run side by side: one to the server, one to the file system with a relative
    // path, and one for a file that doesn't exist. File requests report HTTP-like statuses, so the
    // missing file still fires load, with status 404.
    runText(view,
            "window.out = []; var x = new XMLHttpRequest(); x.open('GET', '" + server.url("/data.json") +
                "'); x.onload = function() { out.push(x.status + ' ' + JSON.parse(x.responseText).n); };"
                "x.send();"
                "var y = new XMLHttpRequest(); y.open('GET', 'data/local.txt');"
                "y.onreadystatechange = function() { if (y.readyState == 4) out.push(y.status + ' ' + "
                "y.responseText); };"
                "y.send();"
                "var z = new XMLHttpRequest(); z.open('GET', 'missing.txt');"
                "z.addEventListener('load', function() { out.push('missing ' + z.status); }); z.send();");
    EXPECT_TRUE(pumpUntil([&] { return runNumber(view, "out.length") == 3; }));
    // The three requests may finish in any order, so the results are sorted before they are
    // compared.
    std::string out = runText(view, "out.sort().join('|')");
    EXPECT_EQ(out, "200 5|200 from the pack|missing 404");
    wkeDestroyWebView(view);
    pumpFor(20);
}

}  // namespace
