// Parsed style sheets: rules of selectors and longhand declarations, the
// media conditions they sit under and the sheets they import. Parsing after
// CSS Syntax Level 3 (§5): what cannot be parsed is skipped, never fatal, and
// the work is linear in the input.
#pragma once

#include "css/Properties.h"
#include "css/Selector.h"
#include "css/Tokenizer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

struct CssDeclaration {
    CssProperty property = CssProperty::Count;
    bool important = false;
    std::string text;              // the value as written, trimmed
    std::vector<CssToken> tokens;  // the value's tokens, white space trimmed at both ends
    // A custom property ("--accent": property is Count) keeps its name as
    // written. A value using var() is read once the variables are known:
    // text is the whole value, of the shorthand when one was written.
    std::string custom;
    bool usesVariables = false;
    std::string shorthand;
};

// A comma-separated media query list ("screen and (max-width: 800px), print").
struct MediaQueryList {
    std::string text;
    // The viewport in CSS pixels; resolution: device pixels per CSS pixel.
    bool matches(double viewportWidth, double viewportHeight, double resolution = 1) const;
};

struct StyleRule {
    SelectorList selectors;
    std::vector<CssDeclaration> declarations;
    int media = -1;      // index into StyleSheet::media; -1: always
    int layer = -1;      // index into StyleSheet::layers; -1: not in a layer
    int container = -1;  // index into StyleSheet::containers; -1: no @container around it
};

// "@container [name] <condition>"; one inside another holds for an element
// when both do.
struct ContainerQuery {
    std::string name;       // empty: the nearest size container
    std::string condition;  // as a media condition: (min-width: 400px), (inline-size > 30em)
    int outer = -1;         // the @container it sits in
};

// An @font-face rule's descriptors as written (names lower case).
struct FontFaceRule {
    std::vector<std::pair<std::string, std::string>> descriptors;
    const std::string* get(const std::string& name) const {
        for (auto& d : descriptors)
            if (d.first == name)
                return &d.second;
        return nullptr;
    }
};

// @keyframes name { from, 50% { … } to { … } }: each keyframe's offsets
// (0 to 1) and its declarations (longhands; !important ones dropped, as
// are the animation and transition properties).
struct KeyframesRule {
    std::string name;
    int media = -1;  // index into StyleSheet::media; -1: always
    struct Keyframe {
        std::vector<float> offsets;
        std::vector<CssDeclaration> declarations;
    };
    std::vector<Keyframe> keyframes;
};

struct StyleSheet {
    std::vector<StyleRule> rules;
    std::vector<KeyframesRule> keyframes;
    std::vector<FontFaceRule> fontFaces;
    std::vector<MediaQueryList> media;
    // Cascade layers by full name ("base", "base.reset"), in the order the
    // sheet first names them.
    std::vector<std::string> layers;
    std::vector<ContainerQuery> containers;
    // @import rules, in order, with the media they apply to.
    struct Import {
        std::string url;
        int media = -1;
        int layer = -1;  // index into layers: the imported rules' layer
    };
    std::vector<Import> imports;
};

StyleSheet parseStyleSheet(std::string_view text);
// The contents of a style attribute (or of a rule's block).
std::vector<CssDeclaration> parseDeclarations(std::string_view text);
// One declaration "name: value" as element.style and setProperty give it.
// Appends longhands to out; false when the name or value is not understood.
bool parseDeclaration(std::string_view name, std::string_view value, bool important,
                      std::vector<CssDeclaration>& out);

// @supports conditions and CSS.supports(): "(display: grid) and (not
// (color: frob))", "selector(:has(a))"; a declaration is supported when it
// parses.
bool supportsCondition(std::string_view condition);
bool supportsDeclaration(std::string_view name, std::string_view value);
// Whether the style system takes a longhand's value, asked for keyword
// values; the style system installs it.
using SupportedValueCheck = bool (*)(CssProperty property, const std::string& keyword);
void setSupportedValueCheck(SupportedValueCheck check);

}  // namespace wke
