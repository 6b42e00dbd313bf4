// Guarded XML reading of the panorama texts that servers send: the nesting pre-scan before the
// recursive parser, the parser's errors caught, and attribute values read locale-free.
#pragma once
#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

namespace Pano {
namespace xml {

// Parses a copy of `text` (kept in `buffer`, which the document points into); false, with a
// warning naming `what`, for a text nested deeper than `maxNesting` or one that is not
// well-formed.
bool parse(const std::string& text, int maxNesting, const char* what, std::vector<char>& buffer,
           rapidxml::xml_document<>& document);

std::string attribute(const rapidxml::xml_node<>* node, const char* name);
// The attribute as a number, or `fallback` when it is missing.
double numberAttribute(const rapidxml::xml_node<>* node, const char* name, double fallback);

} // namespace xml
} // namespace Pano
