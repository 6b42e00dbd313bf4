// A host's camera matrices, read and taken over.
#include "Map2D/HostCamera.h"

#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"

#include <json/value.h>

#include <cmath>
#include <string>

namespace Map2D {

// Checks and takes over what a host sends as plain numbers, and settles which projection a layer
// and its composite use. The three functions keep no state and don't call one another; each writes
// only to what its caller passes in.
bool readNumberArray(const Json::Value& params, const char* key, double* out, uint32_t count)
{
    if (!params.isObject())
        return false;
    const Json::Value* value = params.find(key, key + std::char_traits<char>::length(key));
    if (!value || !value->isArray() || value->size() != count)
        return false;
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& element = (*value)[i];
        // Booleans are refused by name so that true can't pass as 1; NaN and infinity are refused
        // too.
        if (!element.isNumeric() || element.isBool() || !std::isfinite(element.asDouble()))
            return false;
    }
    // Copying waits for a second pass, so a bad last element can't leave half an array in `out`.
    for (Json::ArrayIndex i = 0; i < count; ++i)
        out[i] = (*value)[i].asDouble();
    return true;
}

void applyHostViewport(Platform::Camera& camera, const int32_t viewport[4])
{
    constexpr double kPi = 3.141592653589793;
    camera.viewportX = viewport[0];
    camera.viewportY = viewport[1];
    camera.viewportWidth = viewport[2];
    camera.viewportHeight = viewport[3];
    // Both sides are cast first, as an integer division would turn 800 / 600 into 1.
    camera.aspect = static_cast<double>(viewport[2]) / static_cast<double>(viewport[3]);
    // Half the vertical angle's tangent, widened by the aspect: 90 degrees at aspect 2 gives 2 x
    // atan(2), about 126.87 degrees.
    camera.horizontalFieldOfView =
        2.0 * std::atan(camera.aspect * std::tan(camera.fieldOfView * kPi / 180.0 * 0.5)) * 57.29577951308232;
}

void applyConfiguredProjection(const char* layerName, const std::string& name, Orvex::IProjection*& projection,
                               Compositing::Composite* composite)
{
    if (!name.empty()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            std::string(layerName) + " configure, using deprecated \"projection\", use composite command "
                                                     "\"setProjection\" instead");
        if (Orvex::IProjection* named = Convertion::Projection::find(name, 1))
            projection = named;
    }
    // This runs without a configured name too, and compares pointers, so an unchanged projection
    // isn't applied again.
    if (composite && projection && projection != composite->getProjection())
        composite->applyProjection(projection);
}

} // namespace Map2D
