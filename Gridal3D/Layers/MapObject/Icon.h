// One icon of an icon group: the instance the renderer draws, followed by the icon's own
// state (geographic place, caller data, flags, sprite state, labels, cell).
#pragma once
#include "MapObject/Text.h"
#include "Platform/TileKey.h"
#include "Render/RenderInstance.h"

#include <json/forwards.h>

#include <cstdint>
#include <string>

namespace MapObject {

// An icon's number in the selection pass, held in the process-wide table the picks read (the
// features' table), so an icon's colour there never names a feature. Every copy holds the key
// once; the last one gone gives the number back.
class IconSelectionNumber {
public:
    IconSelectionNumber() = default;
    IconSelectionNumber(const IconSelectionNumber& other);
    IconSelectionNumber& operator=(const IconSelectionNumber& other);
    ~IconSelectionNumber();

    // Holds (layer, icon id) from now on; 0 when no table is installed or it is full.
    uint32_t assign(int32_t layerId, int32_t iconId);
    uint32_t number() const { return m_number; }
    // The number as the selection pass's colour: low byte red, then green, then blue.
    void colour(float out[4]) const;

private:
    void release();
    int32_t m_layerId = 0;
    int32_t m_iconId = 0;
    uint32_t m_number = 0;
};

struct Icon {
    // Flag bits.
    static constexpr uint8_t kVisible = 0x01;
    static constexpr uint8_t kFadeInPending = 0x02;
    static constexpr uint8_t kUpdated = 0x04;
    static constexpr uint8_t kClipped = 0x08;
    static constexpr uint8_t kSampleHeight = 0x10;
    static constexpr int kTextSlots = 9;

    Icon() { instance.opacity = 0.0f; }

    // The label of the slot "text-id" (default 0) after reading the label keys into it; a new
    // label fills an empty slot. Null, with an error in `results`, for a slot outside 0-8.
    Text::Ptr update(const Json::Value& parameters, Json::Value& results);
    // The same for a caller that has found the parameters' "text-id" (null when absent) and
    // whether any member's name starts with "text"; answers the slot updated, -1 for none. No
    // counted pointer is handed out: the label stays the icon's.
    int updateLabel(const Json::Value& parameters, Json::Value& results, const Json::Value* textId,
                    bool hasLabelKeys);
    void releaseTexts();

    // What the renderer draws: `instance.id` repeats `id`, `instance.position` is the world point.
    Render::RenderInstance instance;
    double geoPosition[3] = {0.0, 0.0, 0.0}; // longitude, latitude (degrees), height above ground
    double groundHeight = 0.0;
    int32_t sampleStamp = 0;
    int32_t id = -1;
    std::string data;
    std::string name;
    uint8_t flags = kVisible | kSampleHeight;
    int32_t zIndex = 0;
    float state = 0.0f;
    Text::Ptr texts[kTextSlots];
    Platform::TileKey cellKey;
    // The position added to the cell's sum when the icon was filed.
    Platform::Vector3 filedPosition;
    bool rotateText = true;
    IconSelectionNumber selection;
};

} // namespace MapObject
