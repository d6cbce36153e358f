// The process-wide facts recorded at start-up.
#include "host/base/process_state.h"

#include <cstring>
#include <cwchar>

namespace {
std::wstring g_programDirectory;
// Static storage makes this all zeros, which is what SystemVersion() shows until ReadSystemVersion
// has run.
VS_FIXEDFILEINFO g_systemVersion;
bool g_quitRequested = false;
}  // namespace

const std::wstring& ProgramDirectory() { return g_programDirectory; }
void SetProgramDirectory(const std::wstring& directory) { g_programDirectory = directory; }

// Nothing here clears the flag again, so one request stands for the rest of the process.
void RequestQuit() { g_quitRequested = true; }
bool QuitRequested() { return g_quitRequested; }

// ---- System version ----

const VS_FIXEDFILEINFO& SystemVersion() { return g_systemVersion; }

DWORD VersionPairFromText(const wchar_t* text) {
    if (!text)
        return 0;
    DWORD first = 0, second = 0;
    const wchar_t* p = text;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        first = first * 10 + static_cast<DWORD>(*p - L'0');
    const wchar_t* dot = wcschr(text, L'.');
    if (dot)
        for (p = dot + 1; *p >= L'0' && *p <= L'9'; ++p)
            second = second * 10 + static_cast<DWORD>(*p - L'0');
    // "7601.17514.x" gives (7601 << 16) + 17514, as the second scan stops at the next dot. The
    // mask keeps a second number above 65535 from carrying into the first.
    return (first << 16) + (second & 0xFFFF);
}

// A missing value, one of another type or one longer than 1023 characters gives an empty string,
// which VersionPairFromText turns into 0.
static std::wstring ReadRegistryText(HKEY key, const wchar_t* value) {
    wchar_t buffer[1024] = {};  // 2048 bytes
    // One character is held back because registry text may be stored without its terminator; the
    // zeroed last element then ends the string.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    return buffer;
}

void ReadSystemVersion(const wchar_t* module) {
    memset(&g_systemVersion, 0, sizeof(g_systemVersion));
    if (HMODULE library = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        HRSRC found = FindResourceW(library, MAKEINTRESOURCEW(1), RT_VERSION);
        HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
        const unsigned char* bytes =
            loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
        DWORD size = found ? SizeofResource(library, found) : 0;
        // The structure lies behind a header inside the resource, so it is found by its signature.
        // The bound keeps a whole structure within the resource, and a resource smaller than that
        // is not scanned at all.
        for (DWORD i = 0; bytes && i + sizeof(VS_FIXEDFILEINFO) <= size; ++i) {
            DWORD signature;
            memcpy(&signature, bytes + i, 4);
            if (signature == 0xFEEF04BD) {
                // Copied out because the resource memory goes away with FreeLibrary below.
                memcpy(&g_systemVersion, bytes + i, sizeof(g_systemVersion));
                break;
            }
        }
        FreeLibrary(library);
    }
    // Still zero when the module, its resource or the signature was not found; the registry then
    // supplies the two version fields and the others stay zero.
    if (g_systemVersion.dwFileVersionMS != 0)
        return;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    g_systemVersion.dwFileVersionMS = VersionPairFromText(ReadRegistryText(key, L"CurrentVersion").c_str());
    g_systemVersion.dwFileVersionLS = VersionPairFromText(ReadRegistryText(key, L"BuildLabEx").c_str());
    RegCloseKey(key);
}
