// The XML parser: expat's tokenizer and well-formedness checks, building our
// tree with namespaces (namespaceURI, prefix, localName and the xmlns
// attributes kept as attributes), case-sensitive names, processing
// instructions, CDATA sections, comments and the doctype. Internal entities
// are expanded within expat's amplification limits; external ones are never
// fetched. A document that is not well-formed keeps what was built up to the
// error and gets a <parsererror> element as browsers give it: first child of
// the root element, or in an <html><body> of its own when there is no root.
#pragma once

#include "dom/Document.h"

#include <string>
#include <string_view>

namespace wke {

struct XmlParseResult {
    bool ok = true;
    std::string message;  // "error on line L at column C: ..." when not ok
};

// Parses text into document (which should be empty) and marks it an XML
// document. fromString: the text came from script (DOMParser) and is UTF-8
// whatever its declaration says; otherwise (a response) expat reads the
// declared or detected encoding.
XmlParseResult parseXmlDocument(Document* document, std::string_view text, bool fromString = true);

// innerHTML of an XML document's element: parses text as XML content in
// the namespaces in scope at context, appending the nodes to root. False
// (root unchanged) when it is not well-formed.
bool parseXmlFragment(Document* document, Node* root, std::string_view text, const Element* context);

// Elements nest no deeper than this: deeper ones join the element at that
// depth (as the HTML parser does), so code that walks the tree recursively
// stays within its stack.
constexpr size_t kXmlMaxDepth = 512;

}  // namespace wke
