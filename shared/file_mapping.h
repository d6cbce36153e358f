// Named shared memory holding one UTF-16 string, for pages of different
// processes (above all a second start of the box and the running instance).
#pragma once
#include <cstdint>
#include <string>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// Results of CreateNamedMapping.
enum : int {
    kMappingFailed = 0,
    kMappingExists = 1,     // in this process's table or elsewhere in the system
    kMappingCreated = 183,  // ERROR_ALREADY_EXISTS's number, as the pages expect
};

// The native operations behind the script functions.
// size: 0 means the default of 16384 bytes; only its low 32 bits are used
// afterwards, so a non-zero size with low 32 bits 0 fails.
int CreateNamedMapping(const wchar_t* name, int64_t size);
// Writes text (at most 2047 characters) at byte 0; false when the mapping
// cannot be opened or mapped.
bool WriteNamedMapping(const wchar_t* name, const wchar_t* text);
// The string at byte 0, never read past the view; false when the mapping
// cannot be opened or mapped.
bool ReadNamedMapping(const wchar_t* name, std::wstring* text);
// Unmaps and closes a mapping this process created; false when not in the
// table.
bool CloseNamedMapping(const wchar_t* name);
// Shutdown: unmaps and closes every mapping still in the table.
void CloseAllNamedMappings();

// Script functions of this family.
extern const FunctionList FileMappingFunctions;
