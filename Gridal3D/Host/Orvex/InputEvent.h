// The input event codes a host passes to Orvex::inputEvent and the record layers receive.
#pragma once
#include <cstdint>
#include <cstring>

namespace Orvex {

enum InputEventType : int32_t {
    Tap = 1,
    DoubleTap = 2,
    Pan = 3,
    Pinch = 4,
    Rotate = 5,
    Tilt = 6,
    TouchEnd = 7,
    TouchBegin = 8,
    // Built by the composite's selection pass, never by a host.
    SelectionEvent = 10,
};

// One event as the composite hands it on; the meaning of the floats depends on the type.
struct InputEvent {
    int32_t type = 0;
    float x = 0.0f;
    float y = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    float value = 0.0f;

    // A selection event carries the hit point in x, y, x2 and the object id's low 32 bits
    // as the bit pattern of `value`.
    void setSelectionId(int32_t id) { std::memcpy(&value, &id, sizeof id); }
    int32_t selectionId() const
    {
        int32_t id;
        std::memcpy(&id, &value, sizeof id);
        return id;
    }
};

} // namespace Orvex
