// The game process link's shared format, used by both ends: the host (left
// side) and the game (right side). One named file mapping holds the block
// below; two named events order the writes: the left side writes a command
// and then sets the left event, the right side writes a report and then sets
// the right event. Names carry no namespace prefix.
//
// The block is 5716 bytes, little-endian and byte-packed; whoever creates the
// mapping zeroes it. Texts are NUL-terminated UTF-8 within their fields.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace gamelink {

constexpr const wchar_t* kMappingName = L"RuzozidEZ_MAP";
constexpr const wchar_t* kLeftEventName = L"RuzozidEZ_EVENT_LEFT";
constexpr const wchar_t* kRightEventName = L"RuzozidEZ_EVENT_RIGHT";

enum Command : uint32_t { kActivate = 1, kDeactivate = 2, kRunGame = 3 };
constexpr uint32_t kReportResult = 1;  // the only report kind the host delivers

#pragma pack(push, 1)
struct LinkBlock {
    uint32_t leftPid;       // written by the host in left mode
    uint32_t rightPid;      // written by the game
    uint32_t command;       // Command, written before the left event is set
    uint32_t reportKind;    // kReportResult for a result
    char activation[256];   // activation text
    char sign[1024];        // sign text, either side
    uint8_t unused1;        //
    uint8_t reportStatus;   // 1 when the game succeeded...
    int32_t reportCode;     // ...and this is 0
    uint8_t unused2[14];    //
    char reportText[304];   // the result's text
    char resultInfo[4096];  // result-info text, either side
};
#pragma pack(pop)

static_assert(sizeof(LinkBlock) == 5716);
static_assert(offsetof(LinkBlock, command) == 8);
static_assert(offsetof(LinkBlock, reportKind) == 12);
static_assert(offsetof(LinkBlock, activation) == 16);
static_assert(offsetof(LinkBlock, sign) == 272);
static_assert(offsetof(LinkBlock, reportStatus) == 1297);
static_assert(offsetof(LinkBlock, reportCode) == 1298);
static_assert(offsetof(LinkBlock, reportText) == 1316);
static_assert(offsetof(LinkBlock, resultInfo) == 1620);

// Copies text into a field of size bytes: at most size - 1 bytes, cut before
// a UTF-8 sequence that does not fit whole, then a NUL. The rest of the
// field keeps its bytes (a reader stops at the NUL).
inline void StoreText(volatile char* field, size_t size, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1) {
        n = size - 1;
        // Step back over continuation bytes to the start of the cut sequence,
        // and drop that sequence unless it ends exactly at the cut.
        size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        n = start;
    }
    for (size_t i = 0; i < n; ++i)
        field[i] = text[i];
    field[n] = '\0';
}

// Reads a field's text: up to its NUL, never past the field (a writer that
// left no NUL is cut at the field's end).
inline std::string LoadText(const volatile char* field, size_t size) {
    std::string s;
    for (size_t i = 0; i < size && field[i]; ++i)
        s += field[i];
    return s;
}

}  // namespace gamelink
