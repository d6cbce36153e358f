// The version block (VS_VERSIONINFO) the box stamps into executables, laid
// out here: every node is a header of three 16-bit words (length, value
// length, type), its key as NUL-terminated UTF-16, zero padding to a 4-byte
// boundary, then its value or children; a node's length is written back once
// its children are in. Portable code (the fuzzing build runs it natively).
#include "system/version_block.h"

#include <windows.h>

#include <cstring>
#include <cwctype>

namespace {

// Reads an optionally signed decimal number as scanf's %d does (leading
// white space skipped); false when there is no digit.
bool ReadNumber(const wchar_t*& p, uint32_t& value) {
    while (std::iswspace(*p))
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    if (*p < L'0' || *p > L'9')
        return false;
    value = 0;
    while (*p >= L'0' && *p <= L'9')
        value = value * 10 + (uint32_t)(*p++ - L'0');
    if (negative)
        value = 0u - value;
    return true;
}

class BlockWriter {
public:
    // Starts a node: header with length 0, key, pad. Returns its offset.
    size_t Open(const wchar_t* key, uint16_t valueLength, uint16_t type) {
        size_t at = bytes_.size();
        Word(0);
        Word(valueLength);
        Word(type);
        Text(key);
        Pad();
        return at;
    }
    // Writes the node's length: from its start up to here.
    void Close(size_t at) { SetWord(at, (uint32_t)(bytes_.size() - at)); }
    void Word(uint16_t w) { Raw(&w, 2); }
    // UTF-16 code units and the terminating NUL, whatever the size of wchar_t.
    void Text(const std::wstring& s) {
        for (wchar_t c : s)
            Word(static_cast<uint16_t>(c));
        Word(0);
    }
    void Raw(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    void Pad() { bytes_.resize((bytes_.size() + 3) & ~size_t(3), 0); }
    void SetWord(size_t at, uint32_t value) {
        if (value > 0xFFFF)
            tooLong_ = true;
        uint16_t w = (uint16_t)value;
        std::memcpy(&bytes_[at], &w, 2);
    }
    size_t Size() const { return bytes_.size(); }
    uint8_t* At(size_t at) { return &bytes_[at]; }
    bool TooLong() const { return tooLong_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    bool tooLong_ = false;
};

}  // namespace

void ParseVersionQuad(const std::wstring& text, uint32_t& ms, uint32_t& ls) {
    uint32_t parts[4] = {0, 0, 0, 0};
    const wchar_t* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != L'.')
            break;
        if (!ReadNumber(p, parts[i]))
            break;
    }
    ms = ((parts[0] & 0xFFFF) << 16) + (parts[1] & 0xFFFF);
    ls = ((parts[2] & 0xFFFF) << 16) + (parts[3] & 0xFFFF);
}

std::vector<uint8_t> BuildVersionBlock(const VersionStrings& s) {
    const std::pair<const wchar_t*, const std::wstring*> entries[] = {
        {L"LegalCopyright", &s.legalCopyright},   {L"OriginalFilename", &s.originalFilename},
        {L"FileVersion", &s.fileVersion},         {L"ProductName", &s.productName},
        {L"InternalName", &s.internalName},       {L"CompanyName", &s.companyName},
        {L"FileDescription", &s.fileDescription}, {L"ProductVersion", &s.productVersion},
    };
    for (const auto& entry : entries)
        if (entry.second->size() >= 0xFFFF)
            return {};

    BlockWriter w;
    size_t root = w.Open(L"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), 0);
    size_t fixedAt = w.Size();
    VS_FIXEDFILEINFO fixed{};
    w.Raw(&fixed, sizeof fixed);

    size_t stringFileInfo = w.Open(L"StringFileInfo", 0, 1);
    size_t table = w.Open(L"00090001", 0, 1);  // language 9, code page 1
    for (const auto& [key, value] : entries) {
        size_t node = w.Open(key, (uint16_t)(value->size() + 1), 1);
        w.Text(*value);
        w.Close(node);
        w.Pad();
    }
    w.Close(table);
    w.Close(stringFileInfo);

    size_t varFileInfo = w.Open(L"VarFileInfo", 0, 1);
    size_t var = w.Open(L"Translation", 4, 0);
    w.Word(9);
    w.Word(1);
    w.Close(var);
    w.Close(varFileInfo);
    w.Close(root);

    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    uint32_t ms, ls;
    ParseVersionQuad(s.fileVersion, ms, ls);
    fixed.dwFileVersionMS = ms;
    fixed.dwFileVersionLS = ls;
    ParseVersionQuad(s.productVersion, ms, ls);
    fixed.dwProductVersionMS = ms;
    fixed.dwProductVersionLS = ls;
    fixed.dwFileFlagsMask = 0x3F;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_APP;
    std::memcpy(w.At(fixedAt), &fixed, sizeof fixed);
    if (w.TooLong())
        return {};
    return w.Take();
}
