// The "talvo" effect: desaturates 5-6-5 tiles and swaps chosen colours, through one
// lookup table over all 65536 packed values computed when the effect is made.
#pragma once
#include "Foundation/IBitmapEffect.h"

#include <cstdint>
#include <vector>

namespace Json {
class Value;
}

namespace Foundation {

class BitmapEffectTalvo final : public IBitmapEffect {
public:
    // {"desaturate": number (default 1), "replace": [{"color": {r,g,b}, "by": {r,g,b}}]}; never null.
    static IBitmapEffect* create(const Json::Value& params);

    int apply(Bitmap& bitmap) override;

    uint16_t lookup(uint16_t value) const { return m_table[value]; }
    float desaturation() const { return m_desaturation; }

private:
    BitmapEffectTalvo() = default;

    std::vector<uint16_t> m_table;
    float m_desaturation = 1.0f;
};

} // namespace Foundation
