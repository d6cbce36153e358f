// XML serialisation (XMLSerializer, innerHTML of XML documents): namespace
// declarations added where an element's namespace or prefix is not already
// in scope, XML escaping, empty elements self-closed (HTML ones as
// "<br />" when void and "<div></div>" otherwise, as browsers write them).
#pragma once

#include "dom/Node.h"

#include <string>

namespace wke {

std::string serializeXml(const Node* node);
std::string serializeXmlChildren(const Node* node);

}  // namespace wke
