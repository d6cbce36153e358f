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
const char kManifest[] = "{\"files\":[]}\n";
const char kManifestSig[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "v/2/FileInfo.json", "version": "2", )"
    R"("sig": "ACAyTj4E85PzN0t0i1h1/+OFQPqhn6WumDw1kFQ4bZ9WOWNp+fSNrUE2d35YwK8BdCDbWH2bMHGdTWP8ecu8CA=="})";

void Write(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
}

}  // namespace

TEST(UpdateVerifyFile, ChecksSignaturePathAndVersion) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"verify");
    Write(dir + L"\\good.json", kManifest);
    Write(dir + L"\\good.json.sig", kManifestSig);
    Write(dir + L"\\changed.json", "{\"files\":[0]}\n");
    Write(dir + L"\\changed.json.sig", kManifestSig);
    Write(dir + L"\\garbage.sig", "not a record");
    std::wstring key = L"'" + std::wstring(kPublicKey, kPublicKey + sizeof kPublicKey - 1) + L"'";
    std::wstring other = L"'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8='";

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
        std::wstring script = L"var r = UpdateVerifyFile(" + Js(dir + L"\\" + c.file) + L", " +
                              Js(dir + L"\\" + c.sig) + L", " + c.path + L", " + c.installed + L", " + c.key +
                              L"); r.ok ? 'ok ' + r.version : (r.error && r.error.length > 5 ? 'refused' : "
                              L"'no reason')";
        EXPECT_EQ(RunScript(script), c.expected) << std::string(c.what, c.what + wcslen(c.what));
    }
    qvtest::RemoveTree(dir);
}
