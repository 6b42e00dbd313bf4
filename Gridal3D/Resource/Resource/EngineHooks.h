// What the resource system needs from the engine core, reached through settable
// functions so the resource code does not depend on the composites: redraw
// requests, the engine-thread test and the number of live composites.
#pragma once
#include <cstdint>

namespace Resource {

class EngineHooks {
public:
    using RedrawFunction = void (*)(int32_t ownerId);
    using EngineThreadFunction = bool (*)();
    using CompositeCountFunction = int32_t (*)();

    // nullptr restores the default: no redraw, not the engine thread, no composites.
    static void setRedrawFunction(RedrawFunction function);
    static void setEngineThreadFunction(EngineThreadFunction function);
    static void setCompositeCountFunction(CompositeCountFunction function);

    // Callable from any thread.
    static void requestRedraw(int32_t ownerId);
    static bool isEngineThread();
    static int32_t compositeCount();
};

} // namespace Resource
