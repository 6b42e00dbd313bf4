// The manipulator layer: its commands, the position and orientation readers, the per-frame
// step and the two callbacks.
#include "Manipulator/ManipulatorLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Geometry.h"
#include "Foundation/Log.h"
#include "Orvex/InputEvent.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>

namespace Manipulator {

namespace {

const char* const kPositionPrototype =
    "bool Manipulator::ManipulatorLayer::getPositionFromJson(const Json::Value &, Platform::Vector3 &)";
const char* const kOrientationPrototype =
    "bool Manipulator::ManipulatorLayer::getOrientationFromJson(const Json::Value &, Platform::Matrix4 &)";
const char* const kAddPrototype =
    "bool Manipulator::ManipulatorLayer::addManipulator(const Json::Value &, Json::Value &, Json::Value &)";
const char* const kSetPositionPrototype =
    "bool Manipulator::ManipulatorLayer::setManipulatorPosition(const Json::Value &, Json::Value &, Json::Value &)";
const char* const kSetOrientationPrototype =
    "bool Manipulator::ManipulatorLayer::setManipulatorOrientation(const Json::Value &, Json::Value &, Json::Value &)";
const char* const kDestroyPrototype =
    "bool Manipulator::ManipulatorLayer::destroyManipulator(const Json::Value &, Json::Value &, Json::Value &)";
const char* const kChangePrototype =
    "bool Manipulator::ManipulatorLayer::changeManipulator(const Json::Value &, Json::Value &, Json::Value &)";

// Commands give angles in degrees while the matrix code takes radians: 90 becomes about 1.5708.
constexpr double kRadiansPerDegree = M_PI / 180.0;

// Writes the entries in storage order, the same flat order in which getOrientationFromJson reads
// its 16 numbers.
Json::Value matrixValue(const Platform::Matrix4& m)
{
    Json::Value out(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        out.append(m[i]);
    return out;
}

Json::Value xyzValue(const Platform::Vector3& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

// A member that is present and not null.
const Json::Value* member(const Json::Value& params, const char* key)
{
    // A null member counts as absent, so a null "latitude" makes the position reader fall back to
    // "position".
    const Json::Value* found = params.find(key, key + std::char_traits<char>::length(key));
    return found && !found->isNull() ? found : nullptr;
}

// Prints four consecutive entries per line, so the second line holds entries 4 to 7. The format
// must consume exactly one double.
void printMatrix(const Platform::Matrix4& m, const char* format)
{
    for (int row = 0; row < 4; ++row) {
        for (int i = 0; i < 4; ++i)
            std::printf(format, m[row * 4 + i]);
        std::printf("\n");
    }
}

} // namespace

Compositing::IBaseLayer* ManipulatorLayer::create(int32_t id)
{
    return new ManipulatorLayer(id);
}

// The action names are fixed here once; the send methods replace only "options" in these two
// values before each callback.
ManipulatorLayer::ManipulatorLayer(int32_t id) : IBaseLayer(id)
{
    m_changedCallback["action"] = "manipulatorChanged";
    m_selectionCallback["action"] = "manipulatorSelectionChanged";
}

// Harmless if releaseResources has already run, because that call leaves the list empty.
ManipulatorLayer::~ManipulatorLayer()
{
    releaseResources();
}

bool ManipulatorLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                   Json::Value& results)
{
    return m_commands.call(name, params, answer, results);
}

void ManipulatorLayer::registerCommands()
{
    addCommand("configure", &ManipulatorLayer::configure);
    addCommand("setManipulatorPosition", &ManipulatorLayer::setManipulatorPosition);
    addCommand("setManipulatorOrientation", &ManipulatorLayer::setManipulatorOrientation);
    addCommand("addManipulator", &ManipulatorLayer::addManipulator);
    addCommand("destroyManipulator", &ManipulatorLayer::destroyManipulator);
    // Bound to a method with its own name because setVisible is the call that actually switches
    // the layer, which the command makes after checking its parameter.
    addCommand("setVisible", &ManipulatorLayer::setVisibleCommand);
    addCommand("showDebugInfo", &ManipulatorLayer::showDebugInfo);
    addCommand("changeManipulator", &ManipulatorLayer::changeManipulator);
}

// A linear search in creation order. Names are unique because addManipulator looks here before it
// creates an entry. The pointer is owned by the list and is dead once destroyManipulator or
// releaseResources has removed the entry.
Manipulator* ManipulatorLayer::find(const std::string& name) const
{
    for (const auto& entry : m_manipulators) {
        if (entry.first == name)
            return entry.second.get();
    }
    return nullptr;
}

std::string ManipulatorLayer::readName(const Json::Value& params, Json::Value& answer, const char* prototype) const
{
    std::string name;
    Compositing::ParameterReader reader(params, answer, prototype);
    reader.optional("name", name, std::string());
    return name;
}

// Accepts one manipulator description or an array of them. An empty array succeeds without doing
// anything.
bool ManipulatorLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    if (!params.isArray())
        return addManipulator(params, answer, results);
    bool ok = true;
    for (const Json::Value& element : params)
        ok = addManipulator(element, answer, results) && ok;
    return ok;
}

// Creates the named manipulator or, if the name is taken, updates the existing one in place. Only
// a parameter value that is no object or an unusable "name" makes it fail; modes, position and
// orientation are each optional, and whichever cannot be read keeps its current value.
bool ManipulatorLayer::addManipulator(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kAddPrototype);
    if (!params.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    Manipulator* manipulator = find(name);
    if (!manipulator) {
        // The id is fixed for the manipulator's lifetime, so one created while the layer has no
        // composite keeps 0.
        const int32_t compositeId = m_composite ? m_composite->getId() : 0;
        // Each manipulator lives in its own allocation because its modes point at the model inside
        // it; growing the list moves only the owning pointers, never the manipulator.
        m_manipulators.emplace_back(name, std::make_unique<Manipulator>(compositeId, getId()));
        manipulator = m_manipulators.back().second.get();
    }
    manipulator->configure(params);
    manipulator->setModesFromJSON(params);
    Platform::Vector3 position;
    if (getPositionFromJson(params, position))
        manipulator->getModel().setPosition(position);
    Platform::Matrix4 orientation;
    if (getOrientationFromJson(params, orientation))
        manipulator->getModel().orientation = orientation;
    return true;
}

// The position is read before the name is looked up, so unreadable coordinates fail even for an
// unknown name, while a readable position for an unknown name changes nothing and still answers
// true.
bool ManipulatorLayer::setManipulatorPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string name = readName(params, answer, kSetPositionPrototype);
    Platform::Vector3 position;
    if (!getPositionFromJson(params, position))
        return false;
    if (Manipulator* manipulator = find(name)) {
        manipulator->getModel().setPosition(position);
        // Makes the next update report the move, so the host also gets "manipulatorChanged" for
        // positions it set itself.
        manipulator->getModel().changed = true;
    }
    return true;
}

// Answers like setManipulatorPosition: false only for an unreadable orientation, true even if no
// manipulator has the name.
bool ManipulatorLayer::setManipulatorOrientation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string name = readName(params, answer, kSetOrientationPrototype);
    Platform::Matrix4 orientation;
    if (!getOrientationFromJson(params, orientation))
        return false;
    if (Manipulator* manipulator = find(name)) {
        manipulator->getModel().orientation = orientation;
        // The orientation is a plain field whose assignment triggers nothing, so the matrices are
        // refreshed explicitly here.
        manipulator->getModel().updateMatrices();
        manipulator->getModel().changed = true;
    }
    return true;
}

// Answers false for an unknown name, unlike the two setters above.
bool ManipulatorLayer::destroyManipulator(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kDestroyPrototype);
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    for (auto it = m_manipulators.begin(); it != m_manipulators.end(); ++it) {
        if (it->first == name) {
            it->second->releaseResources();
            m_manipulators.erase(it);
            // Returns at once because erasing invalidates the iterator that the loop would
            // advance.
            return true;
        }
    }
    return false;
}

// Switches the whole layer, not a single manipulator. Anything but a boolean "visible" is ignored,
// and the command still answers true.
bool ManipulatorLayer::setVisibleCommand(const Json::Value& params, Json::Value&, Json::Value&)
{
    if (params.isObject()) {
        const Json::Value* visible = member(params, "visible");
        if (visible && visible->isBool())
            setVisible(visible->asBool());
    }
    return true;
}

// Writes to standard output rather than to the answer. The printed labels differ from the field
// names: "Orientation" shows localFrame and "Inner Orientation" shows the orientation set by
// command.
bool ManipulatorLayer::showDebugInfo(const Json::Value&, Json::Value&, Json::Value&)
{
    for (const auto& entry : m_manipulators) {
        const ManipulatorModel& model = entry.second->getModel();
        std::printf("-----------------\n");
        std::printf("Manipulator: %s\n", entry.first.c_str());
        std::printf("Transform: \n");
        printMatrix(model.transform, "  %4.4f  ");
        std::printf("Orientation: \n");
        printMatrix(model.localFrame, "%4.4f | ");
        std::printf("Inner Orientation: \n");
        printMatrix(model.orientation, "%4.4f | ");
        std::printf("Scale: \n");
        std::printf("x: %5.3f | y: %5.3f | z: %5.3f\n", model.scale.x, model.scale.y, model.scale.z);
        std::printf("Position XYZ:\n");
        std::printf("%4.10f | %4.10f | %4.10f | \n", model.position.x, model.position.y, model.position.z);
        std::printf("Position LLH:\n");
        std::printf("%4.10f | %4.10f | %4.10f | \n", model.geoPosition.x, model.geoPosition.y, model.geoPosition.z);
    }
    // Standard output may be buffered, so the flush makes the dump appear when the command
    // returns.
    std::fflush(stdout);
    return true;
}

// Replaces only the modes; appearance, position and orientation stay. Success means that the
// manipulator exists: with a missing or malformed "type" it keeps its modes and the answer is
// still true.
bool ManipulatorLayer::changeManipulator(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string name = readName(params, answer, kChangePrototype);
    Manipulator* manipulator = find(name);
    if (!manipulator)
        return false;
    manipulator->setModesFromJSON(params);
    return true;
}

// Geographic keys win over "position" when both "latitude" and "longitude" are present, and a
// failure there does not fall back to "position". The output is written only on success, so
// callers can test the result and keep the old position.
bool ManipulatorLayer::getPositionFromJson(const Json::Value& params, Platform::Vector3& out) const
{
    // The reader needs somewhere to put its messages, but this method has no answer to pass on, so
    // they end in a local value.
    Json::Value scratch;
    Compositing::ParameterReader reader(params, scratch, kPositionPrototype);
    if (!params.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Error, kPositionPrototype, Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    if (member(params, "latitude") && member(params, "longitude")) {
        // Without a projection, longitude and latitude cannot be turned into a world point, so the
        // read fails instead of guessing.
        Orvex::IProjection* projection = m_composite ? m_composite->getProjection() : nullptr;
        if (!projection)
            return false;
        // The conversion takes longitude first, then latitude, then height; a missing height
        // counts as 0.
        double lonLat[3] = {0.0, 0.0, 0.0};
        if (!reader.mandatory("longitude", lonLat[0]) || !reader.mandatory("latitude", lonLat[1]))
            return false;
        reader.optional("height", lonLat[2], 0.0);
        double world[3];
        m_composite->convertFromLatLon(lonLat, world);
        out = {world[0], world[1], world[2]};
        return true;
    }
    const Json::Value* position = member(params, "position");
    if (!position)
        return false;
    double xyz[3] = {0.0, 0.0, 0.0};
    if (position->isArray()) {
        // Short arrays and entries that are not numbers leave zeros, and entries past the third
        // are ignored: [10, 20] gives (10, 20, 0), and [1, "a", 3, 4] gives (1, 0, 3).
        for (Json::ArrayIndex i = 0; i < 3 && i < position->size(); ++i) {
            if ((*position)[i].isNumeric())
                xyz[i] = (*position)[i].asDouble();
        }
    } else if (position->isObject()) {
        Compositing::ParameterReader inner(*position, scratch, kPositionPrototype);
        inner.optional("x", xyz[0], 0.0);
        inner.optional("y", xyz[1], 0.0);
        inner.optional("z", xyz[2], 0.0);
    }
    out = {xyz[0], xyz[1], xyz[2]};
    return true;
}

// One angle is enough to select the angle form, and the missing ones count as 0, so "yaw": 90
// alone is a quarter turn about z. When an angle is present, "orientation" is not looked at.
bool ManipulatorLayer::getOrientationFromJson(const Json::Value& params, Platform::Matrix4& out) const
{
    if (!params.isObject())
        return false;
    if (member(params, "roll") || member(params, "pitch") || member(params, "yaw")) {
        Json::Value scratch;
        Compositing::ParameterReader reader(params, scratch, kOrientationPrototype);
        double roll = 0.0, pitch = 0.0, yaw = 0.0;
        reader.optional("roll", roll, 0.0);
        reader.optional("pitch", pitch, 0.0);
        reader.optional("yaw", yaw, 0.0);
        // Rz(yaw) Ry(pitch) Rx(roll).
        Foundation::rotationMatrixFromEuler(out, pitch * kRadiansPerDegree, roll * kRadiansPerDegree,
                                            yaw * kRadiansPerDegree);
        return true;
    }
    const Json::Value* matrix = member(params, "orientation");
    // Only a whole matrix is taken, so the orientation never holds undefined entries.
    if (!matrix || !matrix->isArray() || matrix->size() != 16)
        return false;
    // All entries are checked before the first is copied, so a bad entry cannot leave the output
    // half overwritten.
    for (const Json::Value& element : *matrix) {
        if (!element.isNumeric())
            return false;
    }
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        out[static_cast<int>(i)] = (*matrix)[i].asDouble();
    return true;
}

// Brings each model up to date with the camera, then collects the change flags of all manipulators
// and sends at most one callback of each kind. When there is no composite or camera it returns
// before touching the flags, so pending changes are still reported by a later update.
void ManipulatorLayer::update(Compositing::LayerFrameContext& context)
{
    if (!m_composite || !context.camera || m_manipulators.empty())
        return;
    bool changed = false;
    bool selectionChanged = false;
    for (const auto& entry : m_manipulators) {
        ManipulatorModel& model = entry.second->getModel();
        // Runs before the flags are taken, so a change that the model raises during this step is
        // handled in the same frame.
        model.update(*context.camera, m_composite->isGeocentric(), context.rendererFlag);
        if (model.takeChanged()) {
            entry.second->generateMeshes();
            changed = true;
        }
        // Tested apart from the other flag because a manipulator can be grabbed without being
        // moved, and both flags must be taken for every manipulator.
        if (model.takeSelectionChanged())
            selectionChanged = true;
    }
    // Sent after the loop, when every model has been updated, since the callback describes all
    // manipulators. Three changed ones still cause a single callback.
    if (changed)
        sendChanged();
    if (selectionChanged)
        sendSelectionChanged();
}

// Only collects what the modes offer. Meshes are generated in update, so that step must come first
// for a new manipulator to have something to draw.
void ManipulatorLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.renderList)
        return;
    for (const auto& entry : m_manipulators)
        entry.second->collectRenderables(*context.renderList);
}

// Asks the manipulators in creation order and stops at the first that consumes the event. A false
// result leaves the event to others.
bool ManipulatorLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!m_composite)
        return false;
    // A field that is no finite number would leave the drag's touch point NaN for good.
    if (!std::isfinite(event.x) || !std::isfinite(event.y) || !std::isfinite(event.x2) ||
        !std::isfinite(event.y2) || !std::isfinite(event.value))
        return false;
    for (const auto& entry : m_manipulators) {
        if (entry.second->handleInput(event, *m_composite))
            return true;
    }
    return false;
}

// Can be called repeatedly. It removes the manipulators themselves, so their names are unknown
// afterwards and must be added again.
void ManipulatorLayer::releaseResources()
{
    for (const auto& entry : m_manipulators)
        entry.second->releaseResources();
    m_manipulators.clear();
}

// Mirrors the forms that "type" accepts on input: a plain name for one mode and an array for
// several. A manipulator without modes gives null.
Json::Value ManipulatorLayer::typeValue(const Manipulator& manipulator) const
{
    const std::vector<int32_t> types = manipulator.getModeTypes();
    if (types.size() == 1)
        return Json::Value(modeName(types[0]));
    if (types.empty())
        return Json::Value();
    Json::Value names(Json::arrayValue);
    for (int32_t type : types)
        names.append(modeName(type));
    return names;
}

// Lists every manipulator, including those that did not change, in creation order. The name is
// always present; the bits in the model's callbackFields choose the other keys one by one.
void ManipulatorLayer::sendChanged()
{
    if (!m_composite)
        return;
    Json::Value transforms(Json::arrayValue);
    // Without a projection the geographic keys are left out even when their bits are set, while
    // "position" is still available.
    const bool projected = m_composite->getProjection() != nullptr;
    for (const auto& entry : m_manipulators) {
        ManipulatorModel& model = entry.second->getModel();
        const uint32_t bits = model.callbackFields;
        Json::Value transform(Json::objectValue);
        transform["name"] = entry.first;
        if (bits & kFieldType)
            transform["type"] = typeValue(*entry.second);
        if (bits & kFieldMatrix)
            transform["matrix"] = matrixValue(model.transform);
        if (bits & kFieldOrientation) {
            Platform::Matrix4 turned;
            // The host receives the local frame times the set orientation, so this matrix equals
            // the one given by command only while the local frame is the identity.
            Platform::Matrix4::multiply(turned, model.localFrame, model.orientation);
            transform["orientation"] = matrixValue(turned);
        }
        if (bits & kFieldScale)
            transform["scale"] = xyzValue(model.scale);
        // One conversion serves all three keys and is skipped when none is wanted. Its result has
        // the same order as in getPositionFromJson: longitude, latitude, height.
        if (projected && (bits & (kFieldLongitude | kFieldLatitude | kFieldHeight))) {
            const double world[3] = {model.position.x, model.position.y, model.position.z};
            double lonLat[3];
            m_composite->convertToLatLon(world, lonLat);
            if (bits & kFieldLongitude)
                transform["longitude"] = lonLat[0];
            if (bits & kFieldLatitude)
                transform["latitude"] = lonLat[1];
            if (bits & kFieldHeight)
                transform["height"] = lonLat[2];
        }
        if (bits & kFieldPosition)
            transform["position"] = xyzValue(model.position);
        transforms.append(transform);
    }
    Json::Value options(Json::objectValue);
    options["transforms"] = transforms;
    options["layer-id"] = getId();
    // Replaces the options of the previous callback as a whole, so no key from an earlier report
    // survives.
    m_changedCallback["options"] = options;
    m_composite->sendCallback(m_changedCallback);
}

// Reports the current state of every manipulator, not just the one that changed. After a grab its
// record has "selected" true, and after the release the next report has it false, so the host need
// not track earlier callbacks.
void ManipulatorLayer::sendSelectionChanged()
{
    if (!m_composite)
        return;
    Json::Value manipulators(Json::arrayValue);
    for (const auto& entry : m_manipulators) {
        Json::Value record(Json::objectValue);
        record["name"] = entry.first;
        record["type"] = typeValue(*entry.second);
        record["selected"] = entry.second->getModel().selectedAxis != kNoAxis;
        manipulators.append(record);
    }
    Json::Value options(Json::objectValue);
    options["manipulators"] = manipulators;
    options["layer-id"] = getId();
    m_selectionCallback["options"] = options;
    m_composite->sendCallback(m_selectionCallback);
}

} // namespace Manipulator
