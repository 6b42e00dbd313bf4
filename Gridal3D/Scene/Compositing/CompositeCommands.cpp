// The composite's commands that manage its layers and its own state: forwarding queries,
// creating, destroying, showing, pausing and ordering layers, and the query variables.
#include "Animation/AnimationList.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"

#include <algorithm>
#include <cstdint>
#include <json/json.h>
#include <set>

namespace Compositing {

namespace {

// Carries out the commands that callers send to a composite by name, binding the names to member
// functions and applying them to the layers it owns. A handler typically reads its arguments
// through a ParameterReader, which is also handed the answer and the prototype text, and returns
// whether the command succeeded. A new layer enters m_attachments first and m_layers only once it
// has attached; query forwarding, visibility, pause and resume walk m_layers. Creating,
// destroying, forwarding and changing priority walk copies of these lists, because a layer called
// on the way may change them. Drawing order is not changed here, only flagged through m_resort.
std::string prototypeOf(const char* command)
{
    return std::string("bool Compositing::Composite::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// An integral JSON number within 32-bit range.
bool integralId(const Json::Value& value, int32_t& id)
{
    // isInt() goes by value as well as type: 3 and 3.0 pass, while 3.5, "3" and 3000000000 do not.
    // On refusal id keeps its former value, so callers must test the result before using it.
    if (!value.isInt())
        return false;
    id = value.asInt();
    return true;
}

} // namespace

void Composite::registerLayerCommands()
{
    using C = Composite;
    addCommand("executeOnLayer", this, &C::executeOnLayer);
    addCommand("setLayerVisible", this, &C::setLayerVisible);
    addCommand("pause", this, &C::pause);
    addCommand("resume", this, &C::resume);
    addCommand("createLayer", this, &C::createLayer);
    addCommand("setClearColor", this, &C::setClearColor);
    addCommand("setVisible", this, &C::setVisibleCommand);
    addCommand("setAllowMultipleSelection", this, &C::setAllowMultipleSelectionCommand);
    addCommand("destroyAllLayer", this, &C::destroyAllLayer);
    addCommand("destroyLayer", this, &C::destroyLayer);
    addCommand("configure", this, &C::configure);
    addCommand("getRegisteredLayers", this, &C::getRegisteredLayers);
    addCommand("haveLayer", this, &C::haveLayer);
    addCommand("setLayerPriority", this, &C::setLayerPriority);
    addCommand("setEnv", this, &C::setEnv);
    addCommand("setLayerUpdateRate", this, &C::setLayerUpdateRate);
    // Any status object held before is replaced, so calling this a second time would drop the
    // state gathered in it.
    m_animationStatus.reset(new Animation::AnimationStatus());
}

// Forwards a query to the layers that match "id" and visibility, and returns true if at least one
// of them succeeds. Their output goes into the one shared answer.
bool Composite::executeOnLayer(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // A hidden composite refuses without leaving a record in the answer, even when
    // "execute-on-hidden" is set: that option concerns hidden layers, not the composite itself.
    if (!m_visible)
        return false;
    if (!params.isObject() || !params.isMember("query") || params["query"].isNull()) {
        Foundation::logWarning("executeOnLayer: missing query argument");
        return false;
    }
    ParameterReader reader(params, answer, prototypeOf("executeOnLayer"));
    bool stopAtFirstSuccess = false;
    bool executeOnHidden = false;
    // -1 stands for "any layer", so without an "id" the query is broadcast.
    int32_t id = -1;
    reader.optional("stop-at-first-success", stopAtFirstSuccess, false);
    reader.optional("execute-on-hidden", executeOnHidden, false);
    reader.optional("id", id, -1);
    const Json::Value& query = params["query"];

    bool result = false;
    // Layers refuse commands they do not have in silence, as the broadcast form relies on; a
    // command that no layer asked has is told here.
    CommandTable::FoundNames found;
    bool asked = false;
    // Copy: a forwarded query may create or destroy layers.
    const std::vector<IBaseLayer*> layers = m_layers;
    // The copy may hold pointers to layers that an earlier query in this loop has deleted. The
    // membership test compares addresses only and must come before the first use of the layer.
    // Layers created during the loop are not in the copy and are not asked.
    for (IBaseLayer* layer : layers) {
        if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end())
            continue;
        if (id != -1 && layer->getId() != id)
            continue;
        if (!executeOnHidden && !layer->isVisible())
            continue;
        asked = true;
        // A later failure does not take back an earlier success: if layer 1 succeeds and layer 2
        // fails, the command still returns true.
        if (layer->execute(query, answer)) {
            result = true;
            if (stopAtFirstSuccess)
                break;
        }
    }
    if (!asked) {
        // Nothing took the query: say whether the id, the layers' visibility or an empty
        // composite is why.
        bool idKnown = false;
        // With id -1 one layer is enough to make the id count as known, which leaves visibility as
        // the cause. With id 7 and layers 1 and 2 it stays false, and the message names the id 7.
        for (const IBaseLayer* layer : m_layers)
            idKnown = idKnown || id == -1 || layer->getId() == id;
        std::string message;
        if (m_layers.empty())
            message = "executeOnLayer refused: the composite has no layers.";
        else if (!idKnown)
            message = "executeOnLayer refused: no layer has the id " + std::to_string(id) + ".";
        else
            message = (id == -1 ? std::string("executeOnLayer refused: every layer is hidden")
                                : "executeOnLayer refused: the layer " + std::to_string(id) + " is hidden") +
                      " (\"execute-on-hidden\" is false).";
        Foundation::logLine(Foundation::LogLevel::Error, message);
        appendRecord(answer, "error", message);
    }
    // Unknown commands are named only when no asked layer succeeded. After a partial success the
    // broadcast stays quiet about names that some layers lack.
    if (!result && asked) {
        // A name present in found belongs to a command that some layer has but that failed, so it
        // is skipped here and not misreported as unknown.
        for (const std::string& name : CommandTable::commandNames(query)) {
            if (found.contains(name))
                continue;
            const std::string message =
                id == -1 ? "executeOnLayer refused: no layer has the command \"" + name + "\"."
                         : "executeOnLayer refused: the layer " + std::to_string(id) + " has no command \"" + name +
                               "\".";
            Foundation::logLine(Foundation::LogLevel::Error, message);
            appendRecord(answer, "error", message);
        }
    }
    return result;
}

// Shows or hides the layers given by "id", a number or an array of numbers, and with
// "invert-other" gives the remaining layers the opposite state. For id 2, visible true and
// invert-other true, layer 2 is shown and the others are hidden.
bool Composite::setLayerVisible(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setLayerVisible"));
    bool visible = true;
    bool invertOther = false;
    reader.optional("visible", visible, true);
    reader.optional("invert-other", invertOther, false);

    std::set<int32_t> ids;
    // Looking up a member by name is valid only on an object or null, so other kinds of params
    // skip the lookup and leave the set empty.
    if (params.isObject()) {
        const Json::Value& id = params["id"];
        int32_t value = 0;
        if (integralId(id, value)) {
            ids.insert(value);
        } else if (id.isArray()) {
            // Elements that are not 32-bit integers are passed over, and duplicates collapse in
            // the set, so a layer is switched once however often its id is listed.
            for (const Json::Value& element : id)
                if (integralId(element, value))
                    ids.insert(value);
        }
    }
    // No id at all, or -1 anywhere in the list, selects the whole composite. "invert-other" then
    // has no effect, since no layer is left over.
    const bool all = ids.empty() || ids.count(-1) != 0;
    for (IBaseLayer* layer : m_layers) {
        if (all || ids.count(layer->getId())) {
            // The layer is told of the coming state before setVisible applies it. Keep this order,
            // as a handler may compare the new value with the current one.
            layer->onVisibilityChange(visible);
            layer->setVisible(visible);
        } else if (invertOther) {
            layer->onVisibilityChange(!visible);
            layer->setVisible(!visible);
        }
    }
    // A second pass, so that a layer reacting to the others sees their final visibility and not a
    // half-changed set.
    for (IBaseLayer* layer : m_layers)
        layer->onLayersVisibilityChanged();
    requestRedraw();
    return true;
}

// Collects the saved state of the layers in m_layers order. The position in the array is the only
// link between a state and its layer, and resume() relies on it.
bool Composite::pause(const Json::Value&, Json::Value& answer, Json::Value&)
{
    answer = Json::Value(Json::arrayValue);
    for (IBaseLayer* layer : m_layers) {
        Json::Value saved;
        layer->pause(saved);
        // A layer with nothing to save still takes up its slot with a placeholder object; leaving
        // it out would shift the states of the layers after it.
        if (saved.isNull()) {
            saved = Json::Value(Json::objectValue);
            saved["place-holder"] = 0;
        }
        answer.append(saved);
    }
    // With no layers the answer goes back to null instead of an empty array.
    if (answer.empty())
        answer = Json::Value();
    return true;
}

// Hands the states from pause() back by position, without checking ids. Destroying or reordering
// layers between the two calls would give a state to the wrong layer.
bool Composite::resume(const Json::Value& params, Json::Value&, Json::Value&)
{
    // One element per layer; layers beyond the given elements get null, which they ignore.
    const Json::ArrayIndex count = params.isArray() ? params.size() : 0;
    Json::ArrayIndex index = 0;
    for (IBaseLayer* layer : m_layers) {
        layer->resume(index < count ? params[index] : Json::Value());
        ++index;
    }
    return true;
}

// Creates a layer, attaches it, and optionally runs first commands on it from "execute". The
// composite owns the layer from then on, until destroyLayer() or destroyAllLayers() removes it.
bool Composite::createLayer(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string prototype = prototypeOf("createLayer");
    ParameterReader reader(params, answer, prototype);
    std::string type;
    if (!reader.mandatory("type", type))
        return false;
    int32_t priority = 0;
    int32_t id = 0;
    std::string name;
    bool visible = true;
    reader.optional("priority", priority, 0);
    reader.optional("id", id, 0);
    // The type doubles as the name when none is given, which is why "type" has to be read first.
    reader.optional("name", name, type);
    reader.optional("visible", visible, true);

    // Commands reach a layer by its id: a second layer under a given id could never be told apart.
    if (params.isObject() && params.isMember("id")) {
        for (const IBaseLayer* existing : m_attachments) {
            if (existing && existing->getId() == id) {
                reader.error(Foundation::formatString("createLayer refused: a layer with id %d already exists.", id));
                return false;
            }
        }
    }
    IBaseLayer* layer = LayerManager::getInstance().createLayer(type, id);
    if (!layer) {
        reader.error(Foundation::formatString("createLayer refused: creation of layer of type %s failed.", type.c_str()));
        return false;
    }
    // The layer is in m_attachments with its composite, priority, name and type set before
    // onAttached() runs, so it can use them there. It is not yet in m_layers, so forwarded queries
    // do not reach it.
    m_attachments.push_back(layer);
    layer->setComposite(this);
    layer->setPriority(priority);
    layer->setName(name);
    layer->setTypeName(type);
    if (!layer->onAttached()) {
        // Undoes the attachment completely. The other layers have not heard of this one yet, so no
        // removal notice is due, and the list entry must go before the delete or it would dangle.
        m_attachments.erase(std::find(m_attachments.begin(), m_attachments.end(), layer));
        layer->releaseResources();
        delete layer;
        reader.error(Foundation::formatString("createLayer refused: the layer of type %s could not be attached.", type.c_str()));
        return false;
    }
    // Must come before "execute" is run below, which needs the layer's commands to be in place.
    layer->registerCommands();
    layer->setViewport(m_viewportX, m_viewportY, m_viewportWidth, m_viewportHeight);
    layer->setVisible(visible);
    if (m_projection)
        layer->setProjection(m_projection);
    // Appended at the end whatever its priority; m_resort asks for the list to be put in order
    // afterwards.
    m_layers.push_back(layer);
    m_resort = true;

    bool result = true;
    // An absent "execute" reads as null and is skipped. The commands run before the other layers
    // are told of the new one.
    const Json::Value& execute = params["execute"];
    if (!execute.isNull()) {
        Json::Value nested(Json::arrayValue);
        result = layer->execute(execute, nested);
        // The nested output is added as a single element, so "executeOut" is an array holding one
        // array of results. It appears only if the commands produced output.
        if (!nested.empty())
            answerMembers(answer)["executeOut"].append(nested);
        // The layer stays: only its first commands failed, as "executeOut" tells in detail.
        if (!result)
            reader.error(Foundation::formatString(
                "createLayer: the layer %d of type %s was created, but its \"execute\" failed.", id, type.c_str()));
    }
    // Copy: a listener may change the list.
    const std::vector<IBaseLayer*> attached = m_attachments;
    // The new layer is in the copied list too, so it also receives the notice about itself.
    for (IBaseLayer* other : attached)
        other->onLayerAdded(layer);
    m_heightSampling.addService(layer);
    requestRedraw();
    // False here can mean that the layer exists but its first commands failed; a caller that
    // simply retries with the same explicit id is refused as a duplicate.
    return result;
}

bool Composite::setClearColor(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Foundation::logWarning("setClearColor is deprecated ( but still working ), please use \"configure\" instead.");
    ParameterReader reader(params, answer, prototypeOf("setClearColor"));
    // The readers are given the fields themselves and no default, so there is no fallback value
    // here that would reset a channel the caller leaves out.
    reader.inPlace("r", m_clearColour[0]);
    reader.inPlace("g", m_clearColour[1]);
    reader.inPlace("b", m_clearColour[2]);
    reader.inPlace("a", m_clearColour[3]);
    reader.inPlace("clear", m_clear);
    return true;
}

bool Composite::setVisibleCommand(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setVisible"));
    // Read into a local first, so m_visible is touched only when the argument was accepted.
    bool visible = m_visible;
    if (!reader.mandatory("visible", visible))
        return false;
    // While this is false executeOnLayer() refuses queries, but the composite's own handlers, this
    // one included, do not test it, so the composite can be shown again.
    m_visible = visible;
    return true;
}

bool Composite::setAllowMultipleSelectionCommand(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Foundation::logWarning(
        "setAllowMultipleSelection is deprecated ( but still working ), please use \"configure\" instead.");
    ParameterReader reader(params, answer, prototypeOf("setAllowMultipleSelection"));
    bool enabled = m_allowMultipleSelection;
    if (!reader.mandatory("enabled", enabled))
        return false;
    // Read by performSelection(), where it decides whether groups report their members or the tap
    // yields one object.
    m_allowMultipleSelection = enabled;
    return true;
}

bool Composite::destroyAllLayer(const Json::Value&, Json::Value&, Json::Value&)
{
    destroyAllLayers();
    return true;
}

// Removes one layer in a fixed order: notices while it is still alive, then the lists, then its
// resources and the object itself.
bool Composite::destroyLayer(const Json::Value& params, Json::Value&, Json::Value&)
{
    IBaseLayer* layer = findLayer(params, "id");
    if (!layer)
        return false;
    const std::vector<IBaseLayer*> attached = m_attachments;
    // The layer is still attached, so it receives its own removal notice as well. Listeners may
    // still use the pointer during the call but must not keep it.
    for (IBaseLayer* other : attached)
        other->onLayerRemoved(layer);
    // The height sampling holds this pointer from createLayer() and has to let go of it before the
    // delete.
    m_heightSampling.removeService(layer);
    layer->beforeDestroy();
    // Both lists must drop the pointer before the object dies. The remove and erase pair also
    // copes with a layer that is no longer in the list.
    m_attachments.erase(std::remove(m_attachments.begin(), m_attachments.end(), layer), m_attachments.end());
    m_layers.erase(std::remove(m_layers.begin(), m_layers.end(), layer), m_layers.end());
    layer->releaseResources();
    delete layer;
    requestRedraw();
    return true;
}

// Sets the same clear colour and flag fields as setClearColor(), under prefixed colour names,
// together with the selection mode and "always-clear".
bool Composite::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("allow-multiple-selection", m_allowMultipleSelection);
    reader.inPlace("clear-r", m_clearColour[0]);
    reader.inPlace("clear-g", m_clearColour[1]);
    reader.inPlace("clear-b", m_clearColour[2]);
    reader.inPlace("clear-a", m_clearColour[3]);
    reader.inPlace("clear", m_clear);
    reader.inPlace("always-clear", m_alwaysClear);
    return true;
}

bool Composite::getRegisteredLayers(const Json::Value&, Json::Value& answer, Json::Value&)
{
    for (IBaseLayer* layer : m_layers) {
        Json::Value entry(Json::objectValue);
        entry["id"] = layer->getId();
        entry["visible"] = layer->isVisible();
        entry["type"] = layer->getTypeName();
        entry["name"] = layer->getName();
        // The "layers" member comes into being with the first entry, so a composite without layers
        // answers without that member.
        answerMembers(answer)["layers"].append(entry);
    }
    return true;
}

bool Composite::haveLayer(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("haveLayer"));
    int32_t id = -1;
    std::string type;
    reader.optional("id", id, -1);
    reader.optional("type", type, std::string());
    // Without conditions the question becomes whether there is any layer at all.
    if (id == -1 && type.empty())
        return !m_layers.empty();
    for (IBaseLayer* layer : m_layers) {
        // Both conditions must hold for the same layer: with layer 1 of type A and layer 2 of type
        // B, asking for id 1 and type B gives false.
        if ((id == -1 || layer->getId() == id) && (type.empty() || layer->getTypeName() == type))
            return true;
    }
    return false;
}

bool Composite::setLayerPriority(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setLayerPriority"));
    int32_t id = 0;
    int32_t priority = 0;
    if (!reader.mandatory("id", id) || !reader.mandatory("priority", priority))
        return false;
    const std::vector<IBaseLayer*> attached = m_attachments;
    // The loop goes on after a match because layers created without an id share 0. Listeners are
    // told after the new priority is set, and the changed layer is among them.
    for (IBaseLayer* layer : attached) {
        if (layer->getId() != id)
            continue;
        layer->setPriority(priority);
        for (IBaseLayer* other : attached)
            other->onLayerPriorityChanged(layer);
    }
    // Set after the notices. The command returns true whether or not a layer had the id.
    m_resort = true;
    return true;
}

bool Composite::setEnv(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string prototype = prototypeOf("setEnv");
    // No parameters means nothing to set, which counts as success; any other non-object is an
    // error.
    if (params.isNull())
        return true;
    ParameterReader reader(params, answer, prototype);
    if (!params.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Warning, prototype, ParameterReader::kNotAnObject);
        appendRecord(answer, "error", ParameterReader::kNotAnObject);
        return false;
    }
    // Variables are set one at a time and are not rolled back. For {"A":"1","B":2}, A is set
    // before B is refused for not being a string.
    for (const std::string& name : params.getMemberNames()) {
        const Json::Value& value = params[name];
        if (!value.isString()) {
            reader.error(ParameterReader::mandatoryMessage(name, "isString"));
            return false;
        }
        Orvex::engineServices().setVariable(name, value.asString());
    }
    return true;
}

bool Composite::setLayerUpdateRate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setLayerUpdateRate"));
    int32_t id = 0;
    float rate = 0.0f;
    if (!reader.mandatory("id", id) || !reader.mandatory("update-rate", rate))
        return false;
    // Truncated to whole milliseconds within the timer's range, so the conversion cannot
    // overflow and neither can the timer's sums.
    int64_t interval = 0;
    // 16.7 becomes 16 and 0.5 becomes 0. Negative rates and NaN fail both comparisons and keep the
    // 0 set above, so the cast below sees only positive values under the limit.
    if (rate >= static_cast<float>(IBaseLayer::kMaxUpdateIntervalMs))
        interval = IBaseLayer::kMaxUpdateIntervalMs;
    else if (rate > 0.0f)
        interval = static_cast<int64_t>(rate);
    for (IBaseLayer* layer : m_attachments) {
        if (layer->getId() == id)
            layer->setUpdateRate(interval);
    }
    return true;
}

} // namespace Compositing
