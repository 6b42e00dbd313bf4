// Second base of drawables that take part in selection by identifier: the low 24 bits of
// the id are drawn as the selection colour.
#pragma once
#include <cstdint>

namespace Render {

class Selectable {
public:
    static constexpr uint32_t kSelected = 0x1;
    static constexpr uint32_t kHighlighted = 0x2;
    static constexpr uint32_t kHidden = 0x4;

    virtual ~Selectable() = default;

    int32_t selectionId = 0;
    uint32_t selectionFlags = 0;
};

} // namespace Render
