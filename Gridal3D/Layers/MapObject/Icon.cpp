// Label slots of an icon.
#include "MapObject/Icon.h"

#include "Compositing/ParameterReader.h"

#include <json/json.h>

namespace MapObject {

Text::Ptr Icon::update(const Json::Value& parameters, Json::Value& results)
{
    int32_t slot = 0;
    if (parameters.isObject()) {
        Compositing::ParameterReader reader(parameters, results,
                                            "Text::Ptr MapObject::Icon::update(const ::Json::Value &, ::Json::Value &)");
        reader.optional("text-id", slot, 0);
    }
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kTextSlots)) {
        Compositing::appendRecord(results, "error", "text-id is invalid, value should between 0 and 8.");
        return Text::Ptr();
    }
    Text::Ptr& label = texts[slot];
    if (!label)
        label.reset(new Text());
    label->update(parameters, results);
    return label;
}

void Icon::releaseTexts()
{
    for (Text::Ptr& label : texts)
        label.reset();
}

} // namespace MapObject
