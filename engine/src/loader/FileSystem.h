// The host's file system: every file the engine reads comes through the five
// operations given to wkeSetFileSystem. Names are UTF-8 and relative to the
// host's packs.
#pragma once

#include "../../include/wke.h"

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

}  // namespace wke
