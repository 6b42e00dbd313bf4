// What the leaf handlers read of their model: its tree (and so its material texture), how its
// parts are culled and placed, and the selection, visibility and material state of its objects.
// The parametrics layer owns one; the handlers keep a pointer to it.
#pragma once
#include "Collision/KDopTreeResource.h"
#include "Foundation/SharedPtr.h"
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"

#include <cstdint>
#include <map>
#include <set>

namespace Parametrics {

struct ModelState {
    Foundation::SharedPtr<Collision::TreeHolder> kdopTree;
    // The material cull mode of every leaf part.
    int32_t cullMode = 2;
    Platform::Matrix4 modelMatrix = Platform::Matrix4::identity();
    std::set<int32_t> hidden;
    bool isolationEnabled = false;
    std::set<int32_t> isolated;
    // Object id to material index.
    std::map<int32_t, int32_t> materialAssignments;
    bool overrideBaseMaterials = false;
    int32_t overrideMaterial = 0;

    // The tree's material texture; 0 without a tree, before it is active, or without materials.
    Render::TextureId treeMaterialTexture() const
    {
        return kdopTree && kdopTree->resource ? kdopTree->resource->materialTexture : 0;
    }
};

} // namespace Parametrics
