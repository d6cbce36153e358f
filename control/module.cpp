// The DLL's entry points: class factory, unload check, and registration of
// the control class, its ProgIDs and the type library, machine-wide
// (HKEY_LOCAL_MACHINE\Software\Classes) or for the current user
// (HKEY_CURRENT_USER\Software\Classes, through DllInstall "user").
#include "control/module.h"

#include <windows.h>
#include <olectl.h>

#include <string>

#include "control/tarnlink.h"

namespace tarnlink {

// Set once in DllMain on process attach. ModulePath passes it to GetModuleFileNameW, which given
// null would name the host's executable instead of this DLL.
HINSTANCE g_module = nullptr;

namespace {

// Two separate counts keep the DLL loaded: g_objects follows ObjectCreated and ObjectDestroyed,
// while g_locks takes both LockServer calls and references to the class factory. Both change
// through interlocked calls, since callers may be on different threads.
LONG g_objects = 0;
LONG g_locks = 0;

constexpr wchar_t kClassName[] = L"tarnlink Class";
constexpr wchar_t kProgId[] = L"tarnlink.1";
constexpr wchar_t kIndependentProgId[] = L"tarnlink";
constexpr wchar_t kLibraryName[] = L"tarnlink 1.0 Type Library";
// The standard marshalers for dual and dispatch-only interfaces.
constexpr wchar_t kDualMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";
constexpr wchar_t kDispatchMarshaler[] = L"{00020420-0000-0000-C000-000000000046}";
constexpr DWORD kMiscStatus = 131473;

// Gives the braced form used in registry key names. That form is 38 characters plus the
// terminating null, so 40 is enough for any GUID.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            // The pointer handed out counts as a reference, so it holds a module lock until the
            // client calls Release. Without it the DLL could be unloaded while the client still
            // holds the factory.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: its references lock the module instead.
    ULONG STDMETHODCALLTYPE AddRef() override {
        LockModule(true);
        // The returned counts here and in Release are constants: the object is never deleted, so
        // no real count exists to report.
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LockModule(false);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        return CreateControl(outer, riid, out);
    }
    // Shares g_locks with AddRef and Release, so each TRUE must be matched by one FALSE or the
    // module never reports itself unloadable.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        LockModule(lock != FALSE);
        return S_OK;
    }
};

ClassFactory g_factory;

// The classes root that registration writes: the machine's or the user's.
// HKEY_CLASSES_ROOT is not used for writing: it would send a key that
// exists for the user (the box's own "tarnlink" protocol key) to the user's
// hive even for a machine-wide registration.
struct Scope {
    // Naming only the root, as in Scope{HKEY_LOCAL_MACHINE}, leaves classes at its default. That
    // path ends in a backslash, so subkeys are appended without one.
    HKEY root;
    const wchar_t* classes = L"Software\\Classes\\";
};

// Creates the key and any missing parents, then writes one string value; a null name writes the
// key's default value. An existing value is overwritten, so registering twice is harmless.
LONG SetString(const Scope& scope, const std::wstring& subkey, const wchar_t* name,
               const std::wstring& value) {
    HKEY key;
    std::wstring path = scope.classes + subkey;
    LONG rc = RegCreateKeyExW(scope.root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The registry takes a size in bytes including the terminating null: "1.0" is (3 + 1) * 2 = 8
    // bytes.
    rc = RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value.c_str(),
                        (DWORD)((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc;
}

// For keys whose mere presence carries the meaning, such as Programmable and Control: no default
// value is written.
LONG CreateEmptyKey(const Scope& scope, const std::wstring& subkey) {
    HKEY key;
    std::wstring path = scope.classes + subkey;
    LONG rc = RegCreateKeyExW(scope.root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    return rc;
}

// Results are dropped on purpose of the callers' flow: a key that is already absent doesn't stop
// the rest of the removal.
void DeleteTree(const Scope& scope, const std::wstring& subkey) {
    std::wstring path = scope.classes + subkey;
    RegDeleteTreeW(scope.root, path.c_str());
    RegDeleteKeyW(scope.root, path.c_str());
}

// Removes a key we created only when nothing else lives in it: the
// version-independent ProgID shares its name with the box's URL protocol
// key, which must survive the control's unregistration.
void DeleteIfUnused(const Scope& scope, const std::wstring& subkey) {
    std::wstring path = scope.classes + subkey;
    HKEY key;
    if (RegOpenKeyExW(scope.root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0, values = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr);
    DWORD default_type = 0;
    bool has_default =
        RegQueryValueExW(key, nullptr, nullptr, &default_type, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    // At most the default value may remain. The ProgID key with just its class name has no subkeys
    // and one value, so it goes; a key that also holds "URL Protocol" has two values and stays. A
    // lone named value stays too, as the limit is then 0. A failed query deletes nothing.
    if (rc == ERROR_SUCCESS && subkeys == 0 && values <= (has_default ? 1u : 0u))
        RegDeleteKeyW(scope.root, path.c_str());
}

// Works on a partial registration as well as a full one, which RegisterOrUndo relies on. Subkeys
// such as CurVer must go before DeleteIfUnused looks at their parent, or the parent would still
// count a subkey and be kept.
void Unregister(const Scope& scope) {
    std::wstring clsid = L"CLSID\\" + GuidText(CLSID_tarnlink);
    DeleteTree(scope, clsid);
    DeleteTree(scope, std::wstring(kProgId) + L"\\CLSID");
    DeleteIfUnused(scope, kProgId);
    DeleteTree(scope, std::wstring(kIndependentProgId) + L"\\CurVer");
    DeleteIfUnused(scope, kIndependentProgId);
    for (REFIID iid : {IID_Itarnlink, DIID__ItarnlinkEvents})
        DeleteTree(scope, L"Interface\\" + GuidText(iid));
    std::wstring lib = L"TypeLib\\" + GuidText(LIBID_tarnlinkLib);
    DeleteTree(scope, lib + L"\\1.0");
    // Another version registered under the same library id keeps the parent key alive.
    DeleteIfUnused(scope, lib);
}

// Writes every key in turn and returns at the first failure, leaving earlier keys in place; the
// caller does the cleanup. Keys added here need a matching removal in Unregister unless they sit
// below a tree it already deletes.
HRESULT Register(const Scope& scope) {
    std::wstring module = ModulePath();
    if (module.empty())
        return HRESULT_FROM_WIN32(GetLastError());
    // Refuse to register a DLL whose type library cannot be read.
    ITypeLib* lib = LoadOwnTypeLib();
    if (!lib)
        return TYPE_E_CANTLOADLIBRARY;
    lib->Release();

    std::wstring clsid_text = GuidText(CLSID_tarnlink), libid = GuidText(LIBID_tarnlinkLib);
    std::wstring clsid = L"CLSID\\" + clsid_text;
    // Keeps the trailing backslash: C:\Box\a.dll gives C:\Box\. With no backslash, npos + 1 wraps
    // to 0 and the folder is empty.
    std::wstring folder = module.substr(0, module.rfind(L'\\') + 1);
    std::wstring lib_key = L"TypeLib\\" + libid + L"\\1.0";
    // Follows the bitness of this build, so a 32-bit and a 64-bit DLL can each record their path
    // under the same library version.
    const wchar_t* platform = sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32";
    struct Entry {
        std::wstring subkey;
        const wchar_t* name;
        std::wstring value;
        bool empty_key;
    } entries[] = {
        {kProgId, nullptr, kClassName, false},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid_text, false},
        {kIndependentProgId, nullptr, kClassName, false},
        {std::wstring(kIndependentProgId) + L"\\CurVer", nullptr, kProgId, false},
        {clsid, nullptr, kClassName, false},
        {clsid + L"\\ProgID", nullptr, kProgId, false},
        {clsid + L"\\VersionIndependentProgID", nullptr, kIndependentProgId, false},
        {clsid + L"\\Programmable", nullptr, L"", true},
        {clsid + L"\\InprocServer32", nullptr, module, false},
        {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment", false},
        {clsid + L"\\Control", nullptr, L"", true},
        {clsid + L"\\MiscStatus", nullptr, L"0", false},
        {clsid + L"\\MiscStatus\\1", nullptr, std::to_wstring(kMiscStatus), false},
        {clsid, L"AppID", GuidText(APPID_tarnlink), false},
        {clsid + L"\\TypeLib", nullptr, libid, false},
        {clsid + L"\\Version", nullptr, L"1.0", false},
        {lib_key, nullptr, kLibraryName, false},
        {lib_key + platform, nullptr, module, false},
        {lib_key + L"\\FLAGS", nullptr, L"0", false},
        {lib_key + L"\\HELPDIR", nullptr, folder, false},
    };
    for (const Entry& e : entries) {
        LONG rc = e.empty_key ? CreateEmptyKey(scope, e.subkey) : SetString(scope, e.subkey, e.name, e.value);
        if (rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(rc);
    }
    struct Interface {
        REFIID iid;
        const wchar_t* name;
        const wchar_t* marshaler;
    } interfaces[] = {{IID_Itarnlink, L"Itarnlink", kDualMarshaler},
                      {DIID__ItarnlinkEvents, L"_ItarnlinkEvents", kDispatchMarshaler}};
    // Tells COM to marshal each interface through the standard marshaler, which reads its
    // description from the type library named in the TypeLib subkey.
    for (const Interface& i : interfaces) {
        std::wstring key = L"Interface\\" + GuidText(i.iid);
        for (const Entry& e : {Entry{key, nullptr, i.name, false},
                               Entry{key + L"\\ProxyStubClsid", nullptr, i.marshaler, false},
                               Entry{key + L"\\ProxyStubClsid32", nullptr, i.marshaler, false},
                               Entry{key + L"\\TypeLib", nullptr, libid, false},
                               Entry{key + L"\\TypeLib", L"Version", L"1.0", false}}) {
            LONG rc = SetString(scope, e.subkey, e.name, e.value);
            if (rc != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(rc);
        }
    }
    return S_OK;
}

HRESULT RegisterOrUndo(const Scope& scope) {
    HRESULT hr = Register(scope);
    if (FAILED(hr))
        Unregister(scope);
    return hr;
}

}  // namespace

void ObjectCreated() { InterlockedIncrement(&g_objects); }
void ObjectDestroyed() { InterlockedDecrement(&g_objects); }
void LockModule(bool lock) {
    if (lock)
        InterlockedIncrement(&g_locks);
    else
        InterlockedDecrement(&g_locks);
}
// Either count alone is enough to keep the DLL loaded.
bool ModuleInUse() { return g_objects != 0 || g_locks != 0; }

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(g_module, path.data(), (DWORD)path.size());
        if (n == 0)
            return {};
        // A result shorter than the buffer is complete. A truncated path returns the buffer's full
        // size instead, so the buffer doubles from 260 to 520 and so on, and the search gives up
        // once a buffer of at least 32768 characters was too small.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

ITypeLib* LoadOwnTypeLib() {
    ITypeLib* lib = nullptr;
    std::wstring path = ModulePath();
    // REGKIND_NONE loads the library without registering it, so that Register alone decides which
    // hive is written.
    if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib)))
        return nullptr;
    return lib;
}

}  // namespace tarnlink

using namespace tarnlink;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        UnregisterControlWindowClass();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleInUse() ? S_FALSE : S_OK; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_tarnlink)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory pointer comes back already counted, so the module stays locked until the client
    // releases it.
    return g_factory.QueryInterface(riid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterOrUndo(Scope{HKEY_LOCAL_MACHINE}); }

// Reports success even when nothing was registered, since Unregister returns no result.
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    Unregister(Scope{HKEY_LOCAL_MACHINE});
    return S_OK;
}

// "user" (any case) registers for the current user only; anything else
// behaves like DllRegisterServer / DllUnregisterServer.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command_line) {
    // Comparing five characters takes in the terminating null, so "USER" matches but "users" does
    // not. A null command line means machine-wide.
    bool per_user = command_line && _wcsnicmp(command_line, L"user", 5) == 0;
    Scope scope{per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE};
    if (!install) {
        Unregister(scope);
        return S_OK;
    }
    return RegisterOrUndo(scope);
}
