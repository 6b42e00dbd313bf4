// The scene graph layer: the node tree, its commands and the commands its update sends to the
// objects' layers.
#include "SceneGraph/SceneGraphLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace Scene {

namespace {

std::string prototypeOf(const char* command)
{
    return std::string("bool Scene::SceneGraphLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

const Json::Value& member(const Json::Value& params, const char* key)
{
    static const Json::Value none;
    return params.isObject() ? params[key] : none;
}

// A state's parameters as given in text: one whole JSON value, nothing after it. The reader
// throws past its nesting limit; such text is refused like any other that does not parse.
bool parseStateValue(const std::string& text, Json::Value& value)
{
    try {
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

void setNodeState(SceneGraphNode& node, const std::string& key, const Json::Value& value)
{
    node.states[key] = value;
    node.flags |= SceneGraphNode::StatesDirty;
}

// Calls `visit` on the node and every node below it, parents before their children. No
// recursion: a host may chain nodes as deep as it likes.
template <class Visit>
void forSubtree(SceneGraphNode& node, Visit visit)
{
    std::vector<SceneGraphNode*> pending{&node};
    while (!pending.empty()) {
        SceneGraphNode* current = pending.back();
        pending.pop_back();
        visit(*current);
        pending.insert(pending.end(), current->children.rbegin(), current->children.rend());
    }
}

// The command that runs `query` on the node's layer, hidden or not.
Json::Value onLayer(const SceneGraphNode& node, Json::Value query)
{
    Json::Value command(Json::objectValue);
    Json::Value& params = command["executeOnLayer"];
    params["id"] = node.layerId;
    params["execute-on-hidden"] = true;
    params["query"] = std::move(query);
    return command;
}

// The matrix command, made once for an update and refilled for each node: its members keep their
// places, so a send rewrites only the ids and numbers that differ from the previous node's
// (siblings moved together mostly differ in their translation alone).
class MatrixCommand {
public:
    MatrixCommand() : m_command(Json::objectValue)
    {
        Json::Value& params = m_command["executeOnLayer"];
        m_layer = &(params["id"] = m_layerId);
        params["execute-on-hidden"] = true;
        Json::Value& set = params["query"]["setMatrix"];
        Json::Value& matrix = set["matrix"];
        matrix = Json::Value(Json::arrayValue);
        for (Json::Value*& element : m_elements)
            element = &matrix.append(0.0);
        m_object = &(set["id"] = m_objectId);
        set["absolute"] = true;
    }
    MatrixCommand(const MatrixCommand&) = delete;
    MatrixCommand& operator=(const MatrixCommand&) = delete;

    const Json::Value& fill(int32_t layerId, int32_t objectId, const Platform::Matrix4& world)
    {
        if (layerId != m_layerId)
            *m_layer = m_layerId = layerId;
        if (objectId != m_objectId)
            *m_object = m_objectId = objectId;
        for (size_t i = 0; i < 16; ++i) {
            // Compared bit for bit: -0 and NaN are written like any other change.
            uint64_t bits;
            std::memcpy(&bits, &world.m[i], sizeof bits);
            if (bits != m_bits[i]) {
                *m_elements[i] = world.m[i];
                m_bits[i] = bits;
            }
        }
        return m_command;
    }

private:
    Json::Value m_command;
    int32_t m_layerId = 0;
    int32_t m_objectId = 0;
    Json::Value* m_layer = nullptr;
    Json::Value* m_object = nullptr;
    Json::Value* m_elements[16] = {};
    // The bits of the numbers the elements hold: 0.0 is all zero bits.
    uint64_t m_bits[16] = {};
};

Json::Value statesCommand(const SceneGraphNode& node)
{
    Json::Value query(Json::objectValue);
    for (const auto& state : node.states)
        query[state.first] = state.second;
    return onLayer(node, std::move(query));
}

} // namespace

Compositing::IBaseLayer* SceneGraphLayer::create(int32_t id) { return new SceneGraphLayer(id); }

SceneGraphLayer::SceneGraphLayer(int32_t id) : IBaseLayer(id), m_root(new SceneGraphNode)
{
    m_nodes[kRootId] = m_root;
    registerCommands();
}

SceneGraphLayer::~SceneGraphLayer() = default;

void SceneGraphLayer::registerCommands()
{
    m_commands.clear();
    addCommand("configure", &SceneGraphLayer::configure);
    addCommand("addState", &SceneGraphLayer::addState);
    addCommand("setState", &SceneGraphLayer::setState);
    addCommand("getMatrix", &SceneGraphLayer::getMatrix);
    addCommand("setMatrix", &SceneGraphLayer::setMatrix);
    addCommand("setLocalMatrix", &SceneGraphLayer::setLocalMatrix);
    addCommand("addObject", &SceneGraphLayer::addObject);
    addCommand("removeObject", &SceneGraphLayer::removeObject);
}

void SceneGraphLayer::redraw()
{
    // The changes go out in the next update, which a host that draws on request runs only then.
    if (m_composite)
        m_composite->requestRedraw();
}

SceneGraphNode* SceneGraphLayer::findNode(int32_t sceneId) const
{
    const auto found = m_nodes.find(sceneId);
    return found != m_nodes.end() ? found->second.get() : nullptr;
}

Platform::Matrix4 SceneGraphLayer::worldMatrix(const SceneGraphNode& node)
{
    Platform::Matrix4 world = node.localMatrix;
    for (const SceneGraphNode* above = node.parent; above; above = above->parent)
        Platform::Matrix4::multiply(world, above->localMatrix, world);
    return world;
}

void SceneGraphLayer::markAncestors(SceneGraphNode& node, uint32_t bits)
{
    for (SceneGraphNode* above = node.parent; above; above = above->parent)
        above->flags |= bits;
}

bool SceneGraphLayer::configure(const Json::Value&, Json::Value&, Json::Value&) { return true; }

bool SceneGraphLayer::addState(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("addState"));
    std::string key, text;
    if (!reader.mandatory("key", key) || !reader.mandatory("value", text))
        return false;
    // Parsed once here: a value that is no JSON would otherwise fail unseen at every update.
    Json::Value value;
    if (!parseStateValue(text, value)) {
        Foundation::logWarning("<SceneGraphLayer> Value of state \"%s\" is not valid JSON", key.c_str());
        return false;
    }
    for (auto& entry : m_nodes)
        setNodeState(*entry.second, key, value);
    redraw();
    return true;
}

bool SceneGraphLayer::setState(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setState"));
    int32_t sceneId = 0;
    std::string key;
    if (!reader.mandatory("sceneid", sceneId) || !reader.mandatory("key", key))
        return false;
    const Json::Value& value = params["value"];
    bool propagate = true;
    reader.optional("propagate", propagate, true);
    SceneGraphNode* node = findNode(sceneId);
    if (!node) {
        Foundation::logWarning("<SceneGraphLayer> sceneId %d not found", sceneId);
        return false;
    }
    if (propagate)
        forSubtree(*node, [&](SceneGraphNode& each) { setNodeState(each, key, value); });
    else
        setNodeState(*node, key, value);
    markAncestors(*node, SceneGraphNode::StatesChangedBelow);
    redraw();
    return true;
}

bool SceneGraphLayer::getMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getMatrix"));
    int32_t sceneId = 0;
    if (!reader.mandatory("sceneid", sceneId))
        return false;
    if (sceneId == kRootId) {
        Foundation::logWarning("<SceneGraphLayer> Can't get root matrix!");
        return false;
    }
    const SceneGraphNode* node = findNode(sceneId);
    if (!node) {
        Foundation::logWarning("<SceneGraphLayer> Node %d not found.", sceneId);
        return false;
    }
    const Platform::Matrix4 world = worldMatrix(*node);
    Json::Value matrix(Json::arrayValue);
    for (double element : world.m)
        matrix.append(element);
    Compositing::answerMembers(answer)["matrix"] = matrix;
    return true;
}

SceneGraphNode* SceneGraphLayer::matrixTarget(Compositing::ParameterReader& reader, int32_t& sceneId)
{
    if (!reader.mandatory("sceneid", sceneId))
        return nullptr;
    if (sceneId == kRootId) {
        Foundation::logWarning("<SceneGraphLayer> Can't set root matrix!");
        return nullptr;
    }
    SceneGraphNode* node = findNode(sceneId);
    if (!node)
        Foundation::logWarning("<SceneGraphLayer> Node %d not found.", sceneId);
    return node;
}

bool SceneGraphLayer::setMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setMatrix"));
    int32_t sceneId = 0;
    SceneGraphNode* node = matrixTarget(reader, sceneId);
    if (!node)
        return false;
    Platform::Matrix4 world = Platform::Matrix4::identity();
    Compositing::readMatrixElements(member(params, "matrix"), world.m);
    // The local matrix that puts the node there under its parent.
    Platform::Matrix4 inverse;
    const double determinant = Platform::Matrix4::invert(inverse, worldMatrix(*node->parent));
    if (determinant == 0.0 || !std::isfinite(determinant)) {
        Foundation::logWarning("<SceneGraphLayer> Parent matrix of node %d can't be inverted!", sceneId);
        return false;
    }
    Platform::Matrix4::multiply(node->localMatrix, inverse, world);
    markMoved(*node);
    return true;
}

bool SceneGraphLayer::setLocalMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setLocalMatrix"));
    int32_t sceneId = 0;
    SceneGraphNode* node = matrixTarget(reader, sceneId);
    if (!node)
        return false;
    Platform::Matrix4 local = Platform::Matrix4::identity();
    Compositing::readMatrixElements(member(params, "matrix"), local.m);
    node->localMatrix = local;
    markMoved(*node);
    return true;
}

void SceneGraphLayer::markMoved(SceneGraphNode& node)
{
    // Every world matrix below the node moved with it.
    forSubtree(node, [](SceneGraphNode& each) { each.flags |= SceneGraphNode::MatrixDirty; });
    markAncestors(node, SceneGraphNode::MatrixChangedBelow);
    redraw();
}

bool SceneGraphLayer::addObject(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("addObject"));
    int32_t sceneId = 0;
    if (!reader.mandatory("sceneid", sceneId))
        return false;
    if (sceneId == kRootId) {
        Foundation::logWarning("<SceneGraphLayer> Root node already added!");
        return false;
    }
    int32_t parentId = kRootId, layerId = 0, objectId = 0;
    reader.optional("parentid", parentId, kRootId);
    if (!reader.mandatory("layer", layerId) || !reader.mandatory("object", objectId))
        return false;
    SceneGraphNode* parent = findNode(parentId);
    if (!parent) {
        Foundation::logWarning("<SceneGraphLayer> No parent with id %d", parentId);
        return false;
    }
    // The node replaced under this id would be released with its entry.
    if (parentId == sceneId) {
        Foundation::logWarning("<SceneGraphLayer> Node %d can't be its own parent", sceneId);
        return false;
    }
    if (SceneGraphNode* replaced = findNode(sceneId))
        detachNode(*replaced);
    Foundation::SharedPtr<SceneGraphNode> node(new SceneGraphNode);
    node->layerId = layerId;
    node->objectId = objectId;
    node->states = parent->states;
    node->parent = parent;
    parent->children.push_back(node.get());
    m_nodes[sceneId] = node;
    return true;
}

bool SceneGraphLayer::removeObject(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("removeObject"));
    int32_t sceneId = 0;
    if (!reader.mandatory("sceneid", sceneId))
        return false;
    if (sceneId == kRootId) {
        Foundation::logWarning("<SceneGraphLayer> Can't remove Root");
        return false;
    }
    SceneGraphNode* node = findNode(sceneId);
    if (!node) {
        Foundation::logWarning("<SceneGraphLayer> Node %d not found", sceneId);
        return false;
    }
    detachNode(*node);
    m_nodes.erase(sceneId);
    return true;
}

void SceneGraphLayer::detachNode(SceneGraphNode& node)
{
    SceneGraphNode* parent = node.parent;
    std::vector<SceneGraphNode*>& siblings = parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), &node);
    if (at != siblings.end()) {
        *at = siblings.back();
        siblings.pop_back();
    }
    // The children keep their world matrices, so nothing is to be sent for them.
    for (SceneGraphNode* child : node.children) {
        Platform::Matrix4::multiply(child->localMatrix, node.localMatrix, child->localMatrix);
        child->parent = parent;
        siblings.push_back(child);
    }
    node.children.clear();
    node.parent = nullptr;
}

void SceneGraphLayer::update(Compositing::LayerFrameContext&)
{
    if (m_root->flags == 0)
        return;
    // Collected first and run after the walk: a command may act on this very layer and remove
    // the nodes the walk would visit next.
    std::vector<Change> changes;
    collectChanges(changes);
    Compositing::Composite* composite = m_composite;
    if (!composite)
        return;
    MatrixCommand matrix;
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getAttachedLayers();
    for (const Change& change : changes) {
        // A node whose layer id names no layer of the composite only groups its children (a
        // parent that stands for no object): there is nobody to tell.
        const bool hasLayer = std::any_of(layers.begin(), layers.end(), [&change](const Compositing::IBaseLayer* layer) {
            return layer && layer->getId() == change.layerId;
        });
        if (!hasLayer)
            continue;
        Json::Value results(Json::arrayValue);
        composite->execute(change.states.isNull() ? matrix.fill(change.layerId, change.objectId, change.world)
                                                  : change.states,
                           results);
    }
}

void SceneGraphLayer::collectChanges(std::vector<Change>& out)
{
    // Depth first, a node's commands before its children's, descending only where bits are set.
    struct Pending {
        SceneGraphNode* node;
        Platform::Matrix4 parentWorld;
    };
    std::vector<Pending> pending{{m_root.get(), Platform::Matrix4::identity()}};
    while (!pending.empty()) {
        Pending current = std::move(pending.back());
        pending.pop_back();
        SceneGraphNode& node = *current.node;
        Platform::Matrix4 world;
        Platform::Matrix4::multiply(world, current.parentWorld, node.localMatrix);
        if (node.flags & SceneGraphNode::MatrixDirty)
            out.push_back(Change{node.layerId, node.objectId, world, Json::Value()});
        if (node.flags & SceneGraphNode::StatesDirty)
            out.push_back(Change{node.layerId, node.objectId, Platform::Matrix4(), statesCommand(node)});
        node.flags = 0;
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            if ((*child)->flags != 0)
                pending.push_back(Pending{*child, world});
    }
}

} // namespace Scene
