// Label slots of an icon.
#include "MapObject/Icon.h"

#include "Compositing/ParameterReader.h"
#include "Render/FeatureSelectionHooks.h"

#include <json/json.h>

namespace MapObject {

// Reads label keys into the label slots of an icon and holds the icon's number in the selection
// table. Both ways of updating a label end in updateLabel, which checks the slot and makes the
// label at its first use. A selection number is taken and given back through the installed hooks
// under the layer and icon id; a copy takes the key again for itself, so one acquire answers to
// one release.
Text::Ptr Icon::update(const Json::Value& parameters, Json::Value& results)
{
    const Json::Value* textId = parameters.isObject() ? parameters.find("text-id", "text-id" + 7) : nullptr;
    const int slot = updateLabel(parameters, results, textId, Text::hasLabelKeys(parameters));
    return slot < 0 ? Text::Ptr() : texts[slot];
}

int Icon::updateLabel(const Json::Value& parameters, Json::Value& results, const Json::Value* textId,
                      bool hasLabelKeys)
{
    int32_t slot = 0;
    // Most updates address slot 0 by leaving "text-id" out: no reader is made for them.
    if (textId) {
        Compositing::ParameterReader reader(parameters, results,
                                            "Text::Ptr MapObject::Icon::update(const ::Json::Value &, ::Json::Value &)");
        reader.optional("text-id", slot, 0);
    }
    // The unsigned cast refuses both ends with one comparison: -1 becomes 4294967295, far above
    // the last slot, 8.
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kTextSlots)) {
        Compositing::appendRecord(results, "error", "text-id is invalid, value should between 0 and 8.");
        return -1;
    }
    Text::Ptr& label = texts[slot];
    if (!label)
        label.reset(new Text());
    label->update(parameters, results, hasLabelKeys);
    return slot;
}

void Icon::releaseTexts()
{
    for (Text::Ptr& label : texts)
        label.reset();
}

IconSelectionNumber::IconSelectionNumber(const IconSelectionNumber& other)
{
    if (other.m_number != 0)
        assign(other.m_layerId, other.m_iconId);
}

IconSelectionNumber& IconSelectionNumber::operator=(const IconSelectionNumber& other)
{
    // Assigning to itself would release the number first and then find 0 to copy.
    if (this != &other) {
        release();
        if (other.m_number != 0)
            assign(other.m_layerId, other.m_iconId);
    }
    return *this;
}

IconSelectionNumber::~IconSelectionNumber()
{
    release();
}

uint32_t IconSelectionNumber::assign(int32_t layerId, int32_t iconId)
{
    if (m_number != 0 && layerId == m_layerId && iconId == m_iconId)
        return m_number;
    // Before the new key is stored, because release names the old one by m_layerId and m_iconId.
    release();
    const Render::FeatureSelectionHooks& hooks = Render::featureSelectionHooks();
    if (!hooks.acquireId)
        return 0;
    m_layerId = layerId;
    m_iconId = iconId;
    m_number = hooks.acquireId(layerId, std::to_string(iconId));
    return m_number;
}

void IconSelectionNumber::release()
{
    const Render::FeatureSelectionHooks& hooks = Render::featureSelectionHooks();
    if (m_number != 0 && hooks.releaseId)
        hooks.releaseId(m_layerId, std::to_string(m_iconId));
    m_number = 0;
}

void IconSelectionNumber::colour(float out[4]) const
{
    // Number 0x010203 gives red 3, green 2 and blue 1 over 255; bits above the 24th are dropped.
    out[0] = static_cast<float>(m_number & 0xFFu) / 255.0f;
    out[1] = static_cast<float>((m_number >> 8) & 0xFFu) / 255.0f;
    out[2] = static_cast<float>((m_number >> 16) & 0xFFu) / 255.0f;
    out[3] = 1.0f;
}

} // namespace MapObject
