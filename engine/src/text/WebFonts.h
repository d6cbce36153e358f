// @font-face: font files a page names are loaded into this process (the
// system's private font loading, AddFontMemResourceEx) and the page's
// family name maps to the face the file holds. TrueType and OpenType files
// as they are, WOFF 1 unpacked (zlib), WOFF 2 decoded (Google's decoder on
// brotli). Fonts come from the host's files, data: URLs and HTTP (in the
// background); faces stay loaded for the life of the process. Several rules
// may share a family, each for the characters of its unicode-range.
#pragma once

#include "core/Url.h"
#include "css/StyleSheet.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

// Loads the first usable source of the rule (resolved against base). A
// font over HTTP loads in the background; `arrived` runs once it is in use
// (the page then lays out again).
void loadFontFace(const FontFaceRule& rule, const Url& base, std::function<void()> arrived = {});

// The loaded face a page's family name stands for ("" when none).
std::wstring webFontFace(const std::wstring& cssFamily);
// All of them, the one to try first first: a family of several rules (each
// with its unicode-range) has several.
std::vector<std::wstring> webFontFaces(const std::wstring& cssFamily);
// Whether a loaded face is used for a character (its rule's unicode-range);
// true for every other face.
bool webFaceCovers(const std::wstring& face, uint32_t cp);
// The file with its family renamed (a new name table); empty when it
// cannot be (no name table, a collection).
std::string renameFontFamily(std::string_view sfnt, const std::wstring& family);
// How long text in these families (as a style lists them) stays invisible
// while their font loads (font-display's block period); 0: draw it now.
double webFontBlockMs(const std::vector<std::string>& families);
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
