// The JSON records the box reads from outside: the first byte picks the
// reader, the rest is the record.
//   0  a detached signature record (.sig), then the signed bytes
//   1  the download's sidecar
//   2  the updater's manifest
//   3  the control's config.json (the box's folders)
//   4  the JSON reading helper itself, with every getter
#include <string>
#include <string_view>

#include "control/box_folders.h"
#include "host/base/json_read.h"
#include "host/base/signature.h"
#include "plugins/rivenpatch/manifest.h"
#include "transfer/sidecar.h"

// The public half of the test key that signs the records make_seeds.py
// writes (derived from the bytes 1..32; nothing secret), so signed inputs
// reach the valid path.
static const char kKey[] = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        size_t cut = text.find('\n');
        std::string_view record = text.substr(0, cut), body = cut == text.npos ? "" : text.substr(cut + 1);
        SignatureVerifier v(kKey, "box/update.js", record);
        v.Update(body.data(), body.size());
        SignatureCheck c = v.Finish();
        if (c.valid && c.version.empty())
            __builtin_trap();
        break;
    }
    case 1: {
        int64_t total, stored;
        if (ParseSidecar(text, total, stored) && (total < 0 || stored < 0))
            __builtin_trap();
        break;
    }
    case 2: {
        RivenManifest m;
        if (ReadManifest(text, "7", m) && (m.version != "7" || !IsSafeRelativePath(m.package)))
            __builtin_trap();
        break;
    }
    case 3:
        tarnlink::ConfigFolders(text);
        break;
    default: {
        Json::Value v;
        if (qvjson::Parse(text, v)) {
            for (const char* key : {"a", "size", "version", ""}) {
                qvjson::String(v, key);
                qvjson::Bool(v, key);
                qvjson::Int64(v, key);
                qvjson::UInt64(v, key);
                qvjson::UInt32(v, key);
            }
            if (v.isArray())
                for (const Json::Value& item : v)
                    qvjson::Text(item);
        }
        break;
    }
    }
    return 0;
}
