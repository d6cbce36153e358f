// UpdateVerifyFile: detached Ed25519 signatures of the update service's
// files, checked before the pages use them (transfer/update_signature.h).
#include "transfer/update_signature.h"

#include <windows.h>

#include "host/bridge/bridge.h"

namespace {

// A signature record is one short line; anything larger is not one.
bool ReadSmallFile(const std::wstring& path, std::string& out) {
    // Sharing for reading only makes the open fail while another handle still has the file open
    // for writing, so a half-written record is refused.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    // The size is checked before the buffer grows; exactly 65536 bytes still pass, and the later
    // cast to DWORD cannot truncate.
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= 64 * 1024;
    if (ok) {
        out.resize(static_cast<size_t>(size.QuadPart));
        DWORD n = 0;
        // An empty file counts as read, leaving its refusal to the signature check; a short read
        // is a failure.
        ok = out.empty() ||
             (ReadFile(f, &out[0], static_cast<DWORD>(out.size()), &n, nullptr) && n == out.size());
    }
    CloseHandle(f);
    return ok;
}

// Starts from a fresh result, so a file that verified but breaks a later rule does not keep its
// version or valid flag.
SignatureCheck Refused(const std::string& why) {
    SignatureCheck r;
    r.error = why;
    return r;
}

// "" when version is not older than floor ("", "0": none), else why.
std::string OlderThan(const SignatureCheck& r, const std::string& floor, const char* what) {
    if (floor.empty() || floor == "0")
        return "";
    int order = 0;
    // A floor that cannot be compared refuses the file instead of being skipped.
    if (!CompareVersions(r.version, floor, order))
        return std::string("the ") + what + " \"" + floor + "\" is not a version";
    // Only a strictly older version is refused, so the release already installed can be verified
    // again.
    if (order < 0)
        return "version " + r.version + " is older than the " + what + " " + floor;
    return "";
}

}  // namespace

SignatureCheck CheckUpdateFile(const std::wstring& file, const std::wstring& signatureFile,
                               const std::string& requestedPath, const std::string& installedVersion,
                               const std::string& publicKey) {
    std::string record;
    if (!ReadSmallFile(signatureFile, record))
        return Refused("the signature file cannot be read");
    // The signature comes first: the version compared below is taken from the verified result, and
    // a failure here keeps its own error text.
    SignatureCheck r = VerifySignedFile(publicKey, requestedPath, file, record);
    if (!r.valid)
        return r;
    std::string why = OlderThan(r, installedVersion, "installed");
    return why.empty() ? r : Refused(why);
}

SignatureCheck CheckUpdateScript(const std::wstring& file, const std::wstring& signatureFile,
                                 const std::string& requestedPath, const std::string& installedVersion,
                                 const std::string& newestSeen, const std::string& publicKey, int64_t now) {
    SignatureCheck r = CheckUpdateFile(file, signatureFile, requestedPath, installedVersion, publicKey);
    if (!r.valid)
        return r;
    // Must precede the expiry test, since expires is only meaningful for a timed signature.
    if (!r.timed)
        return Refused("the script is signed without a validity");
    // The end itself is already too late: with expires 1000, a now of 999 passes and 1000 is
    // refused.
    if (now >= r.expires)
        return Refused("the script's signed validity has ended");
    // The second floor catches what the first lets through: with 5 installed and 7 seen, a script
    // signed as 6 passes CheckUpdateFile and is refused here.
    std::string why = OlderThan(r, newestSeen, "newest release seen");
    return why.empty() ? r : Refused(why);
}

int64_t UnixTimeNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns ticks from 1601; dividing gives whole seconds, and the subtraction
    // moves the start to 1970. 116444736000000000 ticks give 0.
    return static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

static jsValue WKE_CALL js_UpdateVerifyFile(jsExecState es) {
    std::wstring file = ArgString(es, 0);
    std::wstring signature = ArgString(es, 1);
    std::string path = ArgNarrow(es, 2);
    // Undefined becomes "", which OlderThan takes as no floor.
    std::string installed = ArgIsUndefined(es, 3) ? "" : ArgNarrow(es, 3);
    std::string key = ArgNarrow(es, 4);
    SignatureCheck r = CheckUpdateFile(file, signature, path, installed, key);
    jsValue out = NewRecord(es);
    RecordSet(es, out, "ok", ResultBool(r.valid));
    if (r.valid)
        RecordSet(es, out, "version", ResultNarrow(es, r.version.c_str()));
    else
        RecordSet(es, out, "error", ResultNarrow(es, r.error.c_str()));
    return out;
}

static jsValue WKE_CALL js_UpdateVerifyScript(jsExecState es) {
    std::wstring file = ArgString(es, 0);
    std::wstring signature = ArgString(es, 1);
    std::string path = ArgNarrow(es, 2);
    std::string installed = ArgIsUndefined(es, 3) ? "" : ArgNarrow(es, 3);
    std::string seen = ArgIsUndefined(es, 4) ? "" : ArgNarrow(es, 4);
    std::string key = ArgNarrow(es, 5);
    // The clock is read here and passed in, so CheckUpdateScript depends only on its arguments and
    // files.
    SignatureCheck r = CheckUpdateScript(file, signature, path, installed, seen, key, UnixTimeNow());
    jsValue out = NewRecord(es);
    RecordSet(es, out, "ok", ResultBool(r.valid));
    if (r.valid) {
        RecordSet(es, out, "version", ResultNarrow(es, r.version.c_str()));
        // Passed as decimal text, not as a script number.
        RecordSet(es, out, "expires", ResultNarrow(es, std::to_string(r.expires).c_str()));
    } else {
        RecordSet(es, out, "error", ResultNarrow(es, r.error.c_str()));
    }
    return out;
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"UpdateVerifyFile", 5, js_UpdateVerifyFile},
    {"UpdateVerifyScript", 6, js_UpdateVerifyScript},
};
const FunctionList UpdateSignatureFunctions = kFunctions;
