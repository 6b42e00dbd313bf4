#include "Parametrics/TreeFile.h"

#include "Foundation/Log.h"
#include "Parametrics/ChunkReader.h"

#include <json/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Parametrics {

const char* const kOwnerNotSet = "Not set";

namespace {

// A root mask with all 26 direction bits: the first word of a file without container.
constexpr uint32_t kBareFormRoot = 0x03FFFFFFu;

void readMaterials(ChunkReader& reader, std::vector<Collision::TreeMaterial>& materials)
{
    // The count is not trusted: only records that start within the data are kept (a cut one
    // with its missing fields zero), so every record takes at least one byte of the data and
    // nothing is allocated for the rest.
    const uint32_t count = reader.readWord();
    materials.clear();
    materials.reserve(std::min<size_t>(count, reader.remaining() / Collision::TreeMaterial::kFileRecordSize + 1));
    for (uint32_t i = 0; i < count && reader.remaining() > 0; ++i) {
        materials.emplace_back();
        Collision::TreeMaterial& material = materials.back();
        reader.read(material.diffuse, 16, 1);
        reader.read(material.specular, 16, 1);
        reader.read(material.baseSpecular, 16, 1);
        reader.read(material.ambient, 16, 1);
        reader.read(material.wireframe, 16, 1);
        material.transparency = reader.readFloat();
        material.exponent = reader.readFloat();
        material.factor = reader.readFloat();
        material.parameter = reader.readFloat();
        for (uint32_t& word : material.reserved)
            word = reader.readWord();
        // A name length asks for twice its bytes: read the units present, and mark the data
        // exhausted when some are missing.
        const uint32_t length = reader.readWord();
        const size_t units = std::min<size_t>(length, reader.remaining() / 2);
        std::vector<uint16_t> name(units + 1);
        reader.read(name.data(), 2, units);
        if (units < length)
            reader.read(&name[units], 2, 1);
        material.name.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(units));
    }
}

void readNodes(ChunkReader& reader, uint32_t size, std::vector<uint32_t>& nodes)
{
    const size_t words = std::min<size_t>(size / 4, reader.remaining() / 4);
    nodes.clear();
    nodes.reserve(words);
    for (size_t i = 0; i < words; ++i)
        nodes.push_back(reader.readWord());
    if (words < size / 4)
        reader.readWord(); // past the end: marks the data exhausted
}

} // namespace

void readTreeFile(const uint8_t* data, size_t size, Collision::KDopTree& tree,
                  std::vector<Collision::TreeMaterial>& materials, std::string& ownerText)
{
    ownerText = kOwnerNotSet;
    tree.nodes.clear();
    materials.clear();
    if (!data)
        return;
    if (size >= 4) {
        uint32_t first;
        std::memcpy(&first, data, 4);
        if ((first & ~Collision::kKDopLeafBit) == kBareFormRoot) {
            Foundation::logWarning("Old parametric file format detected. Please reconvert your data.");
            tree.nodes.resize(size / 4);
            std::memcpy(tree.nodes.data(), data, tree.nodes.size() * 4);
            return;
        }
    }
    ChunkReader reader;
    if (!reader.open(data, size))
        return;
    uint32_t tag = 0;
    uint32_t chunkSize = 0;
    while (reader.nextChunk(tag, chunkSize)) {
        // Node words and owner text resume right after what they read; the others at the end
        // of the declared payload (never back into what was read, so each byte is read once).
        if (tag == chunkTag("SKIP")) {
            readNodes(reader, chunkSize, tree.nodes);
        } else if (tag == chunkTag("OWNR")) {
            const size_t length = std::min<size_t>(chunkSize, reader.remaining());
            ownerText.assign(length, '\0');
            if (length > 0)
                reader.read(&ownerText[0], 1, length);
        } else {
            if (tag == chunkTag("MTRL"))
                readMaterials(reader, materials);
            reader.closeChunk();
        }
    }
}

Json::Value fileVersionValue(const std::string& ownerText)
{
    if (!ownerText.empty() && ownerText[0] == '{') {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
        Json::Value parsed;
        try {
            if (parser->parse(ownerText.data(), ownerText.data() + ownerText.size(), &parsed, nullptr))
                return parsed;
        } catch (const std::exception&) {
            // Nested past the reader's limit: the text stays a string.
        }
    }
    return Json::Value(ownerText);
}

} // namespace Parametrics
