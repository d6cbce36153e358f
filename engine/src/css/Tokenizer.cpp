/*
 * Turns CSS text into a flat list of tokens in one forward pass, with no error path: malformed
 * pieces come out as BadString, BadUrl or Delim tokens. A cursor into the text is the only state,
 * and the helpers share it: predicates look ahead without moving it, while consumers advance it
 * past what they read. The main loop asks for one token at a time, picks its kind from the next
 * few characters, and stamps it with the byte range it covered. An End token closes the list.
 */
#include "css/Tokenizer.h"

#include "core/Text.h"

#include <cmath>
#include <cstdlib>

namespace wke {

namespace {

// Taking unsigned char matters: bytes from 0x80 up would be negative as plain char, failing the
// comparison and being invalid for isalpha. Every byte of a multi-byte UTF-8 character thus counts
// as a name character, so names need no decoding.
bool isNameStart(unsigned char c) { return isalpha(c) || c == '_' || c >= 0x80; }
bool isName(unsigned char c) { return isNameStart(c) || isdigit(c) || c == '-'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
class Tokenizer {
public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    // Terminates because next() always moves i_ forward by at least one byte.
    std::vector<CssToken> run() {
        std::vector<CssToken> out;
        while (i_ < s_.size()) {
            size_t start = i_;
            CssToken t = next();
            t.start = start;
            t.end = i_;
            if (t.type == CssTokenType::End)
                continue;  // a comment
            out.push_back(std::move(t));
        }
        CssToken end;
        end.start = end.end = s_.size();
        out.push_back(end);
        return out;
    }

private:
    // Past the end this gives '\0', so lookahead needs no bounds checks. A real NUL byte looks the
    // same, which is why loops that accept arbitrary characters test i_ against the size instead.
    char at(size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    // The size test rejects a backslash that is the last character, where at(k + 1) would be '\0'
    // and pass as "not a newline".
    bool validEscape(size_t k) const { return at(k) == '\\' && at(k + 1) != '\n' && i_ + k + 1 < s_.size(); }
    bool startsIdent(size_t k) const {
        char c = at(k);
        if (c == '-')
            return isNameStart(at(k + 1)) || at(k + 1) == '-' || validEscape(k + 1);
        if (c == '\\')
            return validEscape(k);
        return isNameStart(c);
    }
    bool startsNumber(size_t k) const {
        char c = at(k);
        if (c == '+' || c == '-') {
            if (isdigit((unsigned char)at(k + 1)))
                return true;
            return at(k + 1) == '.' && isdigit((unsigned char)at(k + 2));
        }
        if (c == '.')
            return isdigit((unsigned char)at(k + 1));
        return isdigit((unsigned char)c);
    }

    // Expects i_ on the backslash. Up to six hex digits form a code point and one following white
    // space character is swallowed as terminator, so "\41 B" yields "AB". A non-hex character
    // stands for itself.
    void escape(std::string& out) {
        ++i_;  // backslash
        int v = hexDigitValue(at(0));
        if (v < 0) {
            if (i_ < s_.size())
                out += s_[i_++];
            return;
        }
        unsigned cp = 0;
        for (int n = 0; n < 6 && hexDigitValue(at(0)) >= 0; ++n)
            cp = cp * 16 + unsigned(hexDigitValue(s_[i_++]));
        if (isSpace(at(0)))
            ++i_;
        // Zero, surrogates and values past the Unicode range have no valid encoding, so they
        // become the replacement character.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        appendUtf8(out, cp);
    }

    std::string name() {
        std::string out;
        while (i_ < s_.size()) {
            if (isName(s_[i_]))
                out += s_[i_++];
            else if (validEscape(0))
                escape(out);
            else
                break;
        }
        return out;
    }

    CssToken number() {
        CssToken t;
        size_t start = i_;
        if (at(0) == '+' || at(0) == '-')
            ++i_;
        bool integer = true;
        while (isdigit((unsigned char)at(0)))
            ++i_;
        if (at(0) == '.' && isdigit((unsigned char)at(1))) {
            integer = false;
            ++i_;
            while (isdigit((unsigned char)at(0)))
                ++i_;
        }
        // An exponent needs a digit after the "e" and its optional sign: "1e3" is 1000, but "1em"
        // leaves the "e" to start the unit.
        if ((at(0) == 'e' || at(0) == 'E') &&
            (isdigit((unsigned char)at(1)) ||
             ((at(1) == '+' || at(1) == '-') && isdigit((unsigned char)at(2))))) {
            integer = false;
            i_ += 2;
            while (isdigit((unsigned char)at(0)))
                ++i_;
        }
        std::string text(s_.substr(start, i_ - start));
        double v = strtod(text.c_str(), nullptr);
        // strtod overflows to infinity on input such as 1e999; clamping keeps the stored number
        // finite.
        if (!std::isfinite(v))
            v = v > 0 ? 3.4e38 : -3.4e38;
        t.number = v;
        t.integer = integer;
        // The unit takes all name characters, so "3n-1" is one Dimension, 3 with unit "n-1", while
        // "2n+1" is a Dimension followed by the Number +1.
        if (startsIdent(0)) {
            t.type = CssTokenType::Dimension;
            t.value = asciiLower(name());
        } else if (at(0) == '%') {
            ++i_;
            t.type = CssTokenType::Percentage;
        } else {
            t.type = CssTokenType::Number;
        }
        return t;
    }

    CssToken string(char quote) {
        CssToken t;
        t.type = CssTokenType::String;
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == quote) {
                ++i_;
                return t;
            }
            if (c == '\n') {
                // The newline stays unread and becomes the next token's white space. Text running
                // out before the closing quote still gives an ordinary String.
                t.type = CssTokenType::BadString;
                return t;
            }
            if (c == '\\') {
                // An escaped newline continues the string and adds nothing to the value; a lone
                // backslash at the end is dropped.
                if (at(1) == '\n')
                    i_ += 2;
                else if (i_ + 1 >= s_.size())
                    ++i_;
                else
                    escape(t.value);
                continue;
            }
            t.value += c;
            ++i_;
        }
        return t;
    }

    CssToken url() {
        CssToken t;
        t.type = CssTokenType::Url;
        while (isSpace(at(0)))
            ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ')') {
                ++i_;
                return t;
            }
            // White space may only trail the address: "url(a )" is accepted, "url(a b)" is bad.
            if (isSpace(c)) {
                while (isSpace(at(0)))
                    ++i_;
                if (at(0) == ')' || i_ >= s_.size()) {
                    if (i_ < s_.size())
                        ++i_;
                    return t;
                }
                break;
            }
            if (c == '"' || c == '\'' || c == '(')
                break;
            if (c == '\\') {
                if (!validEscape(0))
                    break;
                escape(t.value);
                continue;
            }
            t.value += c;
            ++i_;
        }
        // Bad url: skip to the closing parenthesis.
        t.type = CssTokenType::BadUrl;
        while (i_ < s_.size() && s_[i_] != ')') {
            // Stepping over both characters keeps an escaped ")" from ending the skip early.
            if (validEscape(0))
                i_ += 2;
            else
                ++i_;
        }
        if (i_ < s_.size())
            ++i_;
        return t;
    }

    CssToken identLike() {
        CssToken t;
        std::string n = name();
        if (at(0) == '(') {
            ++i_;
            // Compared after escapes are decoded. Only an unquoted address becomes a Url token;
            // with a quote ahead, the cursor goes back so that "url( 'a')" yields a Function, its
            // white space and a String.
            if (equalsIgnoringCase(n, "url")) {
                size_t save = i_;
                while (isSpace(at(0)))
                    ++i_;
                if (at(0) != '"' && at(0) != '\'')
                    return url();
                i_ = save;
            }
            t.type = CssTokenType::Function;
            t.value = asciiLower(n);
            return t;
        }
        t.type = CssTokenType::Ident;
        // Idents keep their case, unlike functions, units and at-keywords, which are lowered.
        t.value = std::move(n);
        return t;
    }

    CssToken simple(CssTokenType type) {
        ++i_;
        CssToken t;
        t.type = type;
        return t;
    }

    CssToken next() {
        char c = s_[i_];
        if (c == '/' && at(1) == '*') {
            size_t close = s_.find("*/", i_ + 2);
            i_ = close == std::string_view::npos ? s_.size() : close + 2;
            return CssToken();  // End marks "nothing"
        }
        if (isSpace(c)) {
            while (isSpace(at(0)))
                ++i_;
            CssToken t;
            t.type = CssTokenType::Whitespace;
            return t;
        }
        if (c == '"' || c == '\'')
            return string(c);
        if (c == '#') {
            if (isName(at(1)) || validEscape(1)) {
                ++i_;
                CssToken t;
                t.type = CssTokenType::Hash;
                t.value = name();
                return t;
            }
        }
        if (startsNumber(0))
            return number();
        // Must come before the ident test, which accepts any "--" and would split "-->" into an
        // ident and a ">".
        if (c == '-' && at(1) == '-' && at(2) == '>') {
            i_ += 3;
            CssToken t;
            t.type = CssTokenType::CDC;
            return t;
        }
        if (startsIdent(0))
            return identLike();
        if (c == '<' && s_.substr(i_, 4) == "<!--") {
            i_ += 4;
            CssToken t;
            t.type = CssTokenType::CDO;
            return t;
        }
        if (c == '@' && startsIdent(1)) {
            ++i_;
            CssToken t;
            t.type = CssTokenType::AtKeyword;
            t.value = asciiLower(name());
            return t;
        }
        switch (c) {
        case '(':
            return simple(CssTokenType::LeftParen);
        case ')':
            return simple(CssTokenType::RightParen);
        case '[':
            return simple(CssTokenType::LeftBracket);
        case ']':
            return simple(CssTokenType::RightBracket);
        case '{':
            return simple(CssTokenType::LeftBrace);
        case '}':
            return simple(CssTokenType::RightBrace);
        case ':':
            return simple(CssTokenType::Colon);
        case ';':
            return simple(CssTokenType::Semicolon);
        case ',':
            return simple(CssTokenType::Comma);
        }
        // Whatever matched nothing above, including "#" or "@" without a name, passes through as a
        // single character.
        CssToken t;
        t.type = CssTokenType::Delim;
        t.delim = c;
        ++i_;
        return t;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::vector<CssToken> tokenizeCss(std::string_view text) { return Tokenizer(text).run(); }

}  // namespace wke
