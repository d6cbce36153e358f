// The script bridge as pages see it: argument conversions, number and handle
// forms, lists, the calling window, text conversion; GetCoreVersion and the
// system version record.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "host/bridge/bridge.h"
#include "windows/web_window.h"
#include "host/app/function_table.h"
#include "host/app/startup.h"
#include "tests/support/script_host.h"

namespace {

// Probes bound for this test only.
jsValue WKE_CALL Low32(jsExecState es) { return ResultUnsigned(ArgLow32(es, 0)); }
// The integer goes back as a double, so a negative one keeps its sign in the script: -2.9 reads as
// -2 here, while Low32 gives 4294967294.
jsValue WKE_CALL Truncated(jsExecState es) { return Wke.jsDouble(static_cast<double>(ArgTruncated(es, 0))); }
jsValue WKE_CALL HandleRoundTrip(jsExecState es) { return ResultHandle(ArgHandle(es, 0)); }
// 0x1A4 is 420. A fixed handle checks the way out to the script without relying on ArgHandle.
jsValue WKE_CALL Handle1A4(jsExecState) { return ResultHandle(reinterpret_cast<HANDLE>(0x1A4)); }
jsValue WKE_CALL Count(jsExecState es) { return ResultInt(ArgCount(es)); }
// Looks at index 1, so a call with a single argument reads past what the script passed.
jsValue WKE_CALL SecondUndefined(jsExecState es) { return ResultBool(ArgIsUndefined(es, 1)); }
jsValue WKE_CALL IsFunction(jsExecState es) { return ResultBool(ArgIsFunction(es, 0)); }
jsValue WKE_CALL TextRoundTrip(jsExecState es) { return ResultString(es, Utf16(Utf8(ArgString(es, 0)))); }
jsValue WKE_CALL NarrowRoundTrip(jsExecState es) { return ResultNarrow(es, ArgNarrow(es, 0)); }
// The list is built on NewRecord and gets indexed entries but no length, which is why the joined
// text in ArgumentsAndResults ends in an empty field: "0,10,20,".
jsValue WKE_CALL List(jsExecState es) {
    jsValue list = NewRecord(es);
    for (int i = 0; i < 3; ++i)
        ListSet(es, list, i, ResultInt(i * 10));
    return list;
}
jsValue WKE_CALL Record(jsExecState es) {
    jsValue r = NewRecord(es);
    // 1 << 40 is 1099511627776; cut to 32 bits it would read 0, so the test sees whether the full
    // size gets through.
    RecordSet(es, r, "size", ResultU64(1ull << 40));
    RecordSet(es, r, "name", ResultString(es, L"x"));
    RecordSet(es, r, "inner", ArgGet(es, Arg(es, 0), "inner"));
    return r;
}
// The null check comes first because two null handles would also compare equal and pass for a
// match.
jsValue WKE_CALL HasCaller(jsExecState es) {
    return ResultBool(CallingWindowHandle(es) != nullptr &&
                      CallingWindowHandle(es) == qvtest::ScriptWindow() && CallingWindow(es) != nullptr);
}

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The probes are bound after the engine has started, as binding goes through Wke, and
        // before the script host starts, so they are in place when its first script runs.
        ASSERT_TRUE(qvtest::StartScriptEngine());
        static const BoundFunction probes[] = {
            {"qvLow32", 1, Low32},
            {"qvTruncated", 1, Truncated},
            {"qvHandle", 1, HandleRoundTrip},
            {"qvHandle1A4", 0, Handle1A4},
            {"qvCount", 3, Count},
            {"qvSecondUndefined", 2, SecondUndefined},
            {"qvIsFunction", 1, IsFunction},
            {"qvText", 1, TextRoundTrip},
            {"qvNarrow", 1, NarrowRoundTrip},
            {"qvList", 0, List},
            {"qvRecord", 1, Record},
            {"qvHasCaller", 0, HasCaller},
        };
        for (const BoundFunction& f : probes)
            Wke.jsBindFunction(f.name, f.handler, f.argCount);
        ASSERT_TRUE(qvtest::StartScriptHost());
    }
};

TEST_F(Bridge, NumberConversions) {
    // Results are compared as text. The script number 18446744073709551615 has no exact double and
    // becomes 2^64, so both sides of the === comparison are that same double. Its low 32 bits must
    // still read 4294967295, as for a handle of -1, and not the 0 that a plain modulo would give.
    // -1e30 lies outside the signed 64-bit range and must stay near the lower limit instead of
    // wrapping.
    struct Case {
        const wchar_t* script;
        const wchar_t* result;
    } cases[] = {
        {L"qvLow32(4294967295)", L"4294967295"},
        {L"qvLow32(2147483648)", L"2147483648"},
        {L"qvLow32(2.9)", L"2"},
        {L"qvLow32(-2.9)", L"4294967294"},  // -2, low 32 bits
        {L"qvLow32(4294967296 + 7)", L"7"},
        {L"qvTruncated(2.9)", L"2"},
        {L"qvTruncated(-2.9)", L"-2"},
        {L"qvTruncated(NaN)", L"0"},
        {L"qvTruncated('12')", L"12"},
        {L"qvHandle1A4()", L"420"},
        {L"qvHandle(420)", L"420"},
        // INVALID_HANDLE_VALUE: sign-extended, read as an unsigned 64-bit number
        {L"qvHandle(4294967295) === 18446744073709551615", L"true"},
        {L"qvHandle(qvHandle(-1)) === qvHandle(-1)", L"true"},
        {L"qvLow32(18446744073709551615)", L"4294967295"},
        {L"qvTruncated(-1e30) < -9e18", L"true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvtest::RunScript(c.script), c.result) << c.script;
}

TEST_F(Bridge, ArgumentsAndResults) {
    // qvCount is bound with a count of 3 yet must report 5, so the declared count does not cap
    // what a handler sees. The emoji takes two UTF-16 units and shows whether surrogate pairs
    // survive the trip through UTF-8.
    struct Case {
        const wchar_t* script;
        const wchar_t* result;
    } cases[] = {
        {L"qvCount(1, 2, 3, 4, 5)", L"5"},
        {L"qvCount()", L"0"},
        {L"qvSecondUndefined(1)", L"true"},
        {L"qvSecondUndefined(1, 0)", L"false"},
        {L"qvIsFunction(function () {})", L"true"},
        {L"qvIsFunction('f')", L"false"},
        {L"qvText('\u00e9\u6f22\U0001F600x')", L"\u00e9\u6f22\U0001F600x"},
        {L"qvNarrow('\u00e9\u6f22')", L"\u00e9\u6f22"},
        {L"qvText(undefined)", L"undefined"},
        {L"var l = qvList(); [l[0], l[1], l[2], l.length].join(',')", L"0,10,20,"},
        {L"var r = qvRecord({inner: 'in'}); [r.size, r.name, r.inner].join(',')", L"1099511627776,x,in"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvtest::RunScript(c.script), c.result) << c.script;
}

TEST_F(Bridge, CallingWindow) {
    EXPECT_EQ(qvtest::RunScript(L"qvHasCaller()"), L"true");
    // A view that belongs to no host window has no calling window.
    wkeWebView loose = Wke.wkeCreateWebView();
    ASSERT_NE(loose, nullptr);
    // The script runs in the loose view itself, because the probe finds its window from the
    // execution state it is called with.
    jsValue v = Wke.wkeRunJSW(loose, L"qvHasCaller()");
    EXPECT_STREQ(Wke.jsToStringW(Wke.wkeGlobalExec(loose), v), L"false");
    // Destroyed only after the comparison, since the value and its text come from this view's
    // script state.
    Wke.wkeDestroyWebView(loose);
}

TEST_F(Bridge, TextConversionAndFormatting) {
    // One character for each UTF-8 length: 1, 2, 3 and 4 bytes, ten in total. The last is a
    // surrogate pair in UTF-16.
    const wchar_t wide[] = L"a\u00e9\u6f22\U0001F600";
    std::string narrow = Utf8(wide);
    EXPECT_EQ(narrow, "a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf16(narrow), wide);
    // The length counts input units, not output bytes: two UTF-16 units give three bytes here.
    EXPECT_EQ(Utf8(wide, 2), "a\xc3\xa9");
    // With an explicit length the embedded NUL is kept as text and does not end it.
    EXPECT_EQ(Utf16("ab\0cd", 5), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(Utf8(nullptr), "");
    EXPECT_EQ(Utf16(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Format("ver.%s.%s", "Dec 11 2017", "15:30:33"), "ver.Dec 11 2017.15:30:33");
    EXPECT_EQ(FormatW(L"%ls\\wke.dll", L"C:\\box"), L"C:\\box\\wke.dll");
    // 5000 characters plus the two brackets make 5002, so the formatter must size its result to
    // the text and not cut it at some fixed buffer.
    std::wstring longText(5000, L'x');
    EXPECT_EQ(FormatW(L"<%ls>", longText.c_str()).size(), 5002u);
    EXPECT_EQ(Format("%d-%u", -1, 7u), "-1-7");
}

TEST_F(Bridge, EveryTableFunctionIsBound) {
    // In a script, typeof on an unknown name yields "undefined" and does not throw, so a missing
    // binding shows up as a plain mismatch with the function's name.
    for (const BoundFunction& f : FunctionTable())
        EXPECT_EQ(qvtest::RunScript(L"typeof " + Utf16(f.name)), L"function") << f.name;
}

// The declared count is what scripts see as a function's length (the
// handlers' reads are checked against it by tools/check_arg_counts.py);
// arguments a call leaves out still read as undefined, so short calls of the
// functions whose count was raised to what they read behave as before.
TEST_F(Bridge, DeclaredCountsAndShortCalls) {
    for (const BoundFunction& f : FunctionTable())
        EXPECT_EQ(qvtest::RunScript(Utf16(f.name) + L".length"), std::to_wstring(f.argCount)) << f.name;
    // GetFileCRC32 answers 0 for a missing file when the second argument is left out, but false
    // when it is 5. Reading an omitted argument as an ordinary number would blur the two.
    struct Case {
        const wchar_t* script;
        const wchar_t* result;
    } cases[] = {
        {L"RegQueryString(0x80000001, 64, 'Software\\\\qv-no-such-key')", L"undefined"},
        {L"RegQueryString(0x80000001, 64, 'Software\\\\qv-no-such-key', undefined)", L"undefined"},
        {L"GetFileCRC32('C:\\\\qv-no-such-file')", L"0"},
        {L"GetFileCRC32('C:\\\\qv-no-such-file', 5)", L"false"},
        {L"qvCount(1)", L"1"},
        {L"qvSecondUndefined(1)", L"true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvtest::RunScript(c.script), c.result) << Utf8(c.script);
}

// A name bound twice would silently lose one handler: the table refuses to
// bind at all then, so every name must be unique.
TEST(FunctionTable, EveryNameIsBoundOnce) {
    EXPECT_EQ(DuplicateFunctionNames(), std::vector<std::string>{});
    // Pins the size of the table: adding or removing a function means changing this number too.
    EXPECT_EQ(FunctionTable().size(), 186u);
    for (const BoundFunction& f : FunctionTable()) {
        EXPECT_NE(f.handler, nullptr) << f.name;
        EXPECT_EQ(FindBoundFunction(f.name), f.handler) << f.name;
    }
}

TEST(CoreVersion, FixedBuildStamp) {
    // This test has no fixture, so it starts the host itself. The Bridge suite may already have
    // done so in the same process, and a repeated start must succeed as well.
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring first = qvtest::RunScript(L"GetCoreVersion()");
    // The stamp has the form of __DATE__ and __TIME__, where a day below 10 is padded with a
    // space, hence the [ 0-9] before the second digit.
    EXPECT_TRUE(std::regex_match(
        first, std::wregex(L"ver\\.[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\\.[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << first;
    EXPECT_EQ(qvtest::RunScript(L"GetCoreVersion()"), first);
}

TEST(SystemVersion, VersionPairsFromRegistryText) {
    // The first number goes into the high word and the second into the low word: "6.1" gives 6 *
    // 65536 + 1 = 0x00060001. Later parts are ignored, a missing or non-numeric part counts as 0
    // ("x.5" gives 5), and letters after the digits end the number.
    struct Case {
        const wchar_t* text;
        DWORD value;
    } cases[] = {
        {L"6.1", 0x00060001}, {L"7601.17514.amd64fre.win7sp1_gdr.101119-1850", (7601u << 16) + 17514},
        {L"10", 0x000A0000},  {L"", 0},
        {L"x.5", 5},          {L"6.1beta", 0x00060001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionPairFromText(c.text), c.value) << c.text;
    EXPECT_EQ(VersionPairFromText(nullptr), 0u);
}

TEST(SystemVersion, FromKernel32OrTheRegistry) {
    ReadSystemVersion();
    EXPECT_GE(HIWORD(SystemVersion().dwFileVersionMS), 5);
    // This is the signature of VS_FIXEDFILEINFO, so the record must hold a real version block and
    // not just two filled numbers.
    EXPECT_EQ(SystemVersion().dwSignature, 0xFEEF04BDu);

    // A module without a version resource (this test program): the registry.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ReadSystemVersion(self);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    wchar_t text[1024] = {};
    // Holds back one wide character of the zeroed buffer, because a registry string may be stored
    // without its terminator; the text then still ends in a zero.
    DWORD bytes = sizeof(text) - 2;
    RegQueryValueExW(key, L"CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    EXPECT_NE(SystemVersion().dwFileVersionMS, 0u);
    EXPECT_EQ(SystemVersion().dwFileVersionMS, VersionPairFromText(text));
    // The record is shared by the whole process, so it is read again from the default source for
    // whatever runs next.
    ReadSystemVersion();
}

}  // namespace
