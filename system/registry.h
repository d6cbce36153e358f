// Registry strings and INI files for the pages.
#pragma once
#include <string>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The native operations behind the registry functions. view64 selects the
// 64-bit registry view, else the 32-bit one. Reading grows its buffer from
// 8192 bytes until the value fits; false when the key or value is missing.
bool QueryRegistryString(HKEY root, bool view64, const wchar_t* subkey, const wchar_t* name,
                         std::wstring* value);
// Creates missing keys; "" names the key's default value. Failures are silent.
void WriteRegistryString(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* data);
// Deletes the key with all subkeys and values; a missing key does nothing,
// and so does an empty subkey (never a whole root key).
void DeleteRegistryTree(HKEY root, const wchar_t* subkey);

// Script functions of this family.
extern const FunctionList RegistryFunctions;
