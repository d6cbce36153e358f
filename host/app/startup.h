// The program's life: start-up, the message loop and shut-down, the window
// classes and the engine module.
#pragma once
#include <windows.h>
#include <string>

#include "host/base/process_state.h"
#include "host/bridge/function_list.h"

// Registers the web window class and the Internet Explorer window class.
bool RegisterWindowClasses();
void UnregisterWindowClasses();

// Loads the engine: from the image "wke.dll" read through the packs, else
// from the program directory, else from its plugins folder. 0 when the packs
// have no "wke.dll", 1 when no candidate yields wkeInit, 2 when loaded.
enum class EngineLoad { NotInPacks, Unusable, Loaded };
EngineLoad LoadEngine();
void UnloadEngine();

// The whole program: start-up, message loop, shut-down. Returns the exit code.
// bindMore, when given, binds further functions right after the table (test
// hosts bind their probes there).
int RunHost(void (*bindMore)() = nullptr);
// The message loop alone (start-up's step 14).
void RunMessageLoop();
// Shut-down from its first step (destroying the remaining windows) on.
void ShutdownHost(bool classesRegistered);

// The host core's script function (GetCoreVersion).
extern const FunctionList CoreFunctions;
