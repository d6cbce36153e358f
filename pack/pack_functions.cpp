// Script functions of the resource packs: adding a pack, reading a text file
// through the packs and writing a text file to disk.
#include <windows.h>

#include "host/bridge/bridge.h"
#include "host/base/byte_buffer.h"
#include "host/base/file_helpers.h"
#include "pack/pack_functions.h"
#include "pack/resource_pack.h"

// wke_FILE_add_path(path, front): front exactly 1 adds at the front.
static jsValue WKE_CALL js_wke_FILE_add_path(jsExecState es) {
    std::wstring path = ArgString(es, 0);
    AddResourcePack(path.c_str(), ArgInt(es, 1) == 1 ? 1 : 0);
    return ResultUndefined();
}

// ReadUTF8File(name) -> the text without a UTF-8 byte order mark; "" when
// no pack and no plain file has the name.
static jsValue WKE_CALL js_ReadUTF8File(jsExecState es) {
    std::string name = Utf8(ArgString(es, 0));
    void* file = PackOpen(name.c_str());
    ByteBuffer buffer(file ? PackSize(file) : 0);
    if (file) {
        if (buffer.Data() && buffer.Length())
            PackRead(file, buffer.Data(), buffer.Length());
        PackClose(file);
    }
    const char* text = buffer.Data() ? reinterpret_cast<const char*>(buffer.Data()) : "";
    if (buffer.Length() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text += 3;
    return ResultNarrow(es, text);
}

// WriteUTF8File(path, text) -> bytes written: 3 (the byte order mark) plus
// the text's UTF-8 length; all ones (as a number) when either write failed.
static jsValue WKE_CALL js_WriteUTF8File(jsExecState es) {
    std::wstring path = ArgString(es, 0);
    std::string text = ArgNarrow(es, 1);
    CreateParentDirectories(path.c_str());
    static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    uint64_t head = WriteFileRegion(path.c_str(), bom, 0, 3, CREATE_ALWAYS);
    uint64_t body = 0;
    if (head != kFileFailure && !text.empty())
        body = WriteFileRegion(path.c_str(), text.data(), kFileFailure, text.size(), OPEN_ALWAYS);
    if (head == kFileFailure || body == kFileFailure)
        return ResultU64(kFileFailure);
    return ResultU64(head + body);
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"wke_FILE_add_path", 2, js_wke_FILE_add_path},
    {"WriteUTF8File", 2, js_WriteUTF8File},
    {"ReadUTF8File", 1, js_ReadUTF8File},
};
const FunctionList PackFunctions = kFunctions;
