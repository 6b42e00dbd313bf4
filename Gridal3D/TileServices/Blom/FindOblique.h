// The answer to a FindOblique request: up to four oblique photographs around a ground
// position, one per viewing direction, read from the provider's XML document.
#pragma once
#include "Blom/ObliqueEntry.h"
#include "Resource/Handler.h"

#include <cstddef>

namespace Blom {

class FindOblique : public Resource::Handler {
public:
    // Slots of `entries`, by the id's first letter.
    enum Direction { North = 0, South = 1, East = 2, West = 3 };
    // Deeper documents are refused before the recursive XML parser sees them.
    static constexpr int kMaxDepth = 64;

    FindOblique() = default;
    ~FindOblique() override = default;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override { return true; }
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return false; }

    // Reads a document into the entries; 1 when every photograph was read, 0 otherwise (the
    // photographs read before the failure stay).
    Resource::LoadState read(const char* data, size_t size);

    ObliqueEntry entries[4];
};

} // namespace Blom
