// The manipulator model: appearance keys, the WGS84 position, the east-north-up frame and the
// per-frame gizmo matrices.
#include "Manipulator/ManipulatorModel.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <cmath>
#include <cstring>

namespace Manipulator {

namespace {

// Holds one gizmo's state and turns it into the matrices that the modes draw and hit-test with. A
// position arrives as a world point or as longitude, latitude and height; either setter derives
// the other form, then rebuilds the local frame and, after it, the matrices that multiply the
// frame in. The per-frame update adds the camera's share, the screen scale, and rebuilds the
// matrices again. Configuration only writes fields, so a new size or orientation reaches the
// matrices with the next update. Selection runs apart from this and touches only the items'
// colours and pass masks.
const char* const kConfigurePrototype = "bool Manipulator::ManipulatorModel::configure(const Json::Value &)";
// Indexed by mode id, so the order must follow ModeId.
const char* const kModeNames[kModeCount] = {"translation", "location", "rotation", "scale", "frustum"};
// Entry i names bit 1 << i of CallbackField, so both lists must keep the same order: "matrix" is
// entry 3 and stands for 8.
const char* const kFieldNames[8] = {"height", "longitude", "latitude", "matrix",
                                    "orientation", "position", "scale", "type"};

constexpr double kSemiMajor = 6378137.0;
constexpr double kSemiMinor = 6356752.314245;
// Equals 1 - (minor / major)^2. The literals in setPosition and setGeoPosition are derived from
// the same ellipsoid, so these values can only change together.
constexpr double kEccentricity2 = 0.006694379990197555;
constexpr double kDegrees = 57.29577951308232;

const float kAxisColours[3][4] = {
    {1.0f, 0.2f, 0.4f, 0.8f},
    {0.4f, 1.0f, 0.2f, 0.8f},
    {0.2f, 0.4f, 1.0f, 0.8f},
};

// An array of up to four numbers (r, g, b, a), or an object whose members are read in the
// order w, x, y, z, a, r, g, b so that r, g, b, a win over x, y, z, w.
void readColour(const Json::Value& value, float rgba[4])
{
    // Entries that are missing or not numbers leave their channel as it was: [1, 0] changes red
    // and green and keeps blue and alpha.
    if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size() && i < 4; ++i) {
            if (value[i].isNumeric())
                rgba[i] = Compositing::jsonToFloat(value[i]);
        }
        return;
    }
    if (!value.isObject())
        return;
    static const struct {
        const char* name;
        int index;
    } kMembers[] = {{"w", 3}, {"x", 0}, {"y", 1}, {"z", 2}, {"a", 3}, {"r", 0}, {"g", 1}, {"b", 2}};
    for (const auto& member : kMembers) {
        const Json::Value* found = value.find(member.name, member.name + std::strlen(member.name));
        if (!found || found->isNull())
            continue;
        if (found->isNumeric())
            rgba[member.index] = Compositing::jsonToFloat(*found);
        else
            Foundation::logLine(Foundation::LogLevel::Warning, kConfigurePrototype,
                                Compositing::ParameterReader::optionalMessage(member.name, "isNumeric"));
    }
}

// An object of mode names to numbers; anything else, and members that are not numbers, change nothing.
void readPerMode(const Json::Value& value, double out[kModeCount])
{
    if (!value.isObject())
        return;
    for (int id = 0; id < kModeCount; ++id) {
        const Json::Value& member = value[kModeNames[id]];
        if (member.isNumeric())
            out[id] = static_cast<double>(Compositing::jsonToFloat(member));
    }
}

// Matrices are column-major, so elements 12 to 14 are the translation column.
Platform::Matrix4 translation(const Platform::Vector3& p)
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m[12] = p.x;
    m[13] = p.y;
    m[14] = p.z;
    return m;
}

} // namespace

const char* modeName(int32_t id)
{
    return id >= 0 && id < kModeCount ? kModeNames[id] : "none";
}

int32_t modeIdFromName(const char* name)
{
    for (int32_t id = 0; id < kModeCount; ++id) {
        if (std::strcmp(name, kModeNames[id]) == 0)
            return id;
    }
    return kNoMode;
}

double pixelSizeAt(const Platform::Camera& camera, const Platform::Vector3& point)
{
    if (camera.isOrthographic()) {
        // Divides the view's diagonal in world units by its diagonal in pixels: a 600 x 800 view
        // on 300 x 400 pixels gives 1000 / 500 = 2. An empty viewport yields 0 instead of a
        // division by zero.
        const double viewport = std::hypot(static_cast<double>(camera.viewportWidth),
                                           static_cast<double>(camera.viewportHeight));
        return viewport > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / viewport : 0.0;
    }
    return Foundation::length(camera.eye - point) * camera.pixelSize;
}

ManipulatorModel::ManipulatorModel()
    : transform(Platform::Matrix4::identity()),
      localFrame(Platform::Matrix4::identity()),
      orientation(Platform::Matrix4::identity()),
      locationOrientation(Platform::Matrix4::identity()),
      viewMatrix(Platform::Matrix4::identity()),
      gizmoMatrix(Platform::Matrix4::identity()),
      locationGizmoMatrix(Platform::Matrix4::identity())
{
    for (int id = 0; id < kModeCount; ++id) {
        for (int axis = 0; axis < 3; ++axis)
            item(id, axis).setColour(kAxisColours[axis]);
    }
    // Derived from the initial position, so the two always agree.
    setPosition(position);
}

// Keys that are absent keep the value set before, except "callback-fields", which falls back to
// all fields on every call. Anything but an object returns early, because the lookups by key below
// need one.
bool ManipulatorModel::configure(const Json::Value& params)
{
    callbackFields = kAllFields;
    if (!params.isObject())
        return true;
    Json::Value scratch;
    Compositing::ParameterReader reader(params, scratch, kConfigurePrototype);
    reader.inPlace("size", size);
    reader.inPlace("zoom-scale", zoomScale);
    static const char* const kColourKeys[3] = {"color-x", "color-y", "color-z"};
    for (int axis = 0; axis < 3; ++axis) {
        const Json::Value& value = params[kColourKeys[axis]];
        if (value.isNull())
            continue;
        for (int id = 0; id < kModeCount; ++id)
            readColour(value, item(id, axis).color);
    }
    if (!params["selected-color"].isNull())
        readColour(params["selected-color"], selectedColor);
    reader.inPlace("use-selected-color", useSelectedColor);
    reader.inPlace("use-selected-glow", useSelectedGlow);
    reader.inPlace("location-use-z-axis", locationUseZAxis);
    const Json::Value& matrix = params["orientation"];
    // Only a full set of 16 is taken, copied index by index in the matrix's own storage order. An
    // element that is not a number keeps its former value.
    if (matrix.isArray() && matrix.size() == 16) {
        for (Json::ArrayIndex i = 0; i < 16; ++i) {
            if (matrix[i].isNumeric())
                orientation[static_cast<int>(i)] = matrix[i].asDouble();
        }
    }
    readPerMode(params["mesh-scale"], meshScale);
    readPerMode(params["hit-scale"], hitScale);
    const Json::Value& fields = params["callback-fields"];
    if (fields.isArray()) {
        // A given list replaces the default entirely: ["height", "matrix"] gives 1 | 8 = 9, an
        // empty list gives 0, and unknown names add nothing.
        callbackFields = 0;
        for (const Json::Value& name : fields) {
            if (!name.isString())
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                if (name.asString() == kFieldNames[bit])
                    callbackFields |= 1u << bit;
            }
        }
    }
    return true;
}

// Converts in closed form, without iterating, then refreshes the frame before the matrices because
// updateMatrices reads localFrame.
void ManipulatorModel::setPosition(const Platform::Vector3& world)
{
    position = world;
    const double x = world.x, y = world.y, z = world.z;
    const double p = std::sqrt(x * x + y * y);
    double latitude;
    double height;
    if (p == 0.0) {
        // On the polar axis the general formula divides by zero: the pole (or, at the centre,
        // the equator) with the height above the surface along the axis.
        latitude = z > 0.0 ? M_PI / 2.0 : (z < 0.0 ? -M_PI / 2.0 : 0.0);
        height = z != 0.0 ? std::fabs(z) - kSemiMinor : -kSemiMajor;
    } else {
        const double theta = std::atan(z * kSemiMajor / (p * kSemiMinor));
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        // The literals are second eccentricity squared times the minor axis, and kEccentricity2
        // times the major axis. For (6378137, 0, 0) theta and latitude are 0, n is 6378137 and the
        // height comes out as 0.
        latitude = std::atan((z + 42841.31151367536 * s * s * s) / (p - 42697.672707538666 * c * c * c));
        const double sinLat = std::sin(latitude);
        const double n = kSemiMajor / std::sqrt(1.0 - kEccentricity2 * sinLat * sinLat);
        height = p / std::cos(latitude) - n;
    }
    geoPosition = {std::atan2(y, x) * kDegrees, latitude * kDegrees, height};
    updateLocalFrame();
    updateMatrices();
}

// The stored values stay unclamped while the world point uses clamped ones, so longitude 200 reads
// back as 200 but is placed at 180; it is not wrapped to -160.
void ManipulatorModel::setGeoPosition(double longitude, double latitude, double height)
{
    geoPosition = {longitude, latitude, height};
    const double lat = std::fmax(-90.0, std::fmin(90.0, latitude)) / kDegrees;
    const double lon = std::fmax(-180.0, std::fmin(180.0, longitude)) / kDegrees;
    const double sinLat = std::sin(lat);
    const double n = kSemiMajor / std::sqrt(1.0 - kEccentricity2 * sinLat * sinLat);
    // 0.9933... is 1 - kEccentricity2, which shortens the normal radius along the polar axis.
    // Longitude 0, latitude 0, height 100 gives (6378237, 0, 0).
    position = {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
                (n * 0.9933056200098025 + height) * sinLat};
    updateLocalFrame();
    updateMatrices();
}

void ManipulatorModel::update(const Platform::Camera& camera, bool compositeGeocentric, uint8_t rendererFlag)
{
    if (rendererFlag)
        return;
    viewMatrix = camera.viewMatrix;
    // Without zoom scaling, size is a length in world units; with it, size counts pixels, so 300
    // at 2 units per pixel becomes 600 and the gizmo keeps its size on screen.
    screenScale = size;
    if (zoomScale)
        screenScale = size * pixelSizeAt(camera, position);
    // The setters already refresh the frame when the position moves, so here only a switch between
    // flat and geocentric calls for it. It must precede updateMatrices.
    if (compositeGeocentric != geocentric) {
        geocentric = compositeGeocentric;
        updateLocalFrame();
    }
    updateMatrices();
}

// Reads and clears in one step, so a single consumer sees each change once. The flag starts out
// set, so the first call reports a change.
bool ManipulatorModel::takeChanged()
{
    const bool was = changed;
    changed = false;
    return was;
}

bool ManipulatorModel::takeSelectionChanged()
{
    const bool was = selectionChanged;
    selectionChanged = false;
    return was;
}

// The axis is stored unchecked while highlight ignores ids out of range, so kNoAxis clears the
// grab without painting anything. An earlier item stays highlighted until unhighlight is called
// for it.
void ManipulatorModel::select(int32_t axis, int32_t modeId)
{
    selectedAxis = axis;
    highlight(modeId, axis);
}

void ManipulatorModel::highlight(int32_t modeId, int32_t axis)
{
    if (modeId < 0 || modeId >= kModeCount || axis < 0 || axis > 2)
        return;
    GizmoItem& grabbed = item(modeId, axis);
    if (useSelectedColor) {
        // Saved before painting, so that unhighlight has the item's own colour to put back.
        std::memcpy(grabbed.savedColor, grabbed.color, sizeof grabbed.savedColor);
        grabbed.paint(selectedColor);
        grabbed.showsSelection = true;
    }
    if (useSelectedGlow)
        grabbed.mesh.passMask |= GizmoItem::kGlowPass;
}

void ManipulatorModel::unhighlight(int32_t modeId, int32_t axis)
{
    if (modeId < 0 || modeId >= kModeCount || axis < 0 || axis > 2)
        return;
    GizmoItem& grabbed = item(modeId, axis);
    // Without the selection colour there is no saved colour to put back.
    if (grabbed.showsSelection)
        grabbed.paint(grabbed.savedColor);
    grabbed.showsSelection = false;
    // Cleared whatever useSelectedGlow says now, so a glow set before the option was switched off
    // does not linger.
    grabbed.mesh.passMask &= ~GizmoItem::kGlowPass;
}

// Builds the frame from the direction away from the centre, not from the ellipsoid's normal. At
// (6378137, 0, 0) up is +x, east is +y and north is +z.
void ManipulatorModel::updateLocalFrame()
{
    localFrame = Platform::Matrix4::identity();
    const double distance = Foundation::length(position);
    // Near the centre there is no usable up direction, so the frame stays identity; the negated
    // comparison sends a NaN distance the same way.
    if (!geocentric || !(distance > 10.0))
        return;
    const Platform::Vector3 up = position * (1.0 / distance);
    const Platform::Vector3 east = Foundation::normalize(Foundation::cross(Platform::Vector3{0.0, 0.0, 1.0}, up));
    const Platform::Vector3 north = Foundation::cross(up, east);
    const Platform::Vector3 columns[3] = {east, north, up};
    for (int c = 0; c < 3; ++c) {
        localFrame.at(0, c) = columns[c].x;
        localFrame.at(1, c) = columns[c].y;
        localFrame.at(2, c) = columns[c].z;
    }
}

// Composes translation * local frame * orientation * scale, so a gizmo point is scaled first and
// moved last. The location matrix swaps in its own orientation and therefore does not turn with
// the other gizmos.
void ManipulatorModel::updateMatrices()
{
    transform = translation(position);
    Platform::Matrix4 scaling = Platform::Matrix4::identity();
    scaling[0] = scaling[5] = scaling[10] = screenScale;
    Platform::Matrix4 framed;
    Platform::Matrix4::multiply(framed, transform, localFrame);
    Platform::Matrix4::multiply(gizmoMatrix, framed, orientation);
    Platform::Matrix4::multiply(gizmoMatrix, gizmoMatrix, scaling);
    Platform::Matrix4::multiply(locationGizmoMatrix, framed, locationOrientation);
    Platform::Matrix4::multiply(locationGizmoMatrix, locationGizmoMatrix, scaling);
}

} // namespace Manipulator
