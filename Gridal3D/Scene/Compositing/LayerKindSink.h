// Where a family of layer kinds hands over its factories at start-up. Each family has one
// register call in its own folder that names the type names it serves; the engine keeps the
// names in its one ordered list and registers them in that order.
#pragma once
#include "Compositing/LayerManager.h"

namespace Compositing {

class LayerKindSink {
public:
    virtual ~LayerKindSink() = default;
    // A name outside the engine's list is refused with an error line.
    virtual void provide(const char* typeName, LayerManager::Factory factory) = 0;
};

} // namespace Compositing
