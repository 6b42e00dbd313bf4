// The process-wide feature selection hooks.
#include "Render/FeatureSelectionHooks.h"

namespace Render {

FeatureSelectionHooks& featureSelectionHooks()
{
    static FeatureSelectionHooks hooks;
    return hooks;
}

} // namespace Render
