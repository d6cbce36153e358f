// Version resources: reading through the version API, stamping a block
// laid out by version_block.cpp.
#include "system/version_resources.h"

#include <windows.h>

// ---- Reading ----

std::optional<std::wstring> ReadVersionString(const wchar_t* path, const wchar_t* name) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data()))
        return std::nullopt;
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &bytes) ||
        !translations)
        return std::nullopt;
    for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
        std::wstring query = FormatW(L"\\StringFileInfo\\%04X%04X\\%ls", translations[i].language,
                                     translations[i].codePage, name);
        wchar_t* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value &&
            length != 0)
            return std::wstring(value, wcsnlen(value, length));
    }
    return std::nullopt;
}

bool StampVersion(const wchar_t* path, const VersionStrings& strings) {
    std::vector<uint8_t> block = BuildVersionBlock(strings);
    if (block.empty())
        return false;
    // A read-only file is refused here too: where the process may write it
    // anyway (an administrator under some systems), it still stays as it is.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    HANDLE update = BeginUpdateResourceW(path, FALSE);
    if (!update)
        return false;
    if (!UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), 1033, block.data(), (DWORD)block.size())) {
        EndUpdateResourceW(update, TRUE);
        return false;
    }
    return EndUpdateResourceW(update, FALSE) != FALSE;
}

// ---- Script functions ----

// GetPEFileVerInfo(file, name): the string's value, undefined when the file,
// its version information or the string is missing.
static jsValue WKE_CALL js_GetPEFileVerInfo(jsExecState es) {
    std::optional<std::wstring> value = ReadVersionString(ArgString(es, 0), ArgString(es, 1));
    return value ? ResultString(es, *value) : ResultUndefined();
}

// SetPEFileVerInfo(file, company, product, internal, original, description,
// fileVersion, productVersion, copyright): stamps the file; undefined. A
// file that cannot be updated is left as it was.
static jsValue WKE_CALL js_SetPEFileVerInfo(jsExecState es) {
    VersionStrings s;
    s.companyName = ArgString(es, 1);
    s.productName = ArgString(es, 2);
    s.internalName = ArgString(es, 3);
    s.originalFilename = ArgString(es, 4);
    s.fileDescription = ArgString(es, 5);
    s.fileVersion = ArgString(es, 6);
    s.productVersion = ArgString(es, 7);
    s.legalCopyright = ArgString(es, 8);
    StampVersion(ArgString(es, 0), s);
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetPEFileVerInfo", 2, js_GetPEFileVerInfo},
    {"SetPEFileVerInfo", 9, js_SetPEFileVerInfo},
};
const FunctionList VersionResourceFunctions = kFunctions;
