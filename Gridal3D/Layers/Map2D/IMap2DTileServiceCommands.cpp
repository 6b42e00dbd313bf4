// The commands every tile service answers besides "configure": render options, the extent in
// degrees, and conversions between levels and resolutions ("zoom").
#include "Map2D/IMap2DTileService.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Orvex/IProjection.h"

#include <json/value.h>

#include <cfloat>

#include <algorithm>

namespace Map2D {

namespace {

const char* const kSetRenderOptionsSignature =
    "bool Map2D::IMap2DTileService::setRenderOptions(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kGetZoomForLodSignature =
    "bool Map2D::IMap2DTileService::getZoomForLod(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kReloadTilesSignature =
    "bool Map2D::IMap2DTileService::reloadTiles(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kGetLodForZoomSignature =
    "bool Map2D::IMap2DTileService::getLodForZoom(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

constexpr uint32_t kNrg = 0x2;
constexpr uint32_t kNdvi = 0x4;
constexpr uint32_t kNoAlpha = 0x8;
constexpr uint32_t kLeftEye = 0x20;
constexpr uint32_t kRightEye = 0x40;

bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

uint32_t colourByte(double component)
{
    if (component < 0.0)
        return 0;
    return static_cast<uint32_t>(std::min(static_cast<float>(component), 1.0f) * 255.99f);
}

} // namespace

int32_t IMap2DTileService::readReloadRequest(Compositing::ParameterReader& reader)
{
    bool onlyMask = false;
    bool onlyDiffuse = false;
    reader.optional("only-mask", onlyMask, false);
    reader.optional("only-diffuse", onlyDiffuse, false);
    return onlyMask ? 2 : (onlyDiffuse ? 1 : 3);
}

// The same reload the map layers ask for, sent to the service itself (its tiles load again
// at the next update of the maps that draw it).
bool IMap2DTileService::reloadTiles(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kReloadTilesSignature);
    setReloadRequest(readReloadRequest(reader));
    return true;
}

bool IMap2DTileService::setRenderOptions(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kSetRenderOptionsSignature);
    reader.inPlace("brightness", brightness);
    brightness = std::min(std::max(brightness, 0.0f), 1.0f);
    colorScale[0] = colorScale[1] = colorScale[2] = brightness;
    colorScale[3] = 1.0f;

    if (params.isObject()) {
        const Json::Value& matrix = params["color-matrix"];
        if (matrix.isArray()) {
            const Json::ArrayIndex count = std::min<Json::ArrayIndex>(matrix.size(), 16);
            for (Json::ArrayIndex i = 0; i < count; ++i) {
                if (isNumber(matrix[i]))
                    colorMatrix[i] = static_cast<float>(matrix[i].asDouble());
            }
        }
        auto bit = [&](const char* key, uint32_t mask, bool inverted) {
            bool value = ((renderFlags & mask) != 0) != inverted;
            reader.inPlace(key, value);
            renderFlags = (value != inverted) ? (renderFlags | mask) : (renderFlags & ~mask);
        };
        bit("ndvi", kNdvi, false);
        bit("nrg", kNrg, false);
        bit("use-alpha", kNoAlpha, true);

        const Json::Value& eye = params["eye"];
        if (!eye.isNull()) {
            renderFlags &= ~(kLeftEye | kRightEye);
            if (!eye.isString())
                reader.warn(Compositing::ParameterReader::optionalMessage("eye", "isString"));
            else if (eye.asString() == "left")
                renderFlags |= kLeftEye;
            else if (eye.asString() == "right")
                renderFlags |= kRightEye;
        }

        if (params.isMember("color-table")) {
            const Json::Value& table = params["color-table"];
            std::vector<double> numbers;
            if (table.isArray()) {
                for (const Json::Value& value : table) {
                    if (isNumber(value))
                        numbers.push_back(value.asDouble());
                }
            }
            // Groups of four: red, green, blue, alpha; an incomplete last group is dropped.
            colorTable.clear();
            for (size_t i = 0; i + 4 <= numbers.size(); i += 4) {
                colorTable.push_back(colourByte(numbers[i]) | (colourByte(numbers[i + 1]) << 8) |
                                     (colourByte(numbers[i + 2]) << 16) | (colourByte(numbers[i + 3]) << 24));
            }
            colorTableChanged = true;
            if (!colorTable.empty()) {
                const float n = static_cast<float>(colorTable.size());
                for (int c = 0; c < 4; ++c) {
                    colorTableScale[c] = (n - 1.0f) / n;
                    colorTableOffset[c] = 0.5f / n;
                }
            }
        }
    }
    ++renderGeneration;
    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

bool IMap2DTileService::getExtents(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // Answered for the sub-layer the map shows, not the one the last frame ended on.
    selectShownSubLayer();
    // A service without an extent covers its whole tiling, where the tiling has an edge.
    ExtentBox extent = maxExtent;
    ExtentBox world;
    if (worldExtent(world)) {
        for (int axis = 0; axis < 2; ++axis) {
            if (!(extent.min[axis] > -DBL_MAX))
                extent.min[axis] = world.min[axis];
            if (!(extent.max[axis] < DBL_MAX))
                extent.max[axis] = world.max[axis];
        }
    }
    double corners[2][3] = {{extent.min[0], extent.min[1], extent.min[2]},
                            {extent.max[0], extent.max[1], extent.max[2]}};
    if (projection && projection->name != "NONE") {
        projection->toLonLat(corners[0], 1, 1);
        projection->toLonLat(corners[1], 1, 1);
    }
    Json::Value aabb(Json::objectValue);
    aabb["min-x"] = corners[0][0];
    aabb["min-y"] = corners[0][1];
    aabb["min-z"] = corners[0][2];
    aabb["max-x"] = corners[1][0];
    aabb["max-y"] = corners[1][1];
    aabb["max-z"] = corners[1][2];
    Compositing::answerMembers(answer)["aabb"] = aabb;
    return true;
}

bool IMap2DTileService::getZoomForLod(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Answered for the sub-layer the map shows, not the one the last frame ended on.
    selectShownSubLayer();
    Compositing::ParameterReader reader(params, answer, kGetZoomForLodSignature);
    int32_t lod = 0;
    if (!reader.mandatory("lod", lod))
        return false;
    Compositing::answerMembers(answer)["zoom"] = resolution(lod);
    return true;
}

bool IMap2DTileService::getLodForZoom(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Answered for the sub-layer the map shows, not the one the last frame ended on.
    selectShownSubLayer();
    Compositing::ParameterReader reader(params, answer, kGetLodForZoomSignature);
    double zoom = 0.0;
    if (!reader.mandatory("zoom", zoom))
        return false;
    // Without memory, so neither hysteresis nor "lod-ceil" applies and the next frame's choice
    // is not disturbed.
    const int32_t saved = currentLevel;
    currentLevel = 0;
    const int32_t lod = lodForResolution(zoom);
    currentLevel = saved;
    Compositing::answerMembers(answer)["lod"] = lod;
    return true;
}

} // namespace Map2D
