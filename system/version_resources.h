// Version resources of executables: reading one string of a file's version
// information through the version API, and stamping a file with a new
// version block built from eight strings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The eight strings of a stamped block, in the order their String nodes are
// written.
struct VersionStrings {
    std::wstring legalCopyright, originalFilename, fileVersion, productName, internalName, companyName,
        fileDescription, productVersion;
};

// "a.b.c.d" as (a << 16) + b and (c << 16) + d, each part's low 16 bits;
// reading stops at the first part that does not parse, which and the rest
// count as 0.
void ParseVersionQuad(const std::wstring& text, uint32_t& ms, uint32_t& ls);

// The VS_VERSIONINFO block for strings: language 9, code page 1, the eight
// String nodes in the order above. Empty when the block would not fit the
// format's 16-bit lengths (strings of tens of thousands of characters).
std::vector<uint8_t> BuildVersionBlock(const VersionStrings& strings);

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
