// What the control object and the DLL's entry points share: the module's
// object and lock counts, its handle, its path and its type library.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <string>

namespace tarnlink {

extern HINSTANCE g_module;
void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool ModuleInUse();

std::wstring ModulePath();
// The type library embedded in this DLL (one reference for the caller), or
// null.
ITypeLib* LoadOwnTypeLib();

// Creates a control, aggregated when outer is given (riid must then be
// IID_IUnknown).
HRESULT CreateControl(IUnknown* outer, REFIID riid, void** object);
// The control window class, registered on first use and removed when the
// DLL is unloaded.
const wchar_t* ControlWindowClass();
void UnregisterControlWindowClass();

}  // namespace tarnlink
