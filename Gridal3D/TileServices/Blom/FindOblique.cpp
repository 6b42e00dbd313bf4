// Reads the FindOblique answer: from the root's first "metadata" child on, every child is one
// photograph, kept in the slot its id's first letter names.
#include "Blom/FindOblique.h"

#include "Foundation/Log.h"
#include "Resource/XmlText.h"
#include "Resource/Job.h"

#include <rapidxml/rapidxml.hpp>

#include <new>
#include <string>
#include <vector>

namespace Blom {

namespace {

using Node = rapidxml::xml_node<char>;

// Turns the provider's XML into the four direction slots. onLoad passes the job's bytes to read,
// which checks the nesting depth, parses a private copy and builds one ObliqueEntry per
// photograph, storing it only after compute has accepted it. The helpers throw ReadFailure when a
// required element is absent, and read turns that, parse errors and lack of memory into a logged
// warning and LoadStateNextSource. Slots filled before a failure keep their photographs.
struct ReadFailure {
    std::string message;
};

std::string missing(const char* name)
{
    return std::string("Invalid FindOblique reponse, no \"") + name + "\"getIdOblique node defined.";
}

const Node& child(const Node& parent, const char* name)
{
    // Throwing here lets read fetch a dozen fields without testing each one; a single absent
    // element ends the whole read.
    const Node* node = parent.first_node(name);
    if (!node)
        throw ReadFailure{missing(name)};
    return *node;
}

double number(const Node& parent, const char* name)
{
    const Node& node = child(parent, name);
    return OGC::xml::readNumber(node.value(), node.value() + node.value_size());
}

int slotOf(char first)
{
    // Case matters: an id starting with 'n' gets -1 and its photograph is dropped.
    switch (first) {
    case 'N':
        return FindOblique::North;
    case 'S':
        return FindOblique::South;
    case 'E':
        return FindOblique::East;
    case 'W':
        return FindOblique::West;
    default:
        return -1;
    }
}

} // namespace

Resource::LoadState FindOblique::onLoad(Resource::Job& job)
{
    const uint8_t* bytes = job.data.data();
    const int32_t size = job.data.size();
    // Missing bytes or a size of 0 or less become an empty document, which read reports as having
    // no metadata node.
    return read(reinterpret_cast<const char*>(bytes), size > 0 && bytes ? static_cast<size_t>(size) : 0);
}

Resource::LoadState FindOblique::read(const char* data, size_t size)
{
    // Has to run before the parse, because a stack overflow in the parser could not be caught
    // below. A depth of 64 still passes, 65 does not.
    if (OGC::xml::nestingDepth(data, size, kMaxDepth) > kMaxDepth) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "Invalid FindOblique reponse, elements are nested deeper than " +
                                std::to_string(kMaxDepth) + " levels.");
        return Resource::LoadStateNextSource;
    }
    try {
        // rapidxml parses in place and wants the text terminated.
        std::vector<char> text(data, data + size);
        text.push_back('\0');
        // Its nodes point into `text`, so `text` is declared first and outlives it.
        rapidxml::xml_document<char> document;
        document.parse<rapidxml::parse_default>(text.data());
        const Node* root = document.first_node();
        const Node* first = root ? root->first_node("metadata") : nullptr;
        if (!first) {
            Foundation::logLine(Foundation::LogLevel::Warning, "Invalid FindOblique reponse, no metadata node defined.");
            return Resource::LoadStateNextSource;
        }
        // next_sibling is called without a name, so after the first "metadata" an element of
        // another name must carry the same fields, or it ends the read.
        for (const Node* node = first; node; node = node->next_sibling()) {
            ObliqueEntry entry;
            const Node& id = child(*node, "getIdOblique");
            entry.id.assign(id.value(), id.value_size());
            if (entry.id.empty())
                throw ReadFailure{"invalid id for oblique !"};
            entry.imageCols = number(*node, "ImageCols");
            entry.imageRows = number(*node, "ImageRows");
            entry.ul.x = number(*node, "ulx");
            entry.ul.y = number(*node, "uly");
            entry.ur.x = number(*node, "urx");
            entry.ur.y = number(*node, "ury");
            entry.ll.x = number(*node, "llx");
            entry.ll.y = number(*node, "lly");
            entry.lr.x = number(*node, "lrx");
            entry.lr.y = number(*node, "lry");
            // A photograph that cannot be placed would only divide by zero later.
            if (!entry.compute()) {
                Foundation::logLine(Foundation::LogLevel::Warning,
                                    "FindOblique reponse: photograph " + entry.id + " has no usable footprint, skipped.");
                continue;
            }
            const int slot = slotOf(entry.id[0]);
            // The last photograph of a direction wins: after N12 and then N47, the North slot
            // holds N47.
            if (slot >= 0)
                entries[slot] = entry;
        }
        // Also reached when every photograph was skipped. The entries then have empty ids, and the
        // layer's selectedEntry returns none.
        return Resource::LoadStateLoaded;
    } catch (const ReadFailure& failure) {
        Foundation::logLine(Foundation::LogLevel::Warning, failure.message);
    } catch (const rapidxml::parse_error& error) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            std::string("Invalid FindOblique reponse, the XML could not be read: ") + error.what());
    } catch (const std::bad_alloc&) {
        Foundation::logLine(Foundation::LogLevel::Warning, "Invalid FindOblique reponse, out of memory while reading it.");
    }
    return Resource::LoadStateNextSource;
}

} // namespace Blom
