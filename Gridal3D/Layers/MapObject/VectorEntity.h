// One object of the vector layer: a polyline, a set of circles or a filled polygon with
// holes. It holds its configuration, its points in geographic, world and mesh-local form,
// the per-vertex terrain sampling state, its bounds, the mesh built from it and the status
// of its running animations.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "MapObject/VectorMesh.h"
#include "MapObject/VertexTree.h"
#include "Platform/TileKey.h"
#include "Render/IDevice.h"

#include <json/forwards.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace MapObject {

// Overwrites the components of `color` that `json` gives as "r", "g", "b", "a".
void parseColor(Foundation::Vector4f& color, const Json::Value& json, Json::Value& results);

class VectorEntity {
public:
    enum Type { Invalid = 0, Lines = 1, Circles = 2, Poly = 3 };

    struct Configuration {
        std::string name;
        int64_t id = 0;
        Foundation::Vector4f innerColor{0.0f, 0.0f, 0.0f, 1.0f};
        Foundation::Vector4f outerColor{0.0f, 0.0f, 0.0f, 1.0f};
        bool closed = false;
        float innerSize = 1.0f;
        float outerSize = 1.0f;
        // Sizes in world units; otherwise screen pixels.
        bool fixedScale = false;
        bool depthTest = true;
        bool sampleHeight = true;
        int type = Invalid;
        double height = 0.0;
        Foundation::Vector3d scale{1.0, 1.0, 1.0};
        bool dynamic = false;

        // Reads the configuration keys of `params`; with an owning entity and a "time" of at
        // least 1 ms, scale, colours and sizes are animated towards their new values. Always true.
        bool parse(const Json::Value& params, Json::Value& results, VectorEntity* entity);
        void toJson(Json::Value& out) const;
    };

    using Points = std::vector<Foundation::Vector3d>;

    explicit VectorEntity(int ownerId);
    ~VectorEntity();
    VectorEntity(const VectorEntity&) = delete;
    VectorEntity& operator=(const VectorEntity&) = delete;

    // "lines" 1, "circles" 2, "poly" 3, anything else 0.
    static int typeFromString(const std::string& text);
    static const char* typeToString(int type);

    // Takes the first world and geographic points as origins; callers make sure there is one.
    void setOrigin();
    void updateLocalPoints();
    void computeBounds();
    void invalidateHeights();
    // Moves the points by the change of origin since the last move.
    void applyMove();
    // Per-frame step of a dynamic entity: turns animation statuses into rebuilds and bounds.
    void updateAnimations();

    Configuration config;

    Points localPoints;
    Points worldPoints;
    Points points;
    Points vertices;
    std::vector<Points> holes;
    std::vector<uint16_t> indices;
    std::vector<int> heightSampled;
    std::vector<double> sampledHeights;
    Box3d bounds;
    Foundation::Vector3d origin;
    Foundation::Vector3d geoOrigin;
    Foundation::Vector3d lastGeoOrigin;
    Foundation::Vector3d lastOrigin;
    double heightOffset = 0.0;
    Foundation::SharedPtr<VectorMesh> mesh;
    Foundation::SharedPtr<Animation::AnimationStatus> configStatus;
    Foundation::SharedPtr<Animation::AnimationStatus> moveStatus;
    // 256 x 256 footprint of a polygon, one byte per pixel; made once by the polygon
    // generator and turned into a texture by whoever draws the polygon as water.
    Foundation::SharedPtr<Foundation::Bitmap> maskBitmap;
    VertexTree vertexTree;
    bool resampleOnLevelChange = false;
    // Written by the layer's height-sampling worker as well as the API thread.
    std::atomic<bool> dirty{true};
    bool configAnimating = false;
    bool moving = false;
    bool removed = false;
    std::atomic<bool> needsHeightSampling{true};
    // A sampling job for this entity is queued or running.
    std::atomic<bool> samplingActive{false};
    // The active tile that last started a refinement of the heights: level 0, the whole
    // Web-Mercator square, until then.
    Platform::TileKey heightTile = wholeWorldTile();
    // The device texture made from `maskBitmap` by the drawing layer (0 until then); the
    // layer destroys it on the render thread.
    Render::TextureId maskTexture = 0;
    // Guards the point lists, the per-vertex sampling state, the origin and the height offset
    // between the API thread (commands, frame) and the layer's height-sampling worker.
    std::mutex pointsMutex;
    // Set when these points failed to triangulate: reported once and not tried again (nor kept
    // dirty) until the points change.
    bool triangulationFailed = false;
    int ownerId;

    static Platform::TileKey wholeWorldTile();

private:
    void finishMove();
};

} // namespace MapObject
