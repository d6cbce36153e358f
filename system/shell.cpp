// Shell services. Everything runs on the main thread; the dialogs are modal,
// so while one is open the main thread keeps dispatching messages (worker
// reports and their callbacks included) until the user closes it. Dialogs are
// owned by the calling window, or by no window when there is none.
#include "system/shell.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "host/base/file_helpers.h"
#include "system/lazy_import.h"
#include "windows/web_window.h"

// The window registered under a name in WindowNameMap, or null.
static HWND NamedWindow(const wchar_t* name) {
    auto it = WindowNameMap.find(NameKey(name));
    return it == WindowNameMap.end() ? nullptr : it->second;
}

// Numbers read from an options object; an absent key reads as 0.
static bool IsAbsent(jsValue v) { return Wke.jsIsUndefined(v) != 0; }
static int64_t TruncatedValue(jsExecState es, jsValue v) {
    double d = IsAbsent(v) ? 0 : Wke.jsToDouble(es, v);
    return d == d && d > -9.2e18 && d < 9.2e18 ? (int64_t)d : 0;
}
static std::wstring StringValue(jsExecState es, jsValue v) {
    const wchar_t* s = IsAbsent(v) ? nullptr : Wke.jsToStringW(es, v);
    return s ? s : L"";
}

// A string list for the shell (paths, filters): the text followed by zero
// characters, so that its last item is double-NUL-terminated.
static std::wstring NulTerminatedList(std::wstring text) {
    text.append(4, L'\0');
    return text;
}

// A script string that may hold NUL characters (a filter's pairs): taken
// whole, by the string's length, not up to its first NUL.
static std::wstring StringWithNuls(jsExecState es, jsValue v) {
    if (Wke.jsTypeOf(v) != WKE_JS_STRING)
        return StringValue(es, v);
    const wchar_t* s = Wke.jsToStringW(es, v);
    int length = Wke.jsGetLength(es, v);
    return s && length > 0 ? std::wstring(s, (size_t)length) : std::wstring();
}

// ---- Special folders ----

// SHGetSpecialFolderLocation(csidl): the folder's path; undefined when the
// shell does not know the folder, "" for a virtual folder without a path.
static jsValue WKE_CALL js_SHGetSpecialFolderLocation(jsExecState es) {
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, (int)ArgLow32(es, 0), &list)) || !list)
        return ResultUndefined();
    wchar_t path[MAX_PATH] = L"";
    if (!SHGetPathFromIDListW(list, path))
        path[0] = 0;
    CoTaskMemFree(list);
    return ResultString(es, path);
}

// ---- Dialogs ----

// COM for the dialogs that need it on the main thread (the new-style folder
// picker); balanced on return, and nothing is undone when the thread already
// runs another apartment.
namespace {
struct ComScope {
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope() {
        if (SUCCEEDED(result))
            CoUninitialize();
    }
};
}  // namespace

// SHBrowseForFolder(title, root CSIDL, BIF_ flags): the chosen folder's path,
// undefined on cancel. Without arguments: title "", root 0x39, flags 8
// (BIF_RETURNFSANCESTORS). A root the shell does not know starts at the
// desktop.
static jsValue WKE_CALL js_SHBrowseForFolder(jsExecState es) {
    bool defaults = ArgCount(es) == 0;
    std::wstring title = defaults ? L"" : ArgString(es, 0);
    int rootFolder = defaults ? 0x39 : (int)ArgLow32(es, 1);
    UINT flags = defaults ? BIF_RETURNFSANCESTORS : ArgLow32(es, 2);
    ComScope com;
    std::vector<wchar_t> name(8192, L'\0');
    BROWSEINFOW info{};
    info.hwndOwner = CallingWindowHandle(es);
    info.lpszTitle = title.c_str();
    info.ulFlags = flags;
    info.pszDisplayName = name.data();
    PIDLIST_ABSOLUTE root = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, rootFolder, &root)))
        info.pidlRoot = root;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    CoTaskMemFree(root);
    if (!chosen)
        return ResultUndefined();
    if (!SHGetPathFromIDListW(chosen, name.data()))
        name[0] = 0;
    CoTaskMemFree(chosen);
    return ResultString(es, name.data());
}

// GetOpenFileName(options): the chosen path, "" on cancel. The options
// object's keys: hwndOwner (a window name; otherwise the calling window),
// lpstrFilter (display/pattern pairs separated by NUL characters),
// lpstrInitialDir, nFilterIndex (1-based), Flags (OFN_ flags).
static jsValue WKE_CALL js_GetOpenFileName(jsExecState es) {
    jsValue options = Arg(es, 0);
    HWND owner = NamedWindow(StringValue(es, ArgGet(es, options, "hwndOwner")).c_str());
    jsValue filterValue = ArgGet(es, options, "lpstrFilter");
    std::wstring filter = NulTerminatedList(StringWithNuls(es, filterValue));
    std::wstring initialDirectory = StringValue(es, ArgGet(es, options, "lpstrInitialDir"));
    std::vector<wchar_t> file(262144, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner ? owner : CallingWindowHandle(es);
    ofn.lpstrFilter = IsAbsent(filterValue) ? nullptr : filter.c_str();
    ofn.nFilterIndex = (DWORD)TruncatedValue(es, ArgGet(es, options, "nFilterIndex"));
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = (DWORD)file.size();
    ofn.lpstrInitialDir = initialDirectory.c_str();
    ofn.Flags = (DWORD)TruncatedValue(es, ArgGet(es, options, "Flags"));
    static const auto getOpenFileName = LAZY_IMPORT(L"comdlg32.dll", GetOpenFileNameW);
    if (!getOpenFileName || !getOpenFileName(&ofn))
        return ResultString(es, L"");
    return ResultString(es, file.data());
}

// SaveFileName(): the chosen path, undefined on cancel. Bitmap files or all
// files; the file must exist and replacing it is confirmed.
static jsValue WKE_CALL js_SaveFileName(jsExecState es) {
    static const wchar_t kFilter[] = L"Bmp文件(*.bmp)\0*.bmp\0所有文件(*.*)\0*.*\0";
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = CallingWindowHandle(es);
    ofn.lpstrFilter = kFilter;
    ofn.lpstrInitialDir = L"";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.nFilterIndex = 0;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    static const auto getSaveFileName = LAZY_IMPORT(L"comdlg32.dll", GetSaveFileNameW);
    if (!getSaveFileName || !getSaveFileName(&ofn))
        return ResultUndefined();
    return ResultString(es, file);
}

// ChooseFont(): the chosen face name, undefined on cancel. Size, style and
// colour are not returned.
static jsValue WKE_CALL js_ChooseFont(jsExecState es) {
    LOGFONTW font{};
    CHOOSEFONTW choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = CallingWindowHandle(es);
    choose.lpLogFont = &font;
    choose.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS;
    static const auto chooseFont = LAZY_IMPORT(L"comdlg32.dll", ChooseFontW);
    if (!chooseFont || !chooseFont(&choose))
        return ResultUndefined();
    return ResultString(es, font.lfFaceName);
}

// ---- File operations ----

// SHFileOperation(window, operation): the shell's result code, 0 on success.
// The window is "" for the calling window, else a window name, else the
// argument's number as a handle. The operation object's keys, all optional:
// wFunc (1 move, 2 copy, 3 delete, 4 rename), pFrom and pTo (one path each),
// fFlags (FOF_ flags: whether the shell asks or reports is up to them),
// fAnyOperationsAborted, lpszProgressTitle.
static jsValue WKE_CALL js_SHFileOperation(jsExecState es) {
    const wchar_t* designator = ArgString(es, 0);
    HWND owner = *designator ? NamedWindow(designator) : CallingWindowHandle(es);
    if (*designator && !owner)
        owner = ArgHwnd(es, 0);
    jsValue object = Arg(es, 1);
    std::wstring from = NulTerminatedList(StringValue(es, ArgGet(es, object, "pFrom")));
    std::wstring to = NulTerminatedList(StringValue(es, ArgGet(es, object, "pTo")));
    std::wstring title = StringValue(es, ArgGet(es, object, "lpszProgressTitle"));
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = owner;
    operation.wFunc = (UINT)TruncatedValue(es, ArgGet(es, object, "wFunc"));
    operation.pFrom = from.c_str();
    operation.pTo = to.c_str();
    operation.fFlags = (FILEOP_FLAGS)TruncatedValue(es, ArgGet(es, object, "fFlags"));
    operation.fAnyOperationsAborted = (BOOL)TruncatedValue(es, ArgGet(es, object, "fAnyOperationsAborted"));
    operation.lpszProgressTitle = title.c_str();
    return ResultInt(SHFileOperationW(&operation));
}

// ---- Shortcuts ----

bool CreateShellLink(const wchar_t* link, const wchar_t* target, const wchar_t* arguments,
                     const wchar_t* directory, const wchar_t* iconFile, int iconIndex) {
    HRESULT com = CoInitialize(nullptr);
    bool saved = false;
    IShellLinkW* shellLink = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   (void**)&shellLink))) {
        shellLink->SetPath(target);
        shellLink->SetArguments(arguments);
        shellLink->SetWorkingDirectory(directory);
        shellLink->SetIconLocation(iconFile, iconIndex);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void**)&file))) {
            CreateParentDirectories(link);
            saved = SUCCEEDED(file->Save(link, TRUE));
            file->Release();
        }
        shellLink->Release();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return saved;
}

// CreateShortcut(link, target, arguments, directory, icon file, icon index):
// undefined; missing directories on the way to the link are created. The
// icon index is the sixth argument when given; otherwise the integer
// conversion of the icon argument (0 for a path).
static jsValue WKE_CALL js_CreateShortcut(jsExecState es) {
    int iconIndex = ArgCount(es) >= 6 && !ArgIsUndefined(es, 5) ? ArgInt(es, 5) : ArgInt(es, 4);
    CreateShellLink(ArgString(es, 0), ArgString(es, 1), ArgString(es, 2), ArgString(es, 3), ArgString(es, 4),
                    iconIndex);
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"CreateShortcut", 6, js_CreateShortcut},
    {"SHGetSpecialFolderLocation", 1, js_SHGetSpecialFolderLocation},
    {"SHBrowseForFolder", 3, js_SHBrowseForFolder},
    {"SHFileOperation", 2, js_SHFileOperation},
    {"GetOpenFileName", 1, js_GetOpenFileName},
    {"SaveFileName", 0, js_SaveFileName},
    {"ChooseFont", 0, js_ChooseFont},
};
const FunctionList ShellFunctions = kFunctions;
