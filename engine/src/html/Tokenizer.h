// HTML tokenizer: turns page text (UTF-8) into start tags, end tags, text,
// comments and doctypes. It accepts any input: whatever does not form markup
// becomes text, and unterminated constructs end at the end of the input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wke {

struct Token {
    enum class Type { StartTag, EndTag, Text, Comment, Doctype, EndOfFile };
    Type type = Type::EndOfFile;
    std::string name;  // tag name (lower case), doctype name
    std::string data;  // text or comment
    std::vector<std::pair<std::string, std::string>> attributes;
    bool selfClosing = false;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string input) : input_(std::move(input)) {}

    Token next();
    bool atEnd() const { return pos_ >= input_.size(); }
    // Text written by script while the parser is paused continues at the
    // current position.
    void insert(std::string_view text) { input_.insert(pos_, text); }

private:
    Token textToken();
    Token rawTextToken();
    Token tagToken(bool end);
    Token markupDeclaration();
    Token bogusComment(size_t from);
    void readAttributes(Token& token);
    void switchModeFor(const Token& start);

    std::string input_;
    size_t pos_ = 0;
    std::string rawEndTag_;  // non-empty: inside script/style/title... text
    bool rawDecodesEntities_ = false;
};

// Decodes character references ("&amp;", "&#x41;") in text or attribute
// values.
std::string decodeCharacterReferences(std::string_view text, bool inAttribute);

}  // namespace wke
