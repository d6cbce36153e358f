// Version resources of executables: reading one string of a file's version
// information through the version API, and stamping a file with a new
// version block built from eight strings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/bridge.h"
#include "system/version_block.h"
#include "host/bridge/function_list.h"

// Stores the block as the file's RT_VERSION resource 1, language 1033,
// keeping its other resources. False, with the file unchanged, when the
// block cannot be built or the file cannot be updated (missing, read-only,
// running, not a PE image).
bool StampVersion(const wchar_t* path, const VersionStrings& strings);

// The value of string name in the file's version information: the first
// translation (in the order the file lists them) that holds it. Nothing
// when the file is missing, has no version information or no such string.
std::optional<std::wstring> ReadVersionString(const wchar_t* path, const wchar_t* name);

// Script functions of this family.
extern const FunctionList VersionResourceFunctions;
