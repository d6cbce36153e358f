// A stand-in for an ActiveX control in the installer tests: registering it
// writes HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 = this file, as a
// control does; unregistering removes the class key.
#include <windows.h>

#define CLSID_KEY L"CLSID\\{6F1C2B7A-3E55-4D1B-9A7C-51A2D0C4E8F3}"

static HMODULE self;

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        self = module;
    return TRUE;
}

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return E_FAIL;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, CLSID_KEY L"\\InprocServer32", 0, NULL, 0, KEY_WRITE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    LONG rc = RegSetValueExW(key, NULL, 0, REG_SZ, (const BYTE*)path, (n + 1) * sizeof(wchar_t));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, CLSID_KEY);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, CLSID_KEY);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
