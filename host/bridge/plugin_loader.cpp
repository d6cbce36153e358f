/*
 * Finds and loads plugin DLLs from a fixed set of folders around the program directory, chosen by
 * the caller's flags. A bare file name is tried in each chosen folder in turn, while a name with a
 * path is made absolute and accepted only if it lies directly in one of them. Both ways end in
 * LoadFullPath, so the loader is given a path with a folder and doesn't search for the plugin
 * itself. RestrictDllSearch narrows the search order of the whole process.
 */
#include "host/bridge/plugin_loader.h"

#include <vector>

#include "host/base/process_state.h"

namespace {

// The folders of the set, in their search order.
std::vector<std::wstring> Folders(unsigned folders) {
    std::vector<std::wstring> list;
    const std::wstring& program = ProgramDirectory();
    if (folders & kPluginsFolder)
        list.push_back(program + L"\\plugins");
    if (folders & kLaunchFolder)
        list.push_back(program + L"\\launch");
    if (folders & kProgramFolder)
        list.push_back(program);
    return list;
}

// Refusing separators and the colon means that a folder joined with the name can't lead elsewhere.
bool IsBareName(const std::wstring& name) {
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." &&
           name != L"..";
}

bool IsRelative(const std::wstring& path) {
    if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/'))
        return false;  // rooted or UNC
    return !(path.size() >= 2 && path[1] == L':');
}

std::wstring FullPath(const std::wstring& path) {
    // With no buffer the call returns the size including the terminator, on success the second
    // returns it without: 9 and then 8 for C:\a.dll. The resize drops the extra character.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return L"";
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return full;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    // Ordinal comparison without case, so the result doesn't depend on the user's locale.
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

// The plugin's own folder first for what it loads in turn, then the
// process's default folders (never the current directory).
// A system without those flags refuses them as invalid: it gets the
// plugin's folder first the older way.
HMODULE LoadFullPath(const std::wstring& path) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

}  // namespace

void RestrictDllSearch() {
    typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
    // Present from Windows 8 (and Windows 7 with KB2533623); looked up so
    // that older systems still start.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = PluginExport<SetDefaultDirectories>(kernel, "SetDefaultDllDirectories");
    if (setDefault)
        setDefault(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                   LOAD_LIBRARY_SEARCH_USER_DIRS);
    // An empty string takes the current directory out of the search order, also where the call
    // above isn't available.
    SetDllDirectoryW(L"");
}

std::wstring PluginPathFor(const std::wstring& requested, unsigned folders) {
    std::vector<std::wstring> allowed = Folders(folders);
    if (allowed.empty())
        return L"";
    // The first chosen folder is taken without checking that the file exists there.
    if (IsBareName(requested))
        return allowed.front() + L"\\" + requested;
    if (requested.empty())
        return L"";
    // Resolving comes before the folder check so that ".." can't slip through: plugins\..\a.dll
    // becomes a.dll in the program directory, and passes only with kProgramFolder.
    std::wstring full = FullPath(IsRelative(requested) ? ProgramDirectory() + L"\\" + requested : requested);
    size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == full.size())
        return L"";
    std::wstring folder = full.substr(0, slash);
    for (const std::wstring& f : allowed)
        if (SameFolder(folder, FullPath(f)))
            return full;
    return L"";
}

HMODULE LoadPlugin(const wchar_t* file, unsigned folders) {
    if (!file || !IsBareName(file))
        return nullptr;
    // Any failed load moves on to the next folder, not just a missing file.
    for (const std::wstring& folder : Folders(folders))
        if (HMODULE module = LoadFullPath(folder + L"\\" + file))
            return module;
    return nullptr;
}

HMODULE LoadNamedPlugin(const std::wstring& requested, unsigned folders) {
    // Bare names go to LoadPlugin because PluginPathFor would give only the first folder.
    if (IsBareName(requested))
        return LoadPlugin(requested.c_str(), folders);
    std::wstring path = PluginPathFor(requested, folders);
    return path.empty() ? nullptr : LoadFullPath(path);
}
