// Plugins: the DLLs the host loads at run time. Every plugin is loaded by its
// full path from the program's own folders (plugins\, and launch\ for the
// updater's pair), never through the DLL search order: the box is started by
// the URL protocol from a browser, by shortcuts and by itself with whatever
// working directory they chose, and a DLL planted there must never run
// inside the box. The loader never frees a module: the family that asked
// keeps the handle until shut-down frees it, or for the rest of the process.
#pragma once
#include <windows.h>

#include <string>

// The program's folders a plugin may come from (a set of flags).
enum PluginFolder : unsigned {
    kPluginsFolder = 1,  // <program directory>\plugins
    kLaunchFolder = 2,   // <program directory>\launch
    kProgramFolder = 4,  // <program directory> itself
};

// Takes the current directory and PATH out of the process's DLL search
// (the program's folder, the system folder and folders added with
// AddDllDirectory remain). The entry point calls it before anything loads.
void RestrictDllSearch();

// Loads the plugin file (a bare file name) from the first of the folders
// where it loads, in the order plugins, launch, program. Null when none does.
HMODULE LoadPlugin(const wchar_t* file, unsigned folders = kPluginsFolder);

// Loads a plugin a script named: a bare file name is looked for as by
// LoadPlugin; a relative path is taken from the program directory; either
// form, and an absolute path, loads only when it names a file directly in
// one of the folders. Null otherwise (nothing is loaded).
HMODULE LoadNamedPlugin(const std::wstring& requested, unsigned folders = kPluginsFolder);

// The full path LoadNamedPlugin would load for requested (case kept as
// given, "." and ".." resolved), or "" when it would refuse it. A bare name
// gives the path in the first of the folders.
std::wstring PluginPathFor(const std::wstring& requested, unsigned folders = kPluginsFolder);

// The export of that name with the entry's type; null when the module is
// null or lacks it.
template <class F>
F PluginExport(HMODULE module, const char* name) {
    if (!module)
        return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// An export table from a plugin's list X(name, result, parameters):
//   PLUGIN_EXPORT_TABLE(KernelExports, PELICORE_EXPORTS);
//   KernelExports Bt;  ...  Bt.Resolve(module);
// Resolve fills every entry, empty where the module lacks the export.
#define PLUGIN_EXPORT_ENTRY(name, result, params) result(__cdecl* name) params = nullptr;
#define PLUGIN_EXPORT_RESOLVE(name, result, params) name = PluginExport<decltype(name)>(module, #name);
#define PLUGIN_EXPORT_TABLE(Struct, LIST)                            \
    struct Struct {                                                  \
        LIST(PLUGIN_EXPORT_ENTRY)                                    \
        void Resolve(HMODULE module) { LIST(PLUGIN_EXPORT_RESOLVE) } \
    }
