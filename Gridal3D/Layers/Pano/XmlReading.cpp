// Guarded parsing and attribute reading for the panorama readers.
#include "Pano/XmlReading.h"

#include "Foundation/Log.h"
#include "Resource/XmlText.h"

#include <new>

namespace Pano {
namespace xml {

bool parse(const std::string& text, int maxNesting, const char* what, std::vector<char>& buffer,
           rapidxml::xml_document<>& document)
{
    // The parser recurses: a document nested deeper than any the readers know is refused unread.
    if (OGC::xml::nestingDepth(text.data(), text.size(), maxNesting) > maxNesting) {
        Foundation::logWarning("%s nested too deeply.\n", what);
        return false;
    }
    try {
        // parse<0> works in place: it writes terminators and decoded entities into this buffer,
        // and the document's names and values point into it. The buffer must stay alive and
        // unchanged as long as the document is used.
        buffer.assign(text.begin(), text.end());
        // The parser finds the end of the text by this zero, not by a length.
        buffer.push_back('\0');
        document.parse<0>(buffer.data());
    } catch (const rapidxml::parse_error& error) {
        Foundation::logWarning("%s is not well-formed XML: %s.\n", what, error.what());
        return false;
    } catch (const std::bad_alloc&) {
        Foundation::logWarning("%s is too large.\n", what);
        return false;
    }
    return true;
}

// Missing and empty attributes both give an empty string; node must not be null.
std::string attribute(const rapidxml::xml_node<>* node, const char* name)
{
    const rapidxml::xml_attribute<>* found = node->first_attribute(name);
    return found ? std::string(found->value(), found->value_size()) : std::string();
}

// The fallback stands in only for a missing attribute; an empty one still goes to readNumber.
double numberAttribute(const rapidxml::xml_node<>* node, const char* name, double fallback)
{
    const rapidxml::xml_attribute<>* found = node->first_attribute(name);
    if (!found)
        return fallback;
    return OGC::xml::readNumber(found->value(), found->value() + found->value_size());
}

} // namespace xml
} // namespace Pano
