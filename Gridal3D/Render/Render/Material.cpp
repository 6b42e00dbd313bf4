// The interned shader-name table.
#include "Render/Material.h"

#include <cstring>

namespace Render {
namespace ShaderNames {

// Defines one pointer per shader name and maps command text onto those pointers, so that materials
// can be matched by address. The header's extern declarations give these const pointers external
// linkage.
const char* const lightTexture = "light+texture";
const char* const lightCubemap = "light+cubemap";
const char* const water = "water";
const char* const map2d = "map2d";
const char* const point = "point";
const char* const billboard = "billboard";
const char* const highDynamicRange = "highdynamicrange";
const char* const parametricMesh = "parametric_mesh";
const char* const parametricMeshSelected = "parametric_mesh_selected";
const char* const tileOverlay = "tile_overlay";
const char* const feature = "feature";
const char* const featureLine = "feature_line";

const char* fromText(const char* text)
{
    // strcmp must not be given null.
    if (!text)
        return nullptr;
    const char* const parsed[] = {lightTexture, lightCubemap, water,          map2d,          point,
                                  feature,      featureLine,  billboard,      highDynamicRange, parametricMesh,
                                  parametricMeshSelected};
    for (const char* name : parsed) {
        // Returns the table's pointer, not the argument: a caller's own "water" buffer yields the
        // address held in water, and need not outlive the call.
        if (std::strcmp(name, text) == 0)
            return name;
    }
    return nullptr;
}

} // namespace ShaderNames
} // namespace Render
