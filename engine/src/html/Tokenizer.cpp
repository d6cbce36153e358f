/*
 * Cuts HTML source into tokens, one for each call of next(), which picks a reader by the character
 * at pos_. Each reader leaves pos_ just past what it consumed, so the next call carries on from
 * there. A start tag can also set rawEndTag_, which sends the following calls to rawTextToken()
 * until the matching end tag is reached or the input runs out. Character references are decoded on
 * the way, in ordinary text, in attribute values and in the raw text of title and textarea.
 */
#include "html/Tokenizer.h"

#include "core/Text.h"

#include <cstring>

namespace wke {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct NamedReference {
    const char* name;
    unsigned codePoint;
};

// The lookup takes the first entry whose name matches, so a name that is a prefix of another must
// come after it. Names are case-sensitive.
const NamedReference kNamed[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013},  {"laquo", 0xAB},   {"raquo", 0xBB},   {"middot", 0xB7},
    {"times", 0xD7},   {"divide", 0xF7},   {"euro", 0x20AC},  {"yen", 0xA5},     {"pound", 0xA3},
    {"cent", 0xA2},    {"sect", 0xA7},     {"deg", 0xB0},     {"plusmn", 0xB1},  {"para", 0xB6},
    {"bull", 0x2022},  {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},  {"darr", 0x2193},  {"ensp", 0x2002},
    {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwj", 0x200D},   {"zwnj", 0x200C},  {"shy", 0xAD},
};

}  // namespace

// Anything that does not form a known reference is copied through unchanged, starting with its
// "&".
std::string decodeCharacterReferences(std::string_view text, bool inAttribute) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '#') {
            ++j;
            bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex)
                ++j;
            size_t digits = j;
            unsigned long long value = 0;
            while (j < text.size() &&
                   (hex ? isxdigit((unsigned char)text[j]) : isdigit((unsigned char)text[j]))) {
                int d = isdigit((unsigned char)text[j]) ? text[j] - '0' : (tolower(text[j]) - 'a' + 10);
                // Stops growing once past the Unicode range, so a long run of digits cannot
                // overflow; the remaining digits are still consumed. "&#x41;" gives 4 * 16 + 1 =
                // 65, "A".
                if (value < 0x110000)
                    value = value * (hex ? 16 : 10) + d;
                ++j;
            }
            // No digits, as in "&#;" or "&#x;": only the "&" is emitted here, and the characters
            // after it are copied by the next rounds.
            if (j == digits) {
                out += '&';
                ++i;
                continue;
            }
            if (j < text.size() && text[j] == ';')
                ++j;
            // Zero, surrogates and values beyond Unicode have no valid UTF-8 form to emit here, so
            // they become the replacement character.
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
                value = 0xFFFD;
            appendUtf8(out, unsigned(value));
            i = j;
            continue;
        }
        bool matched = false;
        for (const auto& ref : kNamed) {
            size_t len = strlen(ref.name);
            // j may equal the text's size when "&" comes last; compare() accepts that position and
            // finds no match.
            if (text.compare(j, len, ref.name) != 0)
                continue;
            size_t end = j + len;
            bool semicolon = end < text.size() && text[end] == ';';
            // In attributes "&amp=" or "&ampx" stay literal unless terminated.
            if (!semicolon && inAttribute && end < text.size() &&
                (isalnum((unsigned char)text[end]) || text[end] == '='))
                break;
            // Only names for code points up to 0xFF work without a semicolon: "&copy 1" is
            // decoded, "&hellip 1" stays as written.
            if (!semicolon && ref.codePoint > 0xFF)
                break;
            appendUtf8(out, ref.codePoint);
            i = end + (semicolon ? 1 : 0);
            matched = true;
            break;
        }
        if (!matched) {
            out += '&';
            ++i;
        }
    }
    return out;
}

Token Tokenizer::next() {
    // Tested before the raw mode, so the end of input gives a default Token even while rawEndTag_
    // is set.
    if (pos_ >= input_.size())
        return Token();
    if (!rawEndTag_.empty())
        return rawTextToken();
    if (input_[pos_] != '<')
        return textToken();
    size_t p = pos_ + 1;
    if (p < input_.size()) {
        char c = input_[p];
        if (isAsciiAlpha(c)) {
            // tagToken() expects pos_ on the first letter of the name, past "<" or "</".
            pos_ = p;
            return tagToken(false);
        }
        if (c == '/') {
            if (p + 1 < input_.size() && isAsciiAlpha(input_[p + 1])) {
                pos_ = p + 1;
                return tagToken(true);
            }
            if (p + 1 < input_.size() && input_[p + 1] == '>') {  // "</>" is dropped
                pos_ = p + 2;
                return next();
            }
            // "</" before anything else becomes a comment, so "</ x>" gives " x". With nothing
            // after the "/" it falls through and is kept as text.
            if (p + 1 < input_.size())
                return bogusComment(p + 1);
        }
        if (c == '!')
            return markupDeclaration();
        // Starts at the "?" itself, which stays in the comment's data.
        if (c == '?')
            return bogusComment(p);
    }
    // A lone "<" is text.
    Token t;
    t.type = Token::Type::Text;
    t.data = "<";
    ++pos_;
    // Reads on from after the "<" up to the next one, so "a < b" arrives as two text tokens, "a "
    // and "< b". When another "<" follows at once, the rest is empty.
    Token rest = textToken();
    t.data += rest.data;
    return t;
}

Token Tokenizer::textToken() {
    size_t end = input_.find('<', pos_);
    if (end == std::string::npos)
        end = input_.size();
    Token t;
    t.type = Token::Type::Text;
    t.data = decodeCharacterReferences(std::string_view(input_).substr(pos_, end - pos_), false);
    pos_ = end;
    return t;
}

Token Tokenizer::rawTextToken() {
    // Text runs until "</name" followed by white space, "/" or ">".
    size_t search = pos_, end = std::string::npos;
    while ((search = input_.find("</", search)) != std::string::npos) {
        size_t after = search + 2 + rawEndTag_.size();
        // The name alone is not enough: inside a script, "</scripts>" is still text because an "s"
        // follows the name. A name cut off by the end of input does count.
        if (startsWithIgnoringCase(std::string_view(input_).substr(search + 2), rawEndTag_) &&
            (after >= input_.size() || isHtmlSpace(input_[after]) || input_[after] == '/' ||
             input_[after] == '>')) {
            end = search;
            break;
        }
        search += 2;
    }
    Token t;
    // Text before the end tag is returned first with rawEndTag_ still set; the next call then
    // finds the tag at pos_ and lands here. Clearing the mode returns next() to ordinary markup.
    if (end == pos_) {
        // At the end tag itself.
        rawEndTag_.clear();
        pos_ += 2;
        return tagToken(true);
    }
    // Without an end tag, all the remaining input is the element's text.
    if (end == std::string::npos) {
        end = input_.size();
        rawEndTag_.clear();
    }
    std::string_view raw = std::string_view(input_).substr(pos_, end - pos_);
    t.type = Token::Type::Text;
    t.data = rawDecodesEntities_ ? decodeCharacterReferences(raw, false) : std::string(raw);
    pos_ = end;
    return t;
}

Token Tokenizer::tagToken(bool end) {
    Token t;
    t.type = end ? Token::Type::EndTag : Token::Type::StartTag;
    size_t start = pos_;
    while (pos_ < input_.size() && !isHtmlSpace(input_[pos_]) && input_[pos_] != '/' && input_[pos_] != '>')
        ++pos_;
    t.name = asciiLower(std::string_view(input_).substr(start, pos_ - start));
    readAttributes(t);
    // End tags are read like start tags so that pos_ gets past their ">", but whatever they
    // carried is thrown away. Only start tags may change the mode.
    if (end) {
        t.attributes.clear();
        t.selfClosing = false;
    } else {
        switchModeFor(t);
    }
    return t;
}

void Tokenizer::readAttributes(Token& t) {
    const size_t n = input_.size();
    for (;;) {
        while (pos_ < n && (isHtmlSpace(input_[pos_]) || input_[pos_] == '/')) {
            // Only a "/" directly before ">" marks the tag self-closing; any other slash between
            // attributes is skipped like white space.
            if (input_[pos_] == '/' && pos_ + 1 < n && input_[pos_ + 1] == '>')
                t.selfClosing = true;
            ++pos_;
        }
        if (pos_ >= n)
            return;  // unterminated tag: ends with the input
        if (input_[pos_] == '>') {
            ++pos_;
            return;
        }
        size_t start = pos_;
        // Stepping over one character unconditionally also means each round makes progress.
        ++pos_;  // the first character may be "=" (taken as part of the name)
        while (pos_ < n && !isHtmlSpace(input_[pos_]) && input_[pos_] != '/' && input_[pos_] != '>' &&
               input_[pos_] != '=')
            ++pos_;
        std::string name = asciiLower(std::string_view(input_).substr(start, pos_ - start));
        std::string value;
        // Looks ahead without moving pos_, so "a = b" is one attribute, while in "a b" the second
        // word is left for the next round as a name of its own.
        size_t look = pos_;
        while (look < n && isHtmlSpace(input_[look]))
            ++look;
        if (look < n && input_[look] == '=') {
            pos_ = look + 1;
            while (pos_ < n && isHtmlSpace(input_[pos_]))
                ++pos_;
            if (pos_ < n && (input_[pos_] == '"' || input_[pos_] == '\'')) {
                char quote = input_[pos_++];
                size_t close = input_.find(quote, pos_);
                // An unclosed quote takes the rest of the input as the value.
                if (close == std::string::npos)
                    close = n;
                value = decodeCharacterReferences(std::string_view(input_).substr(pos_, close - pos_), true);
                pos_ = close < n ? close + 1 : n;
            } else {
                size_t vs = pos_;
                // "/" does not end an unquoted value: "href=a/b" keeps the whole path, and in "<a
                // href=x/>" the value is "x/" and the tag is not self-closing.
                while (pos_ < n && !isHtmlSpace(input_[pos_]) && input_[pos_] != '>')
                    ++pos_;
                value = decodeCharacterReferences(std::string_view(input_).substr(vs, pos_ - vs), true);
            }
        }
        bool duplicate = false;
        for (auto& a : t.attributes)
            if (a.first == name)
                duplicate = true;
        // The first of several attributes with the same name wins. Names were lowered above, so
        // "ID" and "id" are the same.
        if (!duplicate)
            t.attributes.emplace_back(std::move(name), std::move(value));
    }
}

// Must run before the next token is read, since the content right after the tag already depends on
// it. Other names leave the mode as it is.
void Tokenizer::switchModeFor(const Token& start) {
    const std::string& n = start.name;
    if (n == "script" || n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes" ||
        n == "noscript") {
        rawEndTag_ = n;
        rawDecodesEntities_ = false;
    } else if (n == "title" || n == "textarea") {
        rawEndTag_ = n;
        rawDecodesEntities_ = true;
    }
}

Token Tokenizer::markupDeclaration() {
    std::string_view rest = std::string_view(input_).substr(pos_ + 2);
    Token t;
    if (rest.substr(0, 2) == "--") {
        size_t start = pos_ + 4;
        // The short forms below override this result, otherwise "<!-->" would run on to some later
        // "-->".
        size_t end = input_.find("-->", start);
        // "<!-->" and "<!--->" are empty comments.
        if (input_.compare(start, 1, ">") == 0)
            end = start - 2;
        else if (input_.compare(start, 2, "->") == 0)
            end = start - 1;
        t.type = Token::Type::Comment;
        if (end == std::string::npos) {
            t.data = input_.substr(start);
            pos_ = input_.size();
        } else {
            // For the short forms end lies before start, so the data stays empty, and end + 3
            // still lands just past the ">": for "<!-->" at 0, start is 4, end is 2 and pos_
            // becomes 5.
            if (end >= start)
                t.data = input_.substr(start, end - start);
            pos_ = end + 3;
        }
        return t;
    }
    if (startsWithIgnoringCase(rest, "doctype")) {
        size_t close = input_.find('>', pos_);
        if (close == std::string::npos)
            close = input_.size();
        // 9 is the length of "<!doctype". Only the first word is kept, lowered, as the name;
        // whatever follows it up to the ">" is dropped.
        std::string_view inner = std::string_view(input_).substr(pos_ + 9, close - (pos_ + 9));
        inner = trimWhitespace(inner);
        size_t sp = 0;
        while (sp < inner.size() && !isHtmlSpace(inner[sp]))
            ++sp;
        t.type = Token::Type::Doctype;
        t.name = asciiLower(inner.substr(0, sp));
        pos_ = close < input_.size() ? close + 1 : close;
        return t;
    }
    return bogusComment(pos_ + 2);
}

// The data runs from the given position up to the next ">", which is consumed but not kept, or to
// the end of input. "from" may equal the input's size, giving an empty comment.
Token Tokenizer::bogusComment(size_t from) {
    size_t close = input_.find('>', from);
    Token t;
    t.type = Token::Type::Comment;
    if (close == std::string::npos)
        close = input_.size();
    t.data = input_.substr(from, close - from);
    pos_ = close < input_.size() ? close + 1 : close;
    return t;
}

}  // namespace wke
