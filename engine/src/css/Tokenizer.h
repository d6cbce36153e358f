// CSS tokenizer after CSS Syntax Level 3 (§4): a flat list of tokens with
// their source offsets. Never fails: malformed input becomes bad-string,
// bad-url or delimiter tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wke {

enum class CssTokenType : unsigned char {
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    CDO,
    CDC,
    Colon,
    Semicolon,
    Comma,
    LeftBracket,
    RightBracket,
    LeftParen,
    RightParen,
    LeftBrace,
    RightBrace,
    End,
};

struct CssToken {
    CssTokenType type = CssTokenType::End;
    std::string value;  // name, string contents, unit (lower case for units)
    double number = 0;
    char delim = 0;
    bool integer = false;
    size_t start = 0, end = 0;
    bool is(CssTokenType t) const { return type == t; }
    bool isDelim(char c) const { return type == CssTokenType::Delim && delim == c; }
};

std::vector<CssToken> tokenizeCss(std::string_view text);

}  // namespace wke
