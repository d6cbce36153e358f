// @font-face: font files a page names are loaded into this process (the
// system's private font loading, AddFontMemResourceEx) and the page's
// family name maps to the face the file holds. TrueType and OpenType files
// as they are, WOFF 1 unpacked (zlib), WOFF 2 decoded (Google's decoder on
// brotli). Only the page's own files are read (the host's
// file system); faces stay loaded for the life of the process.
#pragma once

#include "core/Url.h"
#include "css/StyleSheet.h"

#include <string>
#include <string_view>

namespace wke {

// Loads the first usable source of the rule (resolved against base).
void loadFontFace(const FontFaceRule& rule, const Url& base);

// The loaded face a page's family name stands for ("" when none).
std::wstring webFontFace(const std::wstring& cssFamily);
// Whether a face name is one a page loaded.
bool isWebFontFace(const std::wstring& face);

// A WOFF 1 file unpacked to the TrueType/OpenType file it holds; empty when
// it is not a valid one.
std::string unpackWoff(std::string_view woff);
// A WOFF 2 file decoded to the TrueType/OpenType file it holds; empty when
// it is not a valid one (or the engine is built without the decoder).
std::string unpackWoff2(std::string_view woff2);
// The family name (name ID 1, Windows platform) a TrueType/OpenType file
// declares; empty when it has none.
std::wstring fontFamilyName(std::string_view sfnt);

}  // namespace wke
