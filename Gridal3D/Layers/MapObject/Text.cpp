// Text labels: reading the label keys, rendering the text bitmap and building its quads.
#include "MapObject/Text.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Render/MeshUtils.h"
#include "Resource/Font.h"
#include "Resource/ResourceManager.h"

#include <json/json.h>

#include <cstring>
#include <optional>

namespace MapObject {

namespace {

const char* const kUpdatePrototype = "void MapObject::Text::update(const ::Json::Value &, ::Json::Value &)";

// A colour given as {"r", "g", "b", "a"} / {"x", "y", "z", "w"} or as [r, g, b, a]. Members are
// read w, x, y, z, a, r, g, b so the colour names win over the vector names.
void readColour(const Json::Value& value, float colour[4], Compositing::ParameterReader& reader)
{
    if (value.isObject()) {
        static const struct {
            const char* key;
            int component;
        } members[] = {{"w", 3}, {"x", 0}, {"y", 1}, {"z", 2}, {"a", 3}, {"r", 0}, {"g", 1}, {"b", 2}};
        for (const auto& member : members) {
            const Json::Value* v = value.find(member.key, member.key + 1);
            if (!v)
                continue;
            if (!v->isNumeric() || v->isBool()) {
                reader.warn(Compositing::ParameterReader::optionalMessage(member.key, "isNumeric"));
                continue;
            }
            colour[member.component] = Compositing::jsonToFloat(*v);
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < 4 && i < value.size(); ++i) {
            const Json::Value& v = value[i];
            if (v.isNumeric() && !v.isBool())
                colour[i] = Compositing::jsonToFloat(v);
        }
    }
}

// "<prefix>-color" as a colour value, or else the four "<prefix>-r/g/b/a" numbers.
void readColourKeys(const Json::Value& parameters, const std::string& prefix, float colour[4],
                    Compositing::ParameterReader& reader)
{
    const std::string key = prefix + "-color";
    if (parameters.isMember(key)) {
        readColour(parameters[key], colour, reader);
        return;
    }
    static const char* const suffixes[4] = {"-r", "-g", "-b", "-a"};
    for (int i = 0; i < 4; ++i) {
        const std::string component = prefix + suffixes[i];
        reader.inPlace(component.c_str(), colour[i]);
    }
}

// Whether any member's name starts with "text", as every key a label reads does. An icon's
// update that carries none (a ship's new position, say) is spared some twenty lookups that
// would all miss.
bool hasTextMember(const Json::Value& parameters)
{
    const auto last = parameters.end();
    for (auto member = parameters.begin(); member != last; ++member) {
        const char* end = nullptr;
        const char* name = member.memberName(&end);
        if (name && end - name >= 4 && std::memcmp(name, "text", 4) == 0)
            return true;
    }
    return false;
}

// The anchor bits that reading back the words of `anchor` gives: one horizontal bit (left before
// right before hcenter) and one vertical (vcenter before bottom before top), nothing else.
uint32_t anchorAsWords(uint32_t anchor)
{
    using namespace Render::MeshUtils;
    const uint32_t horizontal = (anchor & AnchorLeft)      ? AnchorLeft
                                : (anchor & AnchorRight)   ? AnchorRight
                                : (anchor & AnchorHCenter) ? AnchorHCenter
                                                           : 0u;
    const uint32_t vertical = (anchor & AnchorVCenter)  ? AnchorVCenter
                              : (anchor & AnchorBottom) ? AnchorBottom
                              : (anchor & AnchorTop)    ? AnchorTop
                                                        : 0u;
    return horizontal | vertical;
}

} // namespace

TextMeshData::TextMeshData(int32_t owner, const Foundation::Bitmap& source, Text* owningLabel)
    : bitmap(source), label(owningLabel)
{
    ownerId = owner;
    passMask = 0xFFFFFCFFu;
}

TextMeshData::~TextMeshData() = default;

bool TextMeshData::activate()
{
    if (bitmap.width <= 0 || bitmap.height <= 0 || !label)
        return false;
    if (!parts.empty())
        releaseParts(*this, true);

    const Text& text = *label;
    const uint32_t alignment = text.alignment;
    const double* box = text.anchorBox;
    // A later test overrides an earlier one, as the bits are read in this order.
    double ax = 0.0;
    double ay = 0.0;
    if (alignment & Render::MeshUtils::AnchorLeft)
        ax = box[3];
    if (alignment & Render::MeshUtils::AnchorRight)
        ax = box[0];
    if (alignment & Render::MeshUtils::AnchorHCenter)
        ax = (box[0] + box[3]) / 2.0;
    if (alignment & Render::MeshUtils::AnchorTop)
        ay = box[4];
    if (alignment & Render::MeshUtils::AnchorBottom)
        ay = box[1];
    if (alignment & Render::MeshUtils::AnchorVCenter)
        ay = (box[1] + box[4]) / 2.0;

    Render::MeshPart textPart;
    Render::MeshPart shadowPart;
    double bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double scale = 1.0 / static_cast<double>(text.bitmapScale);
    Render::MeshUtils::createBitmapQuad(bitmap, textPart, shadowPart, alignment, ax, ay, scale, scale, 0.0, 0.0, false,
                                        bounds, true, text.shadowOversize[0], text.shadowOversize[1],
                                        text.shadowOffset[0], text.shadowOffset[1], text.bitmapWidth,
                                        text.bitmapHeight, false);
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = bounds[i];
        boundsMax[i] = bounds[i + 3];
    }

    // Parts are drawn in list order: background, then shadow, then text on top.
    auto style = [](Render::MeshPart& part, const float colour[4]) {
        part.material.blendMode = BlendModes::Alpha;
        part.material.shaderName = Render::ShaderNames::billboard;
        part.material.shaderIndex = -1;
        for (int i = 0; i < 4; ++i)
            part.material.colour[i] = colour[i];
    };
    parts.clear();
    if (text.backgroundColor[3] > 0.0f) {
        Render::MeshPart background = textPart;
        background.texture = 0;
        style(background, text.backgroundColor);
        parts.push_back(background);
    }
    style(shadowPart, text.shadowColor);
    style(textPart, text.color);
    parts.push_back(shadowPart);
    parts.push_back(textPart);

    label->flags &= static_cast<uint8_t>(~Text::kActivationPending);
    flags |= Render::Renderable::kOverlay | Render::Renderable::kDrawable;
    return true;
}

bool TextMeshData::deactivate()
{
    releaseParts(*this, true);
    return true;
}

Text::~Text()
{
    dropMesh();
}

void Text::dropMesh()
{
    if (!mesh)
        return;
    // The mesh may wait for its activation after the label is gone.
    mesh->label = nullptr;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(mesh);
    mesh.reset();
}

bool Text::hasLabelKeys(const Json::Value& parameters)
{
    return parameters.isObject() && hasTextMember(parameters);
}

void Text::update(const Json::Value& parameters, Json::Value& answer)
{
    update(parameters, answer, hasLabelKeys(parameters));
}

void Text::update(const Json::Value& parameters, Json::Value& answer, bool hasLabelKeys)
{
    if (parameters.isObject()) {
        const bool read = hasLabelKeys;
        // Made only for an update that carries label keys (and so copies the handler's name).
        std::optional<Compositing::ParameterReader> reader;
        if (read)
            reader.emplace(parameters, answer, kUpdatePrototype);
        std::string newText;
        uint32_t bits = 0;
        if (read) {
            newText = text;
            reader->inPlace("text", newText);
            std::string words;
            Render::MeshUtils::anchorToString(alignment, words);
            reader->inPlace("text-alignment", words);
            bits = Render::MeshUtils::parseAnchor(words);
        } else {
            // The same alignment as through its words, without making them.
            bits = anchorAsWords(alignment);
        }
        if ((bits & 0xF0u) == 0)
            bits |= Render::MeshUtils::AnchorTop;
        if ((bits & 0x0Fu) == 0)
            bits |= Render::MeshUtils::AnchorHCenter;
        alignment = bits;

        if (read)
            reader->inPlace("text-size", pointSize);
        if (pointSize > kMaxPointSize) {
            // A line of text becomes one bitmap: its height bounds the memory one label takes.
            Foundation::logWarning("text-size %d is above the largest size %d; using %d", pointSize, kMaxPointSize,
                                   kMaxPointSize);
            pointSize = kMaxPointSize;
        }
        if (read) {
            readColourKeys(parameters, "text", color, *reader);
            readColourKeys(parameters, "text-shadow", shadowColor, *reader);
            readColourKeys(parameters, "text-bg", backgroundColor, *reader);
            reader->inPlace("text-shadow-oversize-x", shadowOversize[0]);
            reader->inPlace("text-shadow-oversize-y", shadowOversize[1]);
            reader->inPlace("text-shadow-offset-x", shadowOffset[0]);
            reader->inPlace("text-shadow-offset-y", shadowOffset[1]);
        }
        if (read)
            text = std::move(newText);
    }
    flags |= kChanged;
}

Foundation::SharedPtr<TextMeshData> Text::buildMesh(int32_t ownerId,
                                                    const Foundation::SharedPtr<Foundation::Font>& font)
{
    dropMesh();
    if (text.empty() || !font) {
        flags &= static_cast<uint8_t>(~kChanged);
        return mesh;
    }
    const float pixelHeight = static_cast<float>(pointSize) * bitmapScale;
    if (pixelHeight > 256.0f) {
        Foundation::logWarning("The resulting text texture resolution will be very large: 'text-point-size'(%d) * "
                               "'bitmap-scale'(%f) = %f . This will roughly be the height of one line of text. "
                               "Please reduce this to avoid running out of memory.",
                               pointSize, static_cast<double>(bitmapScale), static_cast<double>(pixelHeight));
    }
    Foundation::Bitmap bitmap;
    if (font->renderText(text, pixelHeight, bitmap) && bitmap.width >= 1 && bitmap.height >= 1) {
        bitmapWidth = bitmap.width;
        bitmapHeight = bitmap.height;
        if (!bitmap.isPowerOfTwo() && !Render::IDevice::nonPowerOfTwoTextures())
            bitmap.padToPowerOfTwo();
        mesh.reset(new TextMeshData(ownerId, bitmap, this));
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->activate(mesh);
        mesh->priority = 100000.0f;
    }
    flags &= static_cast<uint8_t>(~kChanged);
    return mesh;
}

bool Text::isMeshReady() const
{
    return mesh && mesh->isActive();
}

} // namespace MapObject
