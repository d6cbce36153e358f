// Registry strings and INI files. Root keys come from scripts as numbers
// (0x80000001 for HKEY_CURRENT_USER); values are written as REG_SZ and read
// as UTF-16 text whatever their stored type.
#include "system/registry.h"

#include <shlwapi.h>

#include <cwchar>
#include <vector>

static HKEY ArgRootKey(jsExecState es, int i) { return (HKEY)(intptr_t)(int32_t)ArgLow32(es, i); }

constexpr DWORD kRegistryGrowth = 8192;

// The buffer starts at 8192 bytes; while the value does not fit it grows to
// the reported length plus 8192. Two zero bytes always follow the buffer, so
// data stored without a terminator still ends, even when it fills the buffer.
bool QueryRegistryString(HKEY root, bool view64, const wchar_t* subkey, const wchar_t* name,
                         std::wstring* value) {
    HKEY key;
    REGSAM access = KEY_QUERY_VALUE | (view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    if (RegOpenKeyExW(root, subkey, 0, access, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = kRegistryGrowth;
    std::vector<wchar_t> buffer;
    LSTATUS status;
    for (;;) {
        buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
        DWORD length = size;
        status = RegQueryValueExW(key, name, nullptr, nullptr, (BYTE*)buffer.data(), &length);
        if (status != ERROR_MORE_DATA)
            break;
        size = length + kRegistryGrowth;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    value->assign(buffer.data());
    return true;
}

void WriteRegistryString(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* data) {
    HKEY key;
    if (RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)data,
                   (DWORD)((std::wcslen(data) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The shell's recursive delete, then RegDeleteTreeW for whatever it left,
// then the emptied key itself (SHDeleteKeyW with an empty name does not always
// remove the key it was given). An empty subkey would name the root key
// itself and empty the whole hive: that is refused.
void DeleteRegistryTree(HKEY root, const wchar_t* subkey) {
    if (!subkey || !*subkey)
        return;
    HKEY key;
    if (RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    SHDeleteKeyW(key, L"");
    RegDeleteTreeW(key, nullptr);
    RegDeleteKeyW(key, L"");
    RegCloseKey(key);
}

// RegQueryString(root, view, subkey, name): the value as a string; view 64
// reads the 64-bit registry view, anything else the 32-bit one; undefined
// when the key cannot be opened or the value cannot be read.
static jsValue WKE_CALL js_RegQueryString(jsExecState es) {
    std::wstring value;
    if (!QueryRegistryString(ArgRootKey(es, 0), ArgLow32(es, 1) == 64, ArgString(es, 2), ArgString(es, 3),
                             &value))
        return ResultUndefined();
    return ResultString(es, value);
}

// RegWriteString(root, subkey, name, data): undefined.
static jsValue WKE_CALL js_RegWriteString(jsExecState es) {
    WriteRegistryString(ArgRootKey(es, 0), ArgString(es, 1), ArgString(es, 2), ArgString(es, 3));
    return ResultUndefined();
}

// RegDeleteTree(root, subkey): undefined.
static jsValue WKE_CALL js_RegDeleteTree(jsExecState es) {
    DeleteRegistryTree(ArgRootKey(es, 0), ArgString(es, 1));
    return ResultUndefined();
}

// GetPrivateProfileString(file, section, key): the value, "" when the file,
// section or key is missing. Note the file comes first.
static jsValue WKE_CALL js_GetPrivateProfileString(jsExecState es) {
    constexpr DWORD kChars = 524288;
    std::vector<wchar_t> value(kChars, L'\0');
    GetPrivateProfileStringW(ArgString(es, 1), ArgString(es, 2), L"", value.data(), kChars, ArgString(es, 0));
    return ResultString(es, value.data());
}

// WritePrivateProfileString(file, section, key, value): 1 or 0.
static jsValue WKE_CALL js_WritePrivateProfileString(jsExecState es) {
    return ResultInt(
        WritePrivateProfileStringW(ArgString(es, 1), ArgString(es, 2), ArgString(es, 3), ArgString(es, 0)));
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"RegQueryString", 4, js_RegQueryString},
    {"RegWriteString", 4, js_RegWriteString},
    {"RegDeleteTree", 2, js_RegDeleteTree},
    {"GetPrivateProfileString", 3, js_GetPrivateProfileString},
    {"WritePrivateProfileString", 4, js_WritePrivateProfileString},
};
const FunctionList RegistryFunctions = kFunctions;
