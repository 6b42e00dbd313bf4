// A group of placed 3D objects, all instances of one model in four levels of detail: kept by id
// and in a k-d tree, placed on the ground through the height samplers, sorted each frame by
// distance into the four instance lists, and drawn with the level the nearest object needs.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "MapObject/KdTree.h"
#include "MapObject/ObjectGroup.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace MapObject {

// One object: the instance the renderer draws, then where it stands.
struct Object3D {
    Render::RenderInstance instance;
    float rotation = 0.0f; // degrees
    double longitude = 0.0;
    double latitude = 0.0;
    double height = 0.0;
    double groundHeight = 0.0;
    int32_t sampleLevel = -1;
    bool visible = true;
    double scale = 1.0;
    bool dirty = true;
    // Placed with ground height 0: the ground comes from the terrain.
    bool onGround = false;
};

class Object3DGroup : public ObjectGroup {
public:
    static constexpr int kLevels = 4;

    Object3DGroup(int32_t ownerId, int32_t groupId, Compositing::IBaseLayer* layer, int32_t cullMode);
    ~Object3DGroup() override;

    void releaseDeviceObjects() override;
    bool isFlagged() override;
    Render::RenderableMesh* getRenderable(int level) override;
    bool update(const Platform::Camera& camera, int32_t level, int32_t minimumSampleLevel,
                const double* groundHeight) override;
    void removeAllObjects() override;
    void removeObject(int32_t id) override;
    bool configure(const Json::Value& parameters) override;
    bool setObjectParameters(int32_t id, const Json::Value& parameters) override;
    bool getObjectParameters(int32_t id, Json::Value& out) override;
    bool addObjects(const Json::Value& value) override;
    bool addObject(const Json::Value& parameters) override;
    void loadData(int32_t ownerId) override;
    void loadData(int32_t ownerId, int level);
    void releaseLevel(int32_t level) override;
    void resetHeightSamples(bool flag) override;
    void releaseIfUnused() override;
    bool placeObject(double longitude, double latitude, double height, int32_t id, double rotation, double scale,
                     double alpha, double groundHeight) override;
    bool hasObject(int32_t id) override;
    bool copyObject(int32_t id, Render::RenderInstance& out) override;
    int32_t getType() override { return 1; }

    // A group of a binary object file: level n from "<base>lod<n>/<name>", none requested yet.
    void setupLevels(const std::string& baseUrl, const std::string& groupName, const double box[6],
                     double clip, bool isVisible);

    const Object3D* object(int32_t id) const;
    const Foundation::SharedPtr<Map3D::Tile3Dv2Loader>& levelLoader(int level) const { return m_loaders[level]; }
    const std::string& levelUrl(int level) const { return m_urls[level]; }
    const double* modelBox() const { return m_modelBox; }
    bool isLevelGroup() const { return m_levelGroup; }

    double scale[3] = {1.0, 1.0, 1.0};

private:
    void computeTransform(Object3D& object);
    // The object's position moved: the tree forgets the old one and learns the new one.
    void moveInTree(Object3D& object, const Platform::Vector3& oldPosition);
    bool worldPosition(double longitude, double latitude, double height, Platform::Vector3& out) const;

    std::set<int32_t> m_ids;
    std::array<Foundation::SharedPtr<Map3D::Tile3Dv2Loader>, kLevels> m_loaders;
    std::array<bool, kLevels> m_processed = {false, false, false, false};
    // Stable addresses: the tree holds pointers to the records.
    std::map<int32_t, Object3D> m_objects;
    std::array<std::string, kLevels> m_urls;
    double m_modelBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    bool m_levelGroup = true;
    KdTree<Object3D> m_tree;
    // The objects the tree found in the last update, kept so the list is not made each frame.
    std::vector<Object3D*> m_near;
    bool m_hasInstances = false;
    bool m_requestsStarted = false;
    int32_t m_cullMode;
    bool m_boxPending = false;
};

} // namespace MapObject
