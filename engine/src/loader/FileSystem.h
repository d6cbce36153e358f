// The host's file system: every file the engine reads comes through the five
// operations given to wkeSetFileSystem. Names are UTF-8 and relative to the
// host's packs.
#pragma once

#include "../../include/wke.h"
#include "core/Url.h"

#include <optional>
#include <string>

namespace wke {

struct FileSystemHooks {
    wkeFileOpen open = nullptr;
    wkeFileClose close = nullptr;
    wkeFileSize size = nullptr;
    wkeFileRead read = nullptr;
    wkeFileSeek seek = nullptr;
};

void setFileSystem(const FileSystemHooks& hooks);
// The whole file, or nullopt when it cannot be opened or read. Reads
// sequentially from the start (the host's seek is not relied on).
std::optional<std::string> readFile(const std::string& name);

// A resource read without the network: a file: address through the host's
// file system, a data: address decoded. mediaType and charset are what a
// data: address declares (empty for files).
struct LocalResource {
    std::string body;
    std::string mediaType;
    std::string charset;
    // The body as UTF-8 text, its charset honoured.
    std::string text() const;
};
// nullopt when it cannot be read; error (when given) then says why.
std::optional<LocalResource> readLocal(const Url& url, std::string* error = nullptr);

}  // namespace wke
