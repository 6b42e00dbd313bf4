// The features of one feature tile, one data set or one dynamic group: the feature records
// and the pools they share, filled from a feature tile blob ("orvxblob", versions 2 and 3).
#pragma once
#include "Features/FeatureGeometry.h"
#include "Features/StyleBatch.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Platform/Matrix4.h"
#include "Platform/TileKey.h"
#include "Render/RenderInstance.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Utils {
class Cancelable;
}
namespace Orvex {
class IProjection;
}
namespace MapObject {
class Text;
}
namespace Resource {
class Job;
class ResourceData;
} // namespace Resource

namespace Features {

// Feature flag bits: the low byte comes from the blob, the rest is set at run time.
enum FeatureFlags : uint16_t {
    kFeatureDrawn = 0x001,
    kFeatureLine = 0x002,
    kFeatureClosed = 0x004,
    kFeatureReversedRings = 0x008,
    kFeatureAnchorPlaced = 0x010,
    kFeatureFromBlob = 0x020, // the points of point and text features come in pairs
    kFeatureHidden = 0x040,
    kFeatureSelected = 0x080,
    kFeatureHasIcon = 0x100,
    kFeatureHighlighted = 0x200,
};

// Feature types; containers (polygon, collections) are the only ones with children.
enum FeatureType : uint8_t {
    kTypePoints = 0,
    kTypeLine = 1,
    kTypeArc = 2,
    kTypeText = 3,
    kTypePolygon = 4,
    kTypeCollection = 5,
    kTypeCollection2 = 6,
    kTypeDiscarded = 7,
};

// One feature; its points, texts, children, metadata and id live in the owner's pools.
struct Feature {
    uint32_t index = 0;
    int32_t pointCount = 0;
    int32_t firstPoint = -1;
    int32_t textBufferIndex = -1;
    float rotation = 0.0f;
    float anchor[3] = {0.0f, 0.0f, 0.0f};
    uint16_t childCount = 0;
    int32_t childlistIndex = -1;
    uint16_t metadataCount = 0;
    int32_t firstMetadata = -1;
    int32_t stringIDBufferIndex = -1;
    uint8_t layer = 255;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint8_t alignment = 0;
    int32_t styleId = -1;
    uint8_t stage = 0;
    uint16_t pieceCount = 0;
    int32_t firstPiece = -1;
    float extrusionHeight = 0.0f;
    int32_t iconRecord = -1;
    int32_t labelRecord = -1;
};

class FeatureLayer;
class BlobCursor;

// Where a feature's runs sit in a batch's polyline sets.
struct LinePiece {
    int32_t firstVertex = 0;
    uint16_t count = 0;
    uint8_t closed = 0;
    uint8_t kind = 0; // 0 points, 1 lines, 2 polygon outlines
};

// The label of a feature: its text, where it stands and the text object that draws it.
// The special members live where the text object's type is complete, so dropping a label
// runs the text object's destructor.
struct FeatureLabel {
    FeatureLabel();
    ~FeatureLabel();
    FeatureLabel(const FeatureLabel&);
    FeatureLabel(FeatureLabel&&) noexcept;
    FeatureLabel& operator=(const FeatureLabel&);
    FeatureLabel& operator=(FeatureLabel&&) noexcept;

    std::string text;
    float position[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    float north[3] = {0, 0, 0};
    Foundation::SharedPtr<MapObject::Text> textObject;
};

// Position, north and up of an anchor in world coordinates.
struct AnchorFrame {
    float position[3] = {0, 0, 0};
    float north[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
};

// Column-major placement: local x to c*X + s*Y, local y to c*Y - s*X, local z to up, where
// X = normalised north x up and Y = up x X; scaled by `scale` and moved to `position`.
Platform::Matrix4 orientedMatrix(const float position[3], const float north[3], const float up[3], float angle,
                                 float scale);

// Vector helpers of the placement code; a zero vector stays zero when normalised.
void cross(const double a[3], const double b[3], double out[3]);
void normalize(double v[3]);

// State byte of a feature: bit 0 selected, bit 1 highlighted, bit 2 hidden.
uint8_t featureState(const Feature& feature);

class FeatureData : public Resource::Handler {
public:
    // Position 0 of the id pool: the id given to features deleted in place.
    static const char* const kDeletedFeatureId;

    // What the data holds: one feature tile, one whole data set, one group made by commands.
    enum SourceKind : uint8_t { kSourceTile = 0, kSourceDataSet = 1, kSourceDynamic = 2 };
    // Request flag: the request carries no data (dynamic groups).
    static constexpr uint8_t kRequestNoData = 0x20;
    static constexpr int kMaxHierarchyDepth = 30;

    FeatureData();
    ~FeatureData() override;

    // Resource handler: the resumable load (decompress thread), activation and deactivation.
    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }

    // Per update: finishes pending features and rebuilds dirty batches; true when none needed work.
    bool update();
    // Per frame before drawing: uploads the batches flagged for upload.
    void prepareRender();
    // The feature stage machine; the job (may be null) is asked for a cancel before each step.
    void processFeature(Feature& feature, const Utils::Cancelable* job = nullptr);
    void checkHierarchy();
    void computeOrigin();
    void computeBounds();
    void resolveStyle(Feature& feature);
    void applyStyle(Feature& feature);
    // Rebuilds all geometry of the batch and leaves it flagged for upload.
    void buildBatch(int32_t styleId, StyleBatch& batch);
    // Forgets the line pieces of the batch of `styleId` before it is built again.
    void dropLinePieces(int32_t styleId);
    void buildContours(const Feature& feature, const StyleBatch& batch, std::vector<Contour>& points,
                       std::vector<Contour>& lines, std::vector<Contour>& polygons, int depth = 0);
    void applyHeights(const Style& style, std::vector<Contour>& contours) const;
    void tessellatePolygons(std::vector<Contour>& contours);
    void tessellateRoofs(std::vector<Contour>& contours);
    void tessellateOverGrid(std::vector<Contour>& contours, int count);
    void appendPolylines(Feature& feature, const std::vector<Contour>& contours, StyleBatch& batch, int kind);
    void configurePolylines(StyleBatch& batch, int kind);
    void configureBatch(int32_t styleId, StyleBatch& batch);
    // Device buffers and mask textures (render thread, device current).
    void uploadBatch(StyleBatch& batch);
    void releaseBatch(StyleBatch& batch);
    // Style changes: features of the style back through their stages and rebuilt, or only
    // their drawing refreshed from the changed style.
    void rebuildStyle(int32_t styleId);
    // The surface area of the record's fill as drawn, in the composite's projection.
    double computeArea(const Feature& feature);
    void restyleStyle(int32_t styleId);

    // Icons and labels.
    int placeAnchor(Feature& feature, int depth = 0);
    AnchorFrame anchorFrame(const StyleBatch& batch, const float anchor[3]) const;
    int placeLabel(Feature& feature);
    void buildIconInstance(Feature& feature, StyleBatch& batch, const std::vector<Contour>& points);
    // A multi-state icon's instance shows the icon's first frame once the icon's quad is built;
    // true when that changed the instance.
    bool showIconFrame(Render::RenderInstance& instance, const Style& style);
    int buildLabelMesh(Feature& feature);
    void collectIcons(int32_t styleId, StyleBatch& batch);
    // The feature's selection number (held), 0 without a string id.
    uint32_t selectionId(const Feature& feature);
    // The data projection; EPSG:4326 for data that has none.
    Orvex::IProjection* dataProjection() const;
    void prepareGroup();
    // After `added` points were appended to `record` (a dynamic group or data set): the origin
    // found again and the bounds grown by the new points.
    void pointsAppended(const Feature& record, size_t added);
    void copyFeature(const FeatureData& source, const Feature& from, Feature& to);
    void hideFeature(Feature& feature);
    bool findAttribute(const Feature& feature, const std::string& key, std::string& value) const;
    // True when a feature's flags changed.
    bool applySet(const std::set<std::string>& ids, uint16_t setIfIn, uint16_t clearIfIn, uint16_t setIfOut,
                  uint16_t clearIfOut);
    // Carries the features' selected, highlighted and hidden flags into the drawn state (line
    // control points, icon instances, mesh flag bytes) without rebuilding any geometry. The
    // meshes' device buffers are written at once on their device, else before the next frame.
    void refreshStates();
    // The state byte of every feature by its selection number.
    std::map<uint32_t, uint8_t> statesBySelectionNumber();
    void writeStates(Render::IDevice& device, const std::map<uint32_t, uint8_t>& states);
    // The feature's points, then its children's; of paired points only the first.
    void collectPoints(const Feature& feature, std::vector<Foundation::Vector3<double>>& points,
                       const std::string& projectionName) const;
    // The selection number of (owning layer, id), held once per feature data until released.
    uint32_t acquireFeatureId(const std::string& id);
    void releaseFeatureIds();

    // Decodes a whole blob from the stream's position: false (silently) when the bytes are not
    // a blob of version 2 or 3, false with one warning when a field cannot be read or breaks
    // the format; true otherwise, also for a blob without chunks.
    bool readBlob(Resource::ResourceData& stream);

    // The text, id, layer name and metadata texts of a record (empty when it has none).
    std::string text(const Feature& feature) const;
    std::string stringId(const Feature& feature) const;
    std::string layerName(const Feature& feature) const;
    std::string metaString(int32_t offset) const;

    // The bytes the decoded features take (records, points, texts and metadata).
    uint64_t memoryBytes() const;

    std::vector<Feature> mFeatures;
    std::string mMetaStr;
    std::string mTextStr;
    std::vector<Foundation::Vector3<double>> mPoints;
    std::vector<uint8_t> mNodeFlags;
    std::vector<int32_t> mChildLists;
    std::vector<int32_t> mMetaKeys;
    std::vector<int32_t> mMetaValues;
    std::string mStringIDStr;
    std::vector<std::string> mNames;

    // Load stage 0..4 (4: finished).
    int32_t mLoadStage = 0;
    // Blob format version; containers of version 3 carry an anchor of their own.
    uint32_t mDataVersion = 3;
    // Source settings, filled by the creator before the request.
    Platform::TileKey mTileKey;
    double mTileBounds[4] = {0, 0, 0, 0}; // west, south, east, north
    std::string mGroupName;
    uint8_t mSourceKind = kSourceTile;
    FeatureLayer* mOwner = nullptr;
    Orvex::IProjection* mDataProjection = nullptr;
    // Derived placement, world coordinates for the origin, data projection for the bounds.
    double mOrigin[3] = {0, 0, 0};
    double mBounds[6] = {0, 0, 0, 0, 0, 0};
    uint8_t mHeightSampling = 0;
    int32_t mHeightLevel = 8;
    StyleBatches mBatches;
    std::vector<LinePiece> mLinePieces;
    std::vector<Render::RenderInstance> mIconInstances;
    std::vector<FeatureLabel> mLabels;
    std::string mNameKey = "name";
    uint8_t mCaseInsensitiveKey = 1;

private:
    // The bounds and the tile bounds from a box.
    void setBounds(const double low[3], const double high[3]);
    // Marks every batch for rebuilding when the origin is no longer `before`.
    void rebuildIfMoved(const double before[3]);
    void convertToWorld(std::vector<Contour>& contours, bool setUp) const;
    void subtractOrigin(std::vector<Contour>& contours) const;
    void tessellate(std::vector<Contour>& contours, const double normal[3], int winding);
    void updateLabelRecord(Feature& feature);
    int visitHierarchy(uint32_t position, int depth, std::set<uint32_t>& visited) const;
    bool terrainReady() const;
    bool hasPoints() const;
    bool stage2Ready(Feature& feature);
    void collectPointsOf(const Feature& feature, std::vector<Foundation::Vector3<double>>& points, int depth) const;

    uint8_t m_requestFlags = 0;
    mutable Orvex::IProjection* m_lonLatProjection = nullptr;
    // The (layer, id) pairs whose selection numbers this data holds.
    std::set<std::pair<int32_t, std::string>> m_heldIds;

    bool sizeChunks(Resource::ResourceData& stream, uint32_t dataVersion);
    bool sizeFeatures(Resource::ResourceData& stream, uint32_t dataVersion);
    // Reads one record into the record at `position`, appending to the pools.
    bool readFeature(BlobCursor& cursor, uint32_t position, uint32_t dataVersion);
    bool readNames(Resource::ResourceData& stream);
    bool checkMetadataOffsets() const;

    struct Sums {
        uint64_t points = 0;
        uint64_t text = 0;
        uint64_t children = 0;
        uint64_t metadata = 0;
        uint64_t ids = 0;
    } m_sums;
};

} // namespace Features
