// The features of one feature tile, one data set or one dynamic group: the feature records
// and the pools they share, filled from a feature tile blob ("orvxblob", versions 2 and 3).
#pragma once
#include "Features/StyleBatch.h"
#include "Foundation/Vector.h"
#include "Platform/TileKey.h"
#include "Resource/Handler.h"

#include <cstdint>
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
    // Marks the batch for a rebuild; the geometry builder clears the mark.
    void buildBatch(int32_t styleId, StyleBatch& batch);
    void prepareGroup();
    void copyFeature(const FeatureData& source, const Feature& from, Feature& to);
    void hideFeature(Feature& feature);
    bool findAttribute(const Feature& feature, const std::string& key, std::string& value) const;
    void applySet(const std::set<std::string>& ids, uint16_t setIfIn, uint16_t clearIfIn, uint16_t setIfOut,
                  uint16_t clearIfOut);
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
    // Reads one record into the record at `position`, appending to the pools.
    bool readFeature(Resource::ResourceData& stream, uint32_t position, uint32_t dataVersion);

    // The text, id, layer name and metadata texts of a record (empty when it has none).
    std::string text(const Feature& feature) const;
    std::string stringId(const Feature& feature) const;
    std::string layerName(const Feature& feature) const;
    std::string metaString(int32_t offset) const;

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
    std::string mNameKey = "name";
    uint8_t mCaseInsensitiveKey = 1;

private:
    int visitHierarchy(uint32_t position, int depth, std::set<uint32_t>& visited) const;
    bool terrainReady() const;
    bool hasPoints() const;
    bool stage2Ready(Feature& feature);
    void collectPointsOf(const Feature& feature, std::vector<Foundation::Vector3<double>>& points, int depth) const;

    uint8_t m_requestFlags = 0;
    // The (layer, id) pairs whose selection numbers this data holds.
    std::set<std::pair<int32_t, std::string>> m_heldIds;

    bool sizeChunks(Resource::ResourceData& stream, uint32_t dataVersion);
    bool sizeFeatures(Resource::ResourceData& stream, uint32_t dataVersion);
    bool readNames(Resource::ResourceData& stream);
    bool checkMetadataOffsets() const;

    // Coordinates as stored, read in one block per record.
    std::vector<double> m_coordinates;
    struct Sums {
        uint64_t points = 0;
        uint64_t text = 0;
        uint64_t children = 0;
        uint64_t metadata = 0;
        uint64_t ids = 0;
    } m_sums;
};

} // namespace Features
