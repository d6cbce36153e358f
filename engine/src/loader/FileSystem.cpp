/*
 * Reads whole resources that need no network. readLocal picks the source by the address: a file
 * goes through readFile and the host's hooks, which setFileSystem must have set, and a data
 * address is decoded in place.
 */
#include "loader/FileSystem.h"

#include "core/DataUrl.h"
#include "core/Text.h"

namespace wke {

namespace {
FileSystemHooks g_hooks;
constexpr size_t kMaxFile = 256u << 20;
}  // namespace

void setFileSystem(const FileSystemHooks& hooks) { g_hooks = hooks; }

std::optional<std::string> readFile(const std::string& name) {
    if (!g_hooks.open || !g_hooks.read || name.empty())
        return std::nullopt;
    void* file = g_hooks.open(name.c_str());
    if (!file)
        return std::nullopt;
    std::string data;
    // The size is only a hint for reserving memory, capped so that a huge answer cannot ask for
    // more than kMaxFile; the read loop decides the real length.
    size_t expected = g_hooks.size ? g_hooks.size(file) : 0;
    if (expected > kMaxFile)
        expected = kMaxFile;
    data.reserve(expected);
    char buffer[64 * 1024];
    bool failed = false;
    for (;;) {
        int n = g_hooks.read(file, buffer, sizeof buffer);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        // A host that reports more than it was asked for must not make append read past buffer.
        if (size_t(n) > sizeof buffer)
            n = sizeof buffer;
        data.append(buffer, size_t(n));
        // Exactly 256 MiB is accepted; one byte more fails the whole read rather than cutting it
        // short.
        if (data.size() > kMaxFile) {
            failed = true;
            break;
        }
    }
    if (g_hooks.close)
        g_hooks.close(file);
    if (failed)
        return std::nullopt;
    return data;
}

std::string LocalResource::text() const { return decodeCharset(body, charset); }

std::optional<LocalResource> readLocal(const Url& url, std::string* error) {
    LocalResource r;
    if (url.isFile()) {
        auto data = readFile(url.fileName());
        if (!data) {
            if (error)
                *error = "cannot read " + url.toString();
            return std::nullopt;
        }
        // mediaType and charset stay empty here.
        r.body = std::move(*data);
        return r;
    }
    if (url.isData()) {
        auto data = decodeDataUrl(url.toString(), error);
        if (!data)
            return std::nullopt;
        r.body = std::move(data->body);
        r.mediaType = std::move(data->mediaType);
        r.charset = std::move(data->charset);
        return r;
    }
    if (error)
        *error = "not a local address";
    return std::nullopt;
}

}  // namespace wke
