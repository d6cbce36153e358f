// The version block the box stamps into executables (VS_VERSIONINFO).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
