// Markup of a subtree (innerHTML, outerHTML).
#pragma once

#include "dom/Node.h"

#include <string>

namespace wke {

std::string serializeChildren(const Node* node);
std::string serializeNode(const Node* node);

}  // namespace wke
