/*
 * Pulls folder names out of JSON config text: the text is parsed, each wanted entry is converted
 * from UTF-8 to UTF-16, and entries that come out empty are dropped.
 */
#include "control/box_folders.h"

#include <windows.h>

#include "host/base/json_read.h"

namespace tarnlink {
namespace {

std::wstring FromUtf8(const std::string& text) {
    if (text.empty() || text.size() > 32767)
        return {};
    // This first call only measures. MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail with 0
    // instead of being replaced, so a damaged name yields an empty string.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), out.data(), n);
    return out;
}

}  // namespace

std::vector<std::wstring> ConfigFolders(std::string_view configText) {
    std::vector<std::wstring> folders;
    try {
        Json::Value config;
        if (!qvjson::ParseObject(configText, config))
            return folders;
        for (const char* name : {"games_dir", "download_dir"}) {
            std::wstring folder = FromUtf8(qvjson::String(config, name));
            if (!folder.empty())
                folders.push_back(folder);
        }
    } catch (...) {  // no memory: no folders
        folders.clear();
    }
    return folders;
}

}  // namespace tarnlink
