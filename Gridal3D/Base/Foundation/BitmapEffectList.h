// The ordered effects one raster service applies to its tiles, built from its JSON
// "bitmap-effects" setting through a registry of effect factories by name.
#pragma once
#include "Foundation/SharedPtr.h"

#include <deque>
#include <string>

namespace Json {
class Value;
}

namespace Foundation {

class Bitmap;
class IBitmapEffect;

class BitmapEffectList {
public:
    // Makes an effect from its JSON parameters, or answers null.
    using Factory = IBitmapEffect* (*)(const Json::Value& params);

    BitmapEffectList() = default;
    ~BitmapEffectList();
    BitmapEffectList(const BitmapEffectList&) = delete;
    BitmapEffectList& operator=(const BitmapEffectList&) = delete;

    // Registers the built-in effects ("talvo"); entries already present are kept.
    static void registerEffects();
    // Adds one factory under a name unless the name is taken; answers whether it was added.
    static bool registerEffect(const std::string& name, Factory factory);

    // [{"name": {params}}, ...]: an empty pointer when an effect is unknown or cannot be made.
    static SharedPtr<BitmapEffectList> fromJson(const Json::Value& value);

    // Runs the effects in order, stopping at the first that refuses the bitmap;
    // answers 1 when every effect ran.
    int apply(Bitmap& bitmap) const;

    size_t size() const { return m_effects.size(); }
    void append(IBitmapEffect* effect) { m_effects.push_back(effect); }

private:
    std::deque<IBitmapEffect*> m_effects;
};

} // namespace Foundation
