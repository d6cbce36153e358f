// Process-wide state of start-up and the pieces of the host's life that other
// families reach: program directory, system version, quit request, window
// classes, the engine module and the shut-down hooks.
#pragma once
#include <windows.h>
#include <string>

// The program directory: the module path cut before its last backslash.
const std::wstring& ProgramDirectory();
void SetProgramDirectory(const std::wstring& directory);

// The VS_FIXEDFILEINFO of kernel32.dll, or the registry's version numbers
// (dwFileVersionMS = major << 16 | minor, dwFileVersionLS = build << 16 | revision).
const VS_FIXEDFILEINFO& SystemVersion();
// Fills SystemVersion(); tests may pass another module.
void ReadSystemVersion(const wchar_t* module = L"kernel32.dll");
// Parses "6.1" / "7601.17514..." into (first << 16) + second; digits stop at
// the first non-digit, a missing part is 0.
DWORD VersionPairFromText(const wchar_t* text);

// Set by the script function exit; the message loop then posts WM_QUIT.
void RequestQuit();
bool QuitRequested();

// Registers the web window class and the Internet Explorer window class.
bool RegisterWindowClasses();
void UnregisterWindowClasses();

// Loads the engine: from the image "wke.dll" read through the packs, else
// from the program directory, else from its plugins folder. 0 when the packs
// have no "wke.dll", 1 when no candidate yields wkeInit, 2 when loaded.
enum class EngineLoad { NotInPacks, Unusable, Loaded };
EngineLoad LoadEngine();
void UnloadEngine();

// Work that later families attach for shut-down; each is called, in this
// order, when set. A family sets its hook when it first acquires what the
// hook releases.
struct ShutdownHookTable {
    void (*gameLink)() = nullptr;          // game-link event and mapping
    void (*globalWindow)() = nullptr;      // global window record mapping
    void (*namedMappings)() = nullptr;     // script-created file mappings
    void (*updaterUninit)() = nullptr;     // P2P updater plugin's UnInit
    void (*freePlugins)() = nullptr;       // updater, transfer kernel, identity plugins
};
extern ShutdownHookTable ShutdownHooks;

// The whole program: start-up, message loop, shut-down. Returns the exit code.
// bindMore, when given, binds further functions right after the table (test
// hosts bind their probes there).
int RunHost(void (*bindMore)() = nullptr);
// The message loop alone (start-up's step 14).
void RunMessageLoop();
// Shut-down from its first step (destroying the remaining windows) on.
void ShutdownHost(bool classesRegistered);

// Script function of the host core.
#include "host/engine.h"
jsValue WKE_CALL js_GetCoreVersion(jsExecState es);
