// UpdateVerifyFile from script: a record of the services' signer, on files,
// with the requested path, the key and the installed version the page
// passes; every refusal says why.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

// Made by the services' signing module from a fixed key (seed bytes 1 to 32).
const char kPublicKey[] = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";
// The signature covers these exact bytes, including the final newline; a copy with altered content
// is refused with the same record.
const char kManifest[] = "{\"files\":[]}\n";
// The path and version in this record are what the verifier compares with the page's arguments.
// The record has no issued or expires, and UpdateVerifyFile still accepts it, unlike
// UpdateVerifyScript.
const char kManifestSig[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "v/2/FileInfo.json", "version": "2", )"
    R"("sig": "ACAyTj4E85PzN0t0i1h1/+OFQPqhn6WumDw1kFQ4bZ9WOWNp+fSNrUE2d35YwK8BdCDbWH2bMHGdTWP8ecu8CA=="})";

// The service script, signed with a validity: until 2100, one that ended in
// 2001, one without any, and a release-2 script.
const char kScript[] = "var gys_update_version = \"3\";\n";
// issued and expires are Unix seconds written as strings; 4102444800 is the start of 2100 UTC, so
// the accepting rows depend on the machine's clock being before that.
const char kScriptFresh[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "3", )"
    R"("issued": "1766000000", "expires": "4102444800", )"
    R"("sig": "638SR/7Jepo7/6/qqvt1vg7dRnCvXLZU/DmoO6ANNiq+Iwcsk+vQMRkcRzg3bc95visZ6Ug/+CAOf6UHLw5CAQ=="})";
// Path and version match the fresh record, so a refusal can only come from the validity: 980899200
// - 978307200 = 2592000 seconds, 30 days from the start of 2001.
const char kScriptExpired[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "3", )"
    R"("issued": "978307200", "expires": "980899200", )"
    R"("sig": "DP2M57C8CA1AHEAtgMwHY9Ph7tLm+1W98ca6Opg6sa3zMxXy0j5/yj8/AVOXDo9/bf1LihdBEAdHmUhkYfKRAw=="})";
const char kScriptUntimed[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "3", )"
    R"("sig": "40b7vXO0dONovlkPUfd80kxh7RoIS/UQCM2ENOio5M+fSwHLXOSgaKWVxlV2QDlngm0YZ2OorAUvYUV69Qk7Bg=="})";
// The validity equals the fresh record's, which leaves the version as the reason for refusal. The
// script text it is paired with says 3, yet the expected messages say 2: the version comes from
// the record.
const char kScriptRelease2[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "2", )"
    R"("issued": "1766000000", "expires": "4102444800", )"
    R"("sig": "WYzsyKo1th7L92tHsf5UL++XUzSlOmLWfmINSvV5KY2rOAhMzUCX4s6gZtbmqsQ/T3YBrEtSE9xxrs1vLTsKAA=="})";

// Replaces an existing file. A failed ASSERT_NE returns from this helper only, so the calling test
// carries on and fails again where the file is needed.
void Write(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    // The handle was opened without sharing, so it must be closed before the script can open the
    // file.
    CloseHandle(f);
}

}  // namespace

TEST(UpdateVerifyFile, ChecksSignaturePathAndVersion) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"verify");
    Write(dir + L"\\good.json", kManifest);
    Write(dir + L"\\good.json.sig", kManifestSig);
    // Valid JSON of the same shape, stored beside the unchanged record, so that only the signature
    // check can reject it.
    Write(dir + L"\\changed.json", "{\"files\":[0]}\n");
    Write(dir + L"\\changed.json.sig", kManifestSig);
    Write(dir + L"\\garbage.sig", "not a record");
    // sizeof counts the terminating NUL, hence the - 1. Widening char by char is enough for ASCII,
    // and the added quotes make the key a script string literal.
    std::wstring key = L"'" + std::wstring(kPublicKey, kPublicKey + sizeof kPublicKey - 1) + L"'";
    std::wstring other = L"'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8='";

    // file and sig are plain names inside the scratch folder. path, installed and key are pasted
    // as script source, so strings carry their own quotes and a row can pass undefined or the bare
    // number 3. Versions compare numerically: '10' is newer than the signed 2, though it would
    // sort before it as text.
    struct Case {
        const wchar_t* what;
        std::wstring file, sig, path, installed, key;
        const wchar_t* expected;  // "ok <version>" or "refused"
    } cases[] = {
        {L"nothing installed", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'0'", key, L"ok 2"},
        {L"installed missing", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"undefined", key,
         L"ok 2"},
        {L"older installed", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'1.9'", key, L"ok 2"},
        {L"same installed", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'2'", key, L"ok 2"},
        {L"newer installed: a downgrade", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'10'",
         key, L"refused"},
        {L"installed is a number", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"3", key,
         L"refused"},
        {L"installed is not a version", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'x'", key,
         L"refused"},
        {L"requested under another path", L"good.json", L"good.json.sig", L"'v/3/FileInfo.json'", L"'0'", key,
         L"refused"},
        {L"file changed", L"changed.json", L"changed.json.sig", L"'v/2/FileInfo.json'", L"'0'", key,
         L"refused"},
        {L"another key", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'0'", other, L"refused"},
        {L"no key shipped", L"good.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'0'", L"''",
         L"refused"},
        {L"no signature file", L"good.json", L"missing.sig", L"'v/2/FileInfo.json'", L"'0'", key, L"refused"},
        {L"signature file is garbage", L"good.json", L"garbage.sig", L"'v/2/FileInfo.json'", L"'0'", key,
         L"refused"},
        {L"no file", L"missing.json", L"good.json.sig", L"'v/2/FileInfo.json'", L"'0'", key, L"refused"},
    };
    for (const Case& c : cases) {
        // A refusal whose error is missing or at most five characters long yields 'no reason',
        // which matches no row, so an unexplained refusal fails the test.
        std::wstring script = L"var r = UpdateVerifyFile(" + Js(dir + L"\\" + c.file) + L", " +
                              Js(dir + L"\\" + c.sig) + L", " + c.path + L", " + c.installed + L", " + c.key +
                              L"); r.ok ? 'ok ' + r.version : (r.error && r.error.length > 5 ? 'refused' : "
                              L"'no reason')";
        // EXPECT lets the remaining rows run and the cleanup below happen after a mismatch; the
        // row's name is narrowed for the message, so it has to stay ASCII.
        EXPECT_EQ(RunScript(script), c.expected) << std::string(c.what, c.what + wcslen(c.what));
    }
    qvtest::RemoveTree(dir);
}

// The signed version must be no older than both the installed release and the newest one seen.
// Equal passes (3 against a seen '3'), and so does 3 against '2.9'.
TEST(UpdateVerifyScript, RefusesReplayedAndExpiredScripts) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"verify-script");
    Write(dir + L"\\s.js", kScript);
    Write(dir + L"\\fresh.sig", kScriptFresh);
    Write(dir + L"\\expired.sig", kScriptExpired);
    Write(dir + L"\\untimed.sig", kScriptUntimed);
    Write(dir + L"\\release2.sig", kScriptRelease2);
    std::wstring key = L"'" + std::wstring(kPublicKey, kPublicKey + sizeof kPublicKey - 1) + L"'";

    // installed and seen are script source again. An undefined seen sets no lower limit, while a
    // seen that is not a version is refused rather than ignored.
    struct Case {
        const wchar_t* what;
        const wchar_t* sig;
        std::wstring installed, seen;
        const wchar_t* expected;  // "ok <version>" or the start of the reason
    } cases[] = {
        {L"fresh, nothing installed or seen", L"fresh.sig", L"'0'", L"undefined", L"ok 3"},
        {L"fresh, same release seen", L"fresh.sig", L"'2'", L"'3'", L"ok 3"},
        {L"fresh, older release seen", L"fresh.sig", L"'1'", L"'2.9'", L"ok 3"},
        {L"validity ended", L"expired.sig", L"'0'", L"'0'", L"the script's signed validity has ended"},
        {L"signed without a validity", L"untimed.sig", L"'0'", L"'0'", L"the script is signed without"},
        {L"replay of release 2 after 3 was seen", L"release2.sig", L"'0'", L"'3'",
         L"version 2 is older than the newest release seen 3"},
        {L"replay of release 2 with 3 installed", L"release2.sig", L"'3'", L"'0'",
         L"version 2 is older than the installed 3"},
        {L"seen is not a version", L"fresh.sig", L"'0'", L"'x'", L"the newest release seen"},
    };
    for (const Case& c : cases) {
        // The requested path is the fixed 'selfupdate.js' although the file on disk is s.js: the
        // record's path is matched against this argument, not the local name.
        std::wstring script = L"var r = UpdateVerifyScript(" + Js(dir + L"\\s.js") + L", " +
                              Js(dir + L"\\" + c.sig) + L", 'selfupdate.js', " + c.installed + L", " +
                              c.seen + L", " + key + L"); r.ok ? 'ok ' + r.version : String(r.error)";
        std::wstring got = RunScript(script);
        std::wstring want(c.expected);
        // Only the start is compared, so the wording after the expected part may change; substr
        // from 0 also copes with a result shorter than want.
        EXPECT_EQ(got.substr(0, want.size()), want) << std::string(c.what, c.what + wcslen(c.what));
    }
    qvtest::RemoveTree(dir);
}
