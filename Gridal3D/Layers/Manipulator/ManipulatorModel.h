// The state of one manipulator, shared by the manipulator, its modes and its layer: where it
// stands (world and WGS84), how it is turned and scaled, how it looks (colours, sizes, hit
// scales), which handle is grabbed, and the fifteen gizmo items the modes draw into.
#pragma once
#include "Manipulator/GizmoItem.h"
#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

#include <json/forwards.h>

#include <cstdint>

namespace Platform {
class Camera;
}

namespace Manipulator {

// Mode ids; they index every per-mode table.
enum ModeId : int32_t {
    kTranslation = 0,
    kLocation = 1,
    kRotation = 2,
    kScale = 3,
    kFrustum = 4,
    kModeCount = 5,
    kNoMode = 6,
};
constexpr int32_t kNoAxis = 4;

// "translation", "location", "rotation", "scale", "frustum"; "none" for any other id.
const char* modeName(int32_t id);
// The id of an exact mode name; kNoMode for anything else.
int32_t modeIdFromName(const char* name);

// Bits of "callback-fields".
enum CallbackField : uint32_t {
    kFieldHeight = 1,
    kFieldLongitude = 2,
    kFieldLatitude = 4,
    kFieldMatrix = 8,
    kFieldOrientation = 16,
    kFieldPosition = 32,
    kFieldScale = 64,
    kFieldType = 128,
    kAllFields = 255,
};

// World size of one screen pixel at a point: the orthographic view's size per pixel, or the
// perspective camera's pixel size at the point's distance from the eye.
double pixelSizeAt(const Platform::Camera& camera, const Platform::Vector3& point);

class ManipulatorModel {
public:
    ManipulatorModel();
    ManipulatorModel(const ManipulatorModel&) = delete;
    ManipulatorModel& operator=(const ManipulatorModel&) = delete;

    // The appearance keys; messages are logged only. Always true.
    bool configure(const Json::Value& params);

    const Platform::Vector3& getPosition() const { return position; }
    const Platform::Vector3& getGeoPosition() const { return geoPosition; }
    // World point, converted to WGS84 longitude, latitude (degrees) and height (metres).
    void setPosition(const Platform::Vector3& world);
    // Longitude, latitude (degrees) and height, kept as given; converted with the latitude in
    // [-90, 90] and the longitude in [-180, 180].
    void setGeoPosition(double longitude, double latitude, double height);

    // Once per frame: the screen scale, the local frame when the composite's kind changed, and
    // the matrices. Nothing while the renderer's flag is set.
    void update(const Platform::Camera& camera, bool compositeGeocentric, uint8_t rendererFlag);

    bool takeChanged();
    bool takeSelectionChanged();
    // Grabs an axis of a mode's gizmo and highlights its item; the active mode stays.
    void select(int32_t axis, int32_t modeId);
    // Highlight and its removal of item (mode, axis).
    void highlight(int32_t modeId, int32_t axis);
    void unhighlight(int32_t modeId, int32_t axis);

    GizmoItem& item(int32_t modeId, int32_t axis) { return items[modeId * 3 + axis]; }

    void updateLocalFrame();
    void updateMatrices();

    bool changed = true;
    Platform::Matrix4 transform;
    int32_t selectedAxis = kNoAxis;
    double size = 300.0;
    Platform::Vector3 position{0.0, 0.0, 0.0};
    Platform::Vector3 geoPosition{0.0, 0.0, 0.0};
    bool selectionChanged = false;
    float selectedColor[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    Platform::Matrix4 localFrame;
    Platform::Matrix4 orientation;
    Platform::Matrix4 locationOrientation;
    Platform::Vector3 scale{1.0, 1.0, 1.0};
    GizmoItem items[kModeCount * 3];
    double meshScale[kModeCount] = {1.0, 1.0, 1.0, 1.0, 1.0};
    double hitScale[kModeCount] = {3.0, 1.0, 5.0, 2.0, 2.0};
    bool useSelectedColor = true;
    bool useSelectedGlow = true;
    bool locationUseZAxis = false;
    double screenScale = 1.0;
    bool geocentric = false;
    Platform::Matrix4 viewMatrix;
    Platform::Matrix4 gizmoMatrix;
    Platform::Matrix4 locationGizmoMatrix;
    bool withNormals = true;
    bool zoomScale = true;
    uint32_t callbackFields = kAllFields;
    int32_t activeMode = kNoMode;
};

} // namespace Manipulator
