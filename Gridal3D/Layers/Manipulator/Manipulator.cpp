// The manipulator: modes from "type", and the grab, drag and release cycle of a touch.
#include "Manipulator/Manipulator.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/InputEvent.h"

#include <json/json.h>

#include <limits>

namespace Manipulator {

namespace {
const char* const kSetModesPrototype = "virtual bool Manipulator::Manipulator::setModesFromJSON(const Json::Value &)";
} // namespace

// The model starts out changed, so the first layer update that reaches it generates the meshes and
// reports it to the host.
Manipulator::Manipulator(int32_t compositeId, int32_t layerId) : compositeId(compositeId), layerId(layerId)
{
    model.changed = true;
}

// The modes were created with a pointer to the model, so they are destroyed while it still exists.
Manipulator::~Manipulator()
{
    modes.clear();
}

bool Manipulator::configure(const Json::Value& params)
{
    model.configure(params);
    return true;
}

// Leaves the current modes alone when it returns false. An absent "type" does so silently, since
// callers may pass parameters that only change other things; a "type" that is neither a string nor
// an array is logged. An empty array is valid and removes every mode.
bool Manipulator::setModesFromJSON(const Json::Value& params)
{
    if (!params.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Error, kSetModesPrototype, Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    // The lookup takes the key as a begin and end pointer, so 4 is the length of "type" and must
    // follow the key if it changes.
    const Json::Value* type = params.find("type", "type" + 4);
    if (!type)
        return false;
    std::vector<int32_t> ids;
    if (type->isString()) {
        ids.push_back(modeIdFromName(type->asCString()));
    } else if (type->isArray()) {
        // An entry that is no string becomes kNoMode, which creates nothing, so one bad entry does
        // not reject the others.
        for (const Json::Value& name : *type)
            ids.push_back(name.isString() ? modeIdFromName(name.asCString()) : kNoMode);
    } else {
        Foundation::logLine(Foundation::LogLevel::Error, kSetModesPrototype,
                            Compositing::ParameterReader::mandatoryMessage("type", "isString"));
        return false;
    }
    setModes(ids);
    return true;
}

// Raises the changed flag even for an empty list, so the next layer update generates meshes for
// the new modes and tells the host.
void Manipulator::setModes(const std::vector<int32_t>& ids)
{
    modes.clear();
    for (int32_t id : ids) {
        if (Mode* mode = createMode(id, &model))
            modes.emplace_back(mode);
    }
    model.changed = true;
}

std::vector<int32_t> Manipulator::getModeTypes() const
{
    std::vector<int32_t> types;
    for (const std::unique_ptr<Mode>& mode : modes)
        types.push_back(mode->getType());
    return types;
}

bool Manipulator::handleInput(const Orvex::InputEvent& event, Compositing::Composite& composite)
{
    switch (event.type) {
    case Orvex::TouchBegin: {
        if (modes.empty())
            return false;
        double best = std::numeric_limits<double>::max();
        int32_t id = kNoMode;
        int32_t axis = kNoAxis;
        for (const std::unique_ptr<Mode>& mode : modes) {
            double distance = 0.0;
            int32_t hitAxis = kNoAxis;
            // Hits at distance zero or less are ignored, and on a tie the earlier mode wins
            // because the comparison is strict. With hits at 5, 3 and 3, the second mode is
            // grabbed.
            if (mode->hitTest(event, composite, distance, hitAxis) && distance > 0.0 && distance < best) {
                best = distance;
                id = mode->getType();
                axis = hitAxis;
            }
        }
        if (id == kNoMode)
            return false;
        model.selectedAxis = axis;
        model.highlight(id, axis);
        model.selectionChanged = true;
        model.activeMode = id;
        // Never consumed: the camera layers below see the touch too.
        return false;
    }
    case Orvex::Pan: {
        // The selected axis is what marks a grab: activeMode keeps its value after the release, so
        // it cannot serve as the test.
        if (model.selectedAxis == kNoAxis)
            return false;
        bool answer = false;
        for (const std::unique_ptr<Mode>& mode : modes) {
            if (mode->getType() == model.activeMode)
                answer = mode->drag(event, composite);
        }
        if (!answer)
            return false;
        // Set only when the mode accepted the drag, so a refused pan causes no report and stays
        // available to others.
        model.changed = true;
        return true;
    }
    case Orvex::TouchEnd:
        if (model.selectedAxis == kNoAxis)
            return false;
        if (model.selectedAxis >= 0 && model.selectedAxis <= 2)
            model.unhighlight(model.activeMode, model.selectedAxis);
        model.selectedAxis = kNoAxis;
        model.selectionChanged = true;
        return true;
    default:
        return false;
    }
}

void Manipulator::generateMeshes()
{
    for (const std::unique_ptr<Mode>& mode : modes)
        mode->generateMeshOnce(compositeId);
}

void Manipulator::collectRenderables(Render::RenderList& list)
{
    for (const std::unique_ptr<Mode>& mode : modes)
        mode->collectRenderables(list, layerId);
}

// Leaves the manipulator itself alive but without modes or mesh parts; the layer calls this just
// before it drops the object.
void Manipulator::releaseResources()
{
    modes.clear();
    for (GizmoItem& item : model.items)
        item.mesh.parts.clear();
}

} // namespace Manipulator
