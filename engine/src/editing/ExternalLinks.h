// Addresses the engine does not serve itself (a URL protocol registered on
// the system, such as the box's own) go to the application registered for
// them, the way a browser hands them on; the page stays where it is.
#pragma once

#include <string>

namespace wke {

// The scheme of an address, lower case; empty for relative addresses and
// for paths ("C:\x").
std::string schemeOf(const std::string& href);
// Whether the engine loads the scheme itself (or keeps it in the page).
bool isServedScheme(const std::string& scheme);
// Opens href with ShellExecuteW "open" when its scheme is registered as a
// URL protocol (in the user's or the machine's classes), or else with the
// protocol's open command; never a file, program or path. Returns whether it
// did.
bool openExternally(const std::string& href);
// The protocol's open command with the address in place of its "%1" (or
// "%L"), the address percent-encoded where it could end its quoting or add
// arguments; empty when the command has no place for the address.
std::wstring protocolCommandLine(const std::wstring& command, const std::wstring& url);

}  // namespace wke
