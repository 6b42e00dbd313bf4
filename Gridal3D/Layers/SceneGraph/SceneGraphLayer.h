// Layer type "SceneGraphLayer": a tree of nodes, each standing for one object of another layer
// of the same composite (that layer's id and the object's id there), with a placement relative
// to its parent and a set of states (commands of the object's layer with their parameters). The
// layer draws nothing; its update tells the objects what changed by running commands on their
// layers: a moved node's world matrix as an absolute "setMatrix", a node's states as commands.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Platform/Matrix4.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Compositing {
class ParameterReader;
}

namespace Scene {

struct SceneGraphNode {
    // Change bits of `flags`.
    enum : uint32_t {
        StatesDirty = 1u,
        StatesChangedBelow = 2u,
        MatrixDirty = 4u,
        MatrixChangedBelow = 8u,
    };

    int32_t layerId = 0;
    int32_t objectId = 0;
    // Command name to its parameters, in byte order of the names (the order they are run in).
    std::map<std::string, Json::Value> states;
    // Owned by the layer's node table, like the children.
    SceneGraphNode* parent = nullptr;
    uint32_t flags = 0;
    Platform::Matrix4 localMatrix = Platform::Matrix4::identity();
    std::vector<SceneGraphNode*> children;
};

class SceneGraphLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "SceneGraphLayer";
    static constexpr int32_t kRootId = -1;
    static Compositing::IBaseLayer* create(int32_t id);

    explicit SceneGraphLayer(int32_t id);
    ~SceneGraphLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext&) override {}
    void releaseResources() override {}

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addState(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setState(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setLocalMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool addObject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool removeObject(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The product of the local matrices from the root down to the node.
    static Platform::Matrix4 worldMatrix(const SceneGraphNode& node);

    // For tests.
    const std::map<int32_t, Foundation::SharedPtr<SceneGraphNode>>& nodes() const { return m_nodes; }
    const SceneGraphNode& root() const { return *m_root; }

private:
    SceneGraphNode* findNode(int32_t sceneId) const;
    // The node named by "sceneid" for the matrix commands; null (after the message) for the root
    // or an unknown id.
    SceneGraphNode* matrixTarget(Compositing::ParameterReader& reader, int32_t& sceneId);
    static void markAncestors(SceneGraphNode& node, uint32_t bits);
    // Marks the node's world matrix and all below it to be sent.
    void markMoved(SceneGraphNode& node);
    // Takes the node out of the tree; its children move to its parent, keeping their world matrices.
    static void detachNode(SceneGraphNode& node);
    // What changed at a node: its world matrix to send, or (not null) its states command.
    struct Change {
        int32_t layerId;
        int32_t objectId;
        Platform::Matrix4 world;
        Json::Value states;
    };
    // Appends what changed in the tree, clearing the bits.
    void collectChanges(std::vector<Change>& out);
    void redraw();

    std::map<int32_t, Foundation::SharedPtr<SceneGraphNode>> m_nodes;
    Foundation::SharedPtr<SceneGraphNode> m_root;
};

} // namespace Scene
