/*
 * Decides whether a path belongs to the box. The registered program's path is read from the
 * registry and normalised, its folder and the folders named in the config.json beside it are
 * collected, and a candidate path, normalised the same way, is compared with them by prefix.
 * Nothing is cached, so a changed registration or config takes effect at the next question.
 */
#include "control/box_folders.h"

#include <windows.h>

#include <memory>

namespace tarnlink {
namespace {

constexpr size_t kMaxPath = 32767;
constexpr DWORD kMaxValueBytes = 64 * 1024;
constexpr DWORD kMaxConfigBytes = 1024 * 1024;

// Ordinal comparison does not depend on the user's locale. Both strings must hold at least count
// characters, so callers compare sizes first.
bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t count) {
    return CompareStringOrdinal(a, (int)count, b, (int)count, TRUE) == CSTR_EQUAL;
}

// Expects the trailing backslash: "C:\" has 3 characters, while the shortest folder below it,
// "C:\a\", has 5.
bool IsDriveRoot(const std::wstring& folder) { return folder.size() <= 3; }

// The folder part of a normalised path, with its trailing backslash.
std::wstring FolderOf(const std::wstring& full) { return full.substr(0, full.rfind(L'\\') + 1); }

bool ReadSmallFile(const std::wstring& path, std::string* data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxConfigBytes;
    if (ok) {
        data->resize((size_t)size.QuadPart);
        DWORD got = 0;
        // An empty file counts as read; a short read counts as failure, so half a config is not
        // parsed.
        ok = data->empty() ||
             (ReadFile(file, data->data(), (DWORD)data->size(), &got, nullptr) && got == data->size());
    }
    CloseHandle(file);
    return ok;
}

void AddFolder(const std::wstring& path, std::vector<std::wstring>* folders) {
    std::wstring full;
    if (!NormaliseLocalPath(path, &full))
        return;
    // The final separator makes the later prefix test stop at a folder boundary: "C:\box\" does
    // not match "C:\boxes\a.txt".
    if (full.back() != L'\\')
        full += L'\\';
    if (!IsDriveRoot(full))
        folders->push_back(full);
}

std::wstring RegisteredBoxProgram() {
    std::wstring full;
    if (!NormaliseLocalPath(ReadUrlProtocolValue(L"tarnlink", 0), &full))
        return {};
    return full;
}

}  // namespace

std::wstring ReadUrlProtocolValue(const std::wstring& protocol, unsigned view) {
    std::wstring subkey = L"Software\\Classes\\" + protocol;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return {};
    std::wstring value;
    // A value that grows between the two reads is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0, bytes = 0;
        if (RegQueryValueExW(key, L"URL Protocol", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
            break;
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kMaxValueBytes)
            break;
        // The extra character covers an odd byte count as well: 7 bytes give 3 + 1 = 4 characters,
        // which is 8 bytes of room.
        std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = bytes;
        LONG rc = RegQueryValueExW(key, L"URL Protocol", nullptr, &type, (BYTE*)buffer.data(), &got);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            break;
        // The value need not be terminated; the buffer always is.
        buffer.resize(got / sizeof(wchar_t));
        value = buffer.substr(0, buffer.find(L'\0'));
        break;
    }
    RegCloseKey(key);
    return value;
}

bool NormaliseLocalPath(const std::wstring& path, std::wstring* full) {
    if (path.size() < 3 || path.size() > kMaxPath)
        return false;
    for (size_t i = 0; i < path.size(); ++i) {
        wchar_t c = path[i];
        if (c < 0x20 || wcschr(L"*?\"<>|", c))
            return false;
        // Only the drive colon at index 1 passes; "C:\a.txt:b" is refused at i = 8.
        if (c == L':' && i != 1)
            return false;
    }
    auto drive_path = [](const std::wstring& p) {
        return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
               p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
    };
    if (!drive_path(path))
        return false;
    // Asked with no buffer, the call returns the length including the terminator. The second call
    // returns it without, so there n >= out.size() means the path did not fit.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0 || n > kMaxPath)
        return false;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(path.c_str(), (DWORD)out.size(), out.data(), nullptr);
    if (n == 0 || n >= out.size())
        return false;
    out.resize(n);
    // Device names ("C:\box\nul") come back in the device namespace.
    if (!drive_path(out) || out[2] != L'\\' || out.find(L':', 2) != std::wstring::npos)
        return false;
    // A drive letter can also stand for a network share or removable media, which the text of the
    // path does not show; the drive type does.
    wchar_t root[] = {out[0], L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_FIXED)
        return false;
    *full = out;
    return true;
}

std::vector<std::wstring> BoxFolders() {
    std::vector<std::wstring> folders;
    std::wstring program = RegisteredBoxProgram();
    if (program.empty())
        return folders;
    std::wstring home = FolderOf(program);
    if (!IsDriveRoot(home))
        folders.push_back(home);

    std::string text;
    // The config is read even when the home folder is a drive root and was left out of the list.
    if (!ReadSmallFile(home + L"config.json", &text))
        return folders;
    for (const std::wstring& folder : ConfigFolders(text))
        AddFolder(folder, &folders);
    return folders;
}

bool MayAnswerAbout(const std::wstring& path) {
    std::wstring full;
    if (!NormaliseLocalPath(path, &full))
        return false;
    std::wstring program = RegisteredBoxProgram();
    if (program.empty())
        return false;
    // The whole-path comparison admits the program itself even when its folder is a drive root.
    if (full.size() == program.size() && EqualNoCase(full.c_str(), program.c_str(), full.size()))
        return true;
    for (const std::wstring& folder : BoxFolders()) {
        // The length test also keeps EqualNoCase from reading past the end of full.
        if (full.size() > folder.size() && EqualNoCase(full.c_str(), folder.c_str(), folder.size()))
            return true;
    }
    return false;
}

}  // namespace tarnlink
