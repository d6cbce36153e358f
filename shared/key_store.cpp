// Key store: a map from the name key of a key (CRC-32 of its UTF-16 units) to
// a string. Values are set or replaced, never removed, and live until the
// process ends. Names are not stored, so colliding names share one value.
// Main thread only.
#include "shared/key_store.h"

#include <string>
#include <unordered_map>

#include "host/base/crc32.h"

static std::unordered_map<uint32_t, std::wstring> KeyStore;

// SetKeyString(key, value): the value is stored as its string conversion, so
// the number 1 is stored as "1".
static jsValue WKE_CALL js_SetKeyString(jsExecState es) {
    uint32_t key = NameKey(ArgString(es, 0));
    KeyStore[key] = ArgString(es, 1);
    return ResultUndefined();
}

// GetKeyString(key): the stored string, "" when none was ever stored.
static jsValue WKE_CALL js_GetKeyString(jsExecState es) {
    auto it = KeyStore.find(NameKey(ArgString(es, 0)));
    return ResultString(es, it == KeyStore.end() ? L"" : it->second.c_str());
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetKeyString", 1, js_GetKeyString},
    {"SetKeyString", 2, js_SetKeyString},
};
const FunctionList KeyStoreFunctions = kFunctions;
