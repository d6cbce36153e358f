// The version block writer: eight strings (the input as UTF-16 units, cut
// at NULs) and the two version quads read from them. A block that is built
// must be well formed: every node inside its parent, lengths that add up,
// and the eight String values exactly the strings given, in order.
#include <cstring>
#include <string>
#include <vector>

#include "system/version_block.h"

namespace {

uint16_t WordAt(const std::vector<uint8_t>& b, size_t at) {
    uint16_t w;
    memcpy(&w, &b[at], 2);
    return w;
}

// Checks the node at `at` (inside [at, end)) and its children; collects the
// values of String nodes (type 1 with a value) in order.
void Walk(const std::vector<uint8_t>& b, size_t at, size_t end, int depth,
          std::vector<std::u16string>& strings) {
    if (depth > 4 || end - at < 6)
        __builtin_trap();
    size_t length = WordAt(b, at), valueLength = WordAt(b, at + 2), type = WordAt(b, at + 4);
    if (length < 6 || length > end - at)
        __builtin_trap();
    size_t nodeEnd = at + length, p = at + 6;
    while (true) {  // the key
        if (nodeEnd - p < 2)
            __builtin_trap();
        uint16_t c = WordAt(b, p);
        p += 2;
        if (!c)
            break;
    }
    p = (p + 3) & ~size_t(3);
    if (valueLength) {
        size_t bytes = type == 1 ? valueLength * 2 : valueLength;
        if (p > nodeEnd || bytes > nodeEnd - p)
            __builtin_trap();
        if (type == 1 && depth == 3) {
            std::u16string v;
            for (size_t i = 0; i + 1 < valueLength; ++i)
                v.push_back(WordAt(b, p + 2 * i));
            if (WordAt(b, p + 2 * (valueLength - 1)) != 0)
                __builtin_trap();
            strings.push_back(v);
        }
        p += bytes;
    }
    p = (p + 3) & ~size_t(3);
    if (depth < 3 || type != 1 || !valueLength)
        while (p < nodeEnd) {
            size_t child = p;
            Walk(b, child, nodeEnd, depth + 1, strings);
            p = (child + WordAt(b, child) + 3) & ~size_t(3);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::wstring> parts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        wchar_t c = (wchar_t)(data[i] | (data[i + 1] << 8));
        if (c == 0 && parts.size() < 8)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    parts.resize(8);
    VersionStrings s;
    std::wstring* fields[] = {&s.legalCopyright, &s.originalFilename, &s.fileVersion,     &s.productName,
                              &s.internalName,   &s.companyName,      &s.fileDescription, &s.productVersion};
    for (int i = 0; i < 8; ++i)
        *fields[i] = parts[i];
    uint32_t ms, ls;
    ParseVersionQuad(s.fileVersion, ms, ls);
    std::vector<uint8_t> block = BuildVersionBlock(s);
    if (block.empty())
        return 0;
    if (WordAt(block, 0) != block.size())
        __builtin_trap();
    std::vector<std::u16string> strings;
    Walk(block, 0, block.size(), 0, strings);
    if (strings.size() != 8)
        __builtin_trap();
    for (int i = 0; i < 8; ++i)
        if (strings[i] != std::u16string(fields[i]->begin(), fields[i]->end()))
            __builtin_trap();
    return 0;
}
