// Which files the control may answer about. A page that creates the control
// is untrusted: it may learn whether the box is installed and which of the
// box's own files exist, nothing about the rest of the machine.
//
// The box's folders are the folder of the program registered for the box's
// URL protocol (HKEY_CURRENT_USER\Software\Classes\tarnlink, value
// "URL Protocol", which the box writes at every start) and the download and
// games folders named in that program's config.json. A folder that is a
// whole drive is never one of them. A path is answered only when it is a
// plain absolute path on a fixed local drive (no network, device or
// extended-length paths, no streams, no wildcards) that lies, once "." and
// ".." are resolved, strictly inside one of those folders.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

// The registered box program, read from the per-user classes key in the
// given registry view (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY); empty when
// absent, unreadable or not a string.
std::wstring ReadUrlProtocolValue(const std::wstring& protocol, unsigned view);

// A plain absolute path on a fixed local drive, normalised (backslashes,
// "." and ".." resolved); false for anything else.
bool NormaliseLocalPath(const std::wstring& path, std::wstring* full);

// The folders a config.json names ("games_dir", "download_dir"), as written
// there; none when the text is not a JSON object or a name is not UTF-8.
// Never throws on any input.
std::vector<std::wstring> ConfigFolders(std::string_view configText);

// The box's folders, normalised, each ending with a backslash.
std::vector<std::wstring> BoxFolders();

// Whether the control may say whether this file exists.
bool MayAnswerAbout(const std::wstring& path);

}  // namespace tarnlink
