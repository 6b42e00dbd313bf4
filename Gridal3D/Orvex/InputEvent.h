// The input event codes a host passes to Orvex::inputEvent and the record layers receive.
#pragma once
#include <cstdint>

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
};

} // namespace Orvex
