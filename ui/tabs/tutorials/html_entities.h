// The HTML5 named character references.
#pragma once

#include <cstddef>
#include <string_view>

namespace html_entities {

// The UTF-8 text of a reference name as HTML5 lists it ("amp;" and the
// legacy "amp" alike), or nullptr for an unknown name.
const char* lookup(std::string_view name);
std::size_t count();

}  // namespace html_entities
