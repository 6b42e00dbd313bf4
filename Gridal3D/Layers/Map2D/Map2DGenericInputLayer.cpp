// The 2D map camera: its model, configuration, commands, the moves that commands start, the
// coordinate conversions and the filling of the composite's camera and camera message.
#include "Map2D/Map2DGenericInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/JumpInterpolator.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/ParameterReader.h"
#include "Compositing/WorldWrap.h"
#include "Convertion/Projection.h"
#include "Input/ZoomLimits.h"
#include "Foundation/Log.h"
#include "Map2D/Map2DLayer.h"
#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"
#include "Services/ILODConvertionService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Map2D {

namespace {

using Input::PlaneCameraCommands::isNumber;
using Input::PlaneCameraCommands::kPi;

const double kLargest = std::numeric_limits<double>::max();
// The float range held in a double: the starting value of an empty box and the clamp for converted
// corners in setDisplayBoundingBox.
const double kFloatLargest = 3.4028234663852886e38;

// The signature text under which a command's messages are reported. configureSub writes its own
// because it takes a further parameter, a set of strings.
std::string prototypeOf(const char* command)
{
    return std::string("bool Map2D::Map2DGenericInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Parameters that are present but not an object get the standard message, as a warning where
// every key is optional (the mandatory reads give it as an error themselves).
void checkObject(const Json::Value& params, Compositing::ParameterReader& reader)
{
    // Null passes silently: a command sent without parameters is valid where all its keys are
    // optional.
    if (!params.isNull() && !params.isObject())
        reader.warn(Compositing::ParameterReader::kNotAnObject);
}

bool hasMember(const Json::Value& params, const char* key)
{
    // JsonCpp's isMember may be asked of an object or null but not of a number, string or array,
    // so the type is tested first. A key that is present with a null value still counts as a
    // member, and the read that follows has to deal with it.
    return params.isObject() && params.isMember(key);
}

// The 2D map layer's camera ignores input events no gesture uses, lets the smooth-zoom rate
// run free, ends a turning drag whenever animations stop and tells the host that animations
// started before it takes in their results.
Input::PlaneCameraRules map2DRules()
{
    Input::PlaneCameraRules rules;
    rules.answerUnusedInput = false;
    rules.lowestZoomRate = -std::numeric_limits<double>::infinity();
    rules.haltRotationOnStop = true;
    rules.announceBeforeResults = true;
    return rules;
}

} // namespace

// The display box starts unlimited. The last reported centre starts at the largest double, which
// no real centre equals, so the first update that finds the camera at rest sees a move and reports
// the position, even if the camera never left its starting place.
Map2DGenericInputLayer::Map2DGenericInputLayer(Compositing::IBaseLayer* owner)
    : Input::PlaneCamera(map2DRules()), m_minX(-kLargest), m_minY(-kLargest), m_maxX(kLargest), m_maxY(kLargest),
      m_owner(owner), m_lastReportedCentre{kLargest, kLargest}
{
    m_lastPinchTime = Orvex::engineServices().frameTimeMs();
    m_rotation.deceleration = 5.0;
    m_rotation.maximumSpeed = 2.5;
}

// The shared motion stops what writes into the camera.
Map2DGenericInputLayer::~Map2DGenericInputLayer() = default;

// The motions keep a copy of the composite's id, not a link to it, and the constructor does not
// fill it in. This has to run once the owner has its composite; before that the id is -1.
void Map2DGenericInputLayer::bindComposite()
{
    const int32_t id = compositeId();
    m_pan.ownerId = id;
    m_smoothZoomAxis.ownerId = id;
    m_zoomAxis.ownerId = id;
    m_rotation.ownerId = id;
}

// Worked out afresh from the zoom, so it follows a running move level by level. It is 0 when the
// owner offers no level conversion.
int32_t Map2DGenericInputLayer::currentLod()
{
    return levelOfResolution(zoom());
}

void Map2DGenericInputLayer::stopAll()
{
    stopAnimations(true);
}

// Looked up through the owner at each call, since a layer may exist before it belongs to a
// composite. Callers must be ready for null.
Compositing::Composite* Map2DGenericInputLayer::composite() const
{
    return m_owner ? m_owner->getComposite() : nullptr;
}

int32_t Map2DGenericInputLayer::compositeId() const
{
    Compositing::Composite* c = composite();
    return c ? c->getId() : -1;
}

// The level service is another interface of the same owner object, reached by a cross cast. A null
// owner or one without the service gives 0.0, which callers cannot tell from a real resolution.
double Map2DGenericInputLayer::resolutionOfLevel(int32_t level) const
{
    auto* levels = dynamic_cast<Services::ILODConvertionService*>(m_owner);
    return levels ? levels->getResolution(level) : 0.0;
}

int32_t Map2DGenericInputLayer::levelOfResolution(double resolution) const
{
    auto* levels = dynamic_cast<Services::ILODConvertionService*>(m_owner);
    return levels ? levels->getLevelForResolution(resolution) : 0;
}

void Map2DGenericInputLayer::requestRedraw() const
{
    Orvex::requestRedraw(compositeId());
}

// Tells the host of an action that has a name but no options. Without a composite there is nobody
// to tell and the action is dropped.
void Map2DGenericInputLayer::sendAction(const char* action)
{
    Compositing::Composite* c = composite();
    if (!c)
        return;
    Json::Value value(Json::objectValue);
    value["action"] = action;
    c->sendCallback(value);
}

// Takes a screen point back to the map plane through the composite's camera. A centre or zoom
// changed since that camera was last filled therefore does not show here until applyToCamera has
// run again.
Map2DGenericInputLayer::Point Map2DGenericInputLayer::worldPointUnder(double x, double y) const
{
    Compositing::Composite* c = composite();
    const double width = m_owner->getViewportWidth();
    const double height = m_owner->getViewportHeight();
    // An unsized viewport would divide by zero below, so the centre serves as the answer.
    if (!c || width <= 0.0 || height <= 0.0)
        return centre();
    // Maps the viewport to -1..1 on both axes: with a viewport at x 0 and 800 wide, x 600 gives 2
    // * 600 / 800 - 1 = 0.5.
    const double ndc[4] = {2.0 * (x - m_owner->getViewportX()) / width - 1.0,
                           2.0 * (y - m_owner->getViewportY()) / height - 1.0, 0.0, 1.0};
    double world[4];
    // No division by the fourth component is needed, because the projection built in applyToCamera
    // is orthographic and keeps it at 1.
    Platform::Matrix4::transform(world, c->getCamera().inverseViewProjectionMatrix, ndc);
    return Point{world[0], world[1]};
}

// Drops whole turns but keeps the sign, so the result lies between -360 and 360: 450 degrees is
// 1.25 turns and gives 90, while -450 gives -90.
double Map2DGenericInputLayer::reducedDegrees() const
{
    const double turns = rotation() * 180.0 / kPi / 360.0;
    return (turns - std::trunc(turns)) * 360.0;
}

// ---- Configuration ----

bool Map2DGenericInputLayer::configureSub(const Json::Value& params, Json::Value& answer, Json::Value&,
                                          std::set<std::string>&)
{
    Compositing::ParameterReader reader(params, answer, "bool Map2D::Map2DGenericInputLayer::configureSub(const "
                                                        "::Json::Value &, ::Json::Value &, ::Json::Value &, "
                                                        "std::set<std::string> &)");
    checkObject(params, reader);
    std::string projection;
    reader.inPlace("projection", projection);
    Input::readZoomLimits(reader, m_minZoom, m_maxZoom);
    reader.inPlace("flip-y", m_flipY);
    int32_t level = 0;
    // Whether the key is there has to be asked separately, as the read leaves the variable alone
    // when it is missing. Both level keys share one variable, so without these flags a missing
    // max-lod would take over the level of min-lod.
    const bool minLevelGiven = isNumber(params, "min-lod");
    reader.inPlace("min-lod", level);
    // A zoom is a resolution, in world units per pixel, so the lower, coarser level gives the
    // larger number. With resolutions 100 for min-lod and 1 for max-lod the limits come out as
    // 100.01 and 0.99, and the small margin leaves both levels' exact resolutions inside the
    // range.
    if (minLevelGiven)
        m_minZoom = resolutionOfLevel(level) + 0.01;
    const bool maxLevelGiven = isNumber(params, "max-lod");
    reader.inPlace("max-lod", level);
    if (maxLevelGiven)
        m_maxZoom = resolutionOfLevel(level) - 0.01;
    // Done after both kinds of keys are read, because level limits replace zoom limits given in
    // the same call and may arrive with the larger one in the place of the minimum.
    Input::orderZoomLimits(reader, m_minZoom, m_maxZoom);
    reader.inPlace("smooth-zoom", m_smoothZoom);
    reader.inPlace("snap-to-lod", m_snapToLod);
    rebuildSnapStops(dynamic_cast<Services::ILODConvertionService*>(m_owner));
    reader.inPlace("rotation-enable", m_rotationEnabled);
    reader.inPlace("double-tap-time", m_doubleTapTime);
    reader.inPlace("double-tap-factor", m_doubleTapFactor);
    // Starts from the present delay, so a missing key writes the old value back unchanged.
    int32_t delay = static_cast<int32_t>(m_zoomCallbackDelay);
    reader.inPlace("zoom-callback-delay", delay);
    m_zoomCallbackDelay = delay;
    bool onlyOnLevelChange = (m_callbackFlags & 1u) != 0;
    reader.inPlace("callback-only-on-LOD-change", onlyOnLevelChange);
    // Changes bit 0 and keeps the other flags. With the bit set, update compares levels instead of
    // zoom values when it decides whether the zoom has changed.
    m_callbackFlags = onlyOnLevelChange ? (m_callbackFlags | 1u) : (m_callbackFlags & ~1u);

    // The display box: made empty, then grown by each corner that is given, or by the far
    // corner of the plane on a side that is not, so a missing side stays unlimited.
    double box[4] = {kFloatLargest, kFloatLargest, -kFloatLargest, -kFloatLargest};
    auto grow = [&box](double x, double y) { Input::PlaneCameraCommands::growBox(box, x, y); };
    const char* const cornerKeys[2][4] = {
        {"aabb-min-longitude", "aabb-min-latitude", "aabb-min-x", "aabb-min-y"},
        {"aabb-max-longitude", "aabb-max-latitude", "aabb-max-x", "aabb-max-y"}};
    // The two corners are settled independently. A complete longitude and latitude pair wins over
    // x and y, and half a pair counts as not given. Since the box is built anew here, a
    // configuration without these keys lifts a limit set earlier, unlike the settings above, which
    // keep their values.
    for (int corner = 0; corner < 2; ++corner) {
        double values[4] = {0.0, 0.0, 0.0, 0.0};
        bool given[4];
        for (int i = 0; i < 4; ++i) {
            given[i] = isNumber(params, cornerKeys[corner][i]);
            reader.inPlace(cornerKeys[corner][i], values[i]);
        }
        Compositing::Composite* c = composite();
        if (given[0] && given[1]) {
            const double in[3] = {values[0], values[1], 0.0};
            double out[3] = {values[0], values[1], 0.0};
            if (c)
                c->convertFromLatLon(in, out);
            grow(out[0], out[1]);
        } else if (given[2] && given[3]) {
            grow(values[2], values[3]);
        } else {
            grow(corner == 0 ? -kLargest : kLargest, corner == 0 ? -kLargest : kLargest);
        }
    }
    m_minX = box[0];
    m_minY = box[1];
    m_maxX = box[2];
    m_maxY = box[3];

    // A zero or negative factor cannot turn one resolution into another usable one, so it is
    // replaced by 5.0.
    if (m_doubleTapFactor <= 0.0)
        m_doubleTapFactor = 5.0;
    return true;
}

// ---- Position and rotation commands ----

bool Map2DGenericInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    Point target = centre();
    // The plane coordinates are used when both keys are there; a lone x or y is ignored and the
    // target comes from the branch below.
    if (hasMember(params, "x") && hasMember(params, "y")) {
        if (!reader.mandatory("x", target.x) || !reader.mandatory("y", target.y))
            return false;
    } else {
        checkObject(params, reader);
        Compositing::Composite* c = composite();
        const double world[3] = {target.x, target.y, 0.0};
        double geo[3] = {target.x, target.y, 0.0};
        // The centre's own longitude and latitude fill in only what is not given.
        if (c && !(isNumber(params, "longitude") && isNumber(params, "latitude")))
            c->convertToLatLon(world, geo);
        // Either coordinate may be given alone: with just a latitude, the camera keeps its
        // longitude and moves north or south. With neither, as in a command that sets just the
        // zoom, the present centre goes through the conversion and back.
        reader.inPlace("longitude", geo[0]);
        reader.inPlace("latitude", geo[1]);
        double back[3] = {geo[0], geo[1], geo[2]};
        if (c)
            c->convertFromLatLon(geo, back);
        target = Point{back[0], back[1]};
    }
    // Three sources in rising order of precedence: the present zoom, the zoom key, then a level of
    // 0 or more.
    double zoomTarget = zoom();
    float zoomValue = 0.0f;
    const bool zoomGiven = isNumber(params, "zoom");
    reader.inPlace("zoom", zoomValue);
    if (zoomGiven)
        zoomTarget = static_cast<double>(zoomValue);
    int32_t level = -1;
    reader.optional("lod", level, -1);
    // Slightly finer than the level's own resolution, so that 2.0 becomes 1.999 and the level
    // choice lands on the level asked for instead of wavering on its border.
    if (level >= 0)
        zoomTarget = resolutionOfLevel(level) - 0.001;
    const Input::PlaneCameraCommands::MoveOptions move = Input::PlaneCameraCommands::readMoveOptions(reader, true);
    moveTo(target, zoomTarget, move.time, move.jump, move.linear);
    // Set after the move started: a jump has already ended, with the choice made afresh.
    m_levelAfreshAtEnd = move.time != 0;
    // A jump is where the camera is at once: held inside the world now, not at the next frame,
    // so a host asking for the position right after hears where the map is.
    if (move.time == 0) {
        const double w = m_owner->getViewportWidth(), h = m_owner->getViewportHeight();
        if (w > 0.0 && h > 0.0)
            holdInsideTheWorld(m_pan.value, w * zoom() / 2.0, h * zoom() / 2.0);
    }
    return true;
}

bool Map2DGenericInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value& out = Compositing::answerMembers(answer);
    out["x"] = centre().x;
    out["y"] = centre().y;
    Compositing::Composite* c = composite();
    const double world[3] = {centre().x, centre().y, 0.0};
    double geo[3] = {centre().x, centre().y, 0.0};
    if (c)
        c->convertToLatLon(world, geo);
    // Plane coordinates of a projection without degrees are far beyond any longitude.
    if (std::fabs(geo[0]) < 1000.0)
        out["longitude"] = geo[0];
    if (std::fabs(geo[1]) < 1000.0)
        out["latitude"] = geo[1];
    out["zoom"] = zoom();
    out["lod"] = currentLod();
    return true;
}

bool Map2DGenericInputLayer::setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string prototype = prototypeOf("setDisplayBoundingBox");
    Compositing::ParameterReader reader(params, answer, prototype);
    double box[4] = {0.0, 0.0, 0.0, 0.0};
    // The plane form needs all four keys; if one is missing, the geographic form is read and its
    // four keys become mandatory.
    if (hasMember(params, "aabb-min-x") && hasMember(params, "aabb-min-y") && hasMember(params, "aabb-max-x") &&
        hasMember(params, "aabb-max-y")) {
        if (!reader.mandatory("aabb-min-x", box[0]) || !reader.mandatory("aabb-min-y", box[1]) ||
            !reader.mandatory("aabb-max-x", box[2]) || !reader.mandatory("aabb-max-y", box[3]))
            return false;
    } else {
        double geo[4] = {0.0, 0.0, 0.0, 0.0};
        if (!reader.mandatory("aabb-min-longitude", geo[0]) || !reader.mandatory("aabb-min-latitude", geo[1]) ||
            !reader.mandatory("aabb-max-longitude", geo[2]) || !reader.mandatory("aabb-max-latitude", geo[3]))
            return false;
        double a[3] = {geo[0], geo[1], 0.0};
        double b[3] = {geo[2], geo[3], 0.0};
        Compositing::Composite* c = composite();
        if (c) {
            const double inA[3] = {geo[0], geo[1], 0.0};
            const double inB[3] = {geo[2], geo[3], 0.0};
            c->convertFromLatLon(inA, a);
            c->convertFromLatLon(inB, b);
            // On a map that goes round the world, a west edge east of the east edge is a box
            // across the 180 degree meridian (as the camera's own box says it): its east edge
            // lies in the world's repeat east of it.
            if (geo[0] > geo[2] && c->wrapWidth() > 0.0)
                b[0] += c->wrapWidth();
        }
        // Web Mercator sends the poles to infinity. Clamped to the float range, the sides can
        // still be subtracted and averaged in double without overflowing.
        auto limit = [](double v) { return std::max(-kFloatLargest, std::min(kFloatLargest, v)); };
        // Taking the smaller and larger value on each axis makes the order of the corners
        // irrelevant. For a box across the meridian, with a world 360 units wide, a west edge at
        // 170 and an east edge at -170 moved to 190 give a width of 20 instead of 340.
        box[0] = limit(std::min(a[0], b[0]));
        box[1] = limit(std::min(a[1], b[1]));
        box[2] = limit(std::max(a[0], b[0]));
        box[3] = limit(std::max(a[1], b[1]));
    }
    const Input::PlaneCameraCommands::MoveOptions move = Input::PlaneCameraCommands::readMoveOptions(reader, true);

    double width = box[2] - box[0];
    double height = box[3] - box[1];
    // Taken before the extents are changed for the rotation, which turns the box about this point
    // and leaves it in place.
    const Point middle{(box[0] + box[2]) * 0.5, (box[1] + box[3]) * 0.5};
    // The box as the turned view sees it: the extents of its rotated outline.
    Input::PlaneCameraCommands::turnedExtents(rotation(), width, height);
    const int32_t viewportWidth = m_owner->getViewportWidth();
    const int32_t viewportHeight = m_owner->getViewportHeight();
    if (viewportWidth == 0 || viewportHeight == 0)
        Foundation::logLine(Foundation::LogLevel::Warning, prototype,
                            "you have to set the composite windows size before using setDisplayBoundBox");
    // The zoom at which each side just fits; the larger one shows the whole box. A box of 1000 by
    // 300 in a view of 500 by 300 pixels gives 2 and 1, so zoom 2 is used and the view has height
    // to spare.
    const double horizontal = viewportWidth < 1 ? 0.0 : width / viewportWidth;
    const double vertical = viewportHeight < 1 ? 0.0 : height / viewportHeight;
    moveTo(middle, std::max(horizontal, vertical), move.time, move.jump, move.linear);
    // The camera and message are brought up to date at once, so that queries made before the next
    // frame already work with them. For a timed move they still show where it starts.
    if (Compositing::Composite* c = composite()) {
        applyToCamera(c->getCamera());
        fillCameraMessage();
    }
    requestRedraw();
    return true;
}

bool Map2DGenericInputLayer::getDisplayBoundingBox(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // Refills the message that update sends and copies its options. The last reported values stay
    // untouched, so asking does not suppress a callback that is due. Without a composite the
    // message is left as it was.
    fillCameraMessage();
    Json::Value& out = Compositing::answerMembers(answer);
    const Json::Value& options = m_cameraMessage["options"];
    for (const std::string& name : options.getMemberNames())
        out[name] = options[name];
    return true;
}

bool Map2DGenericInputLayer::setRotation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return rotateCommand(params, answer, prototypeOf("setRotation"));
}

bool Map2DGenericInputLayer::getRotation(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Compositing::answerMembers(answer)["value"] = reducedDegrees();
    return true;
}

bool Map2DGenericInputLayer::setAnimation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Input::PlaneCameraCommands::PathCommand path;
    if (!Input::PlaneCameraCommands::readPathCommand(params, answer, prototypeOf("setAnimation"), composite(), path))
        return false;
    // Reached only with a path that was read completely; a faulty command leaves the camera's
    // present motion alone.
    startPath(path.points, path.time, path.followDirection, path.fromCurrent, path.length);
    requestRedraw();
    return true;
}

// ---- Coordinate conversions ----

bool Map2DGenericInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer,
                                                            Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getScreenCoordinateForPosition"));
    Compositing::Composite* c = composite();
    Platform::Vector3 point;
    if (hasMember(params, "longitude") && hasMember(params, "latitude")) {
        double geo[3] = {0.0, 0.0, 0.0};
        if (!reader.mandatory("longitude", geo[0]) || !reader.mandatory("latitude", geo[1]))
            return false;
        reader.optional("height", geo[2], 0.0);
        double world[3] = {geo[0], geo[1], geo[2]};
        // With a world 360 units wide and the eye at 350, a place at -5 is shown at 355, in the
        // repeat the viewer is looking at.
        if (c) {
            c->convertFromLatLon(geo, world);
            // Where the map shows the place: in the world's repeat nearest the view.
            world[0] += Compositing::nearestCopyShift(c->wrapWidth(), c->getCamera().eye.x, world[0]);
        }
        point = Platform::Vector3{world[0], world[1], world[2]};
    } else {
        if (!reader.mandatory("x", point.x) || !reader.mandatory("y", point.y))
            return false;
        reader.optional("z", point.z, 0.0);
    }
    // Tested after the parameters are read, so that errors in them are reported even without a
    // composite.
    if (!c)
        return false;
    const Platform::Camera& camera = c->getCamera();
    // Replaces the world coordinates in point by screen coordinates, with the depth in z.
    camera.worldToScreen(point);
    Json::Value& out = Compositing::answerMembers(answer);
    // A depth outside 0..1 lies beyond the near or far plane and gets -999 for x and y, while z
    // still carries the real depth. A point merely beside the viewport is not marked and keeps its
    // coordinates.
    if (point.z > 1.0 || point.z < 0.0) {
        out["x"] = -999.0;
        out["y"] = -999.0;
    } else {
        out["x"] = point.x;
        // For hosts that count y from the opposite edge: in a view 600 high, 100 becomes 500.
        out["y"] = m_flipY ? camera.viewportHeight - point.y : point.y;
    }
    out["z"] = point.z;
    return true;
}

bool Map2DGenericInputLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer,
                                                            Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getPositionForScreenCoordinate"));
    double x = 0.0;
    double y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    std::string projectionName;
    reader.optional("projection", projectionName, std::string());
    Compositing::Composite* c = composite();
    if (!c)
        return false;
    const Point plane = worldPointUnder(x, y);
    const double world[3] = {plane.x, plane.y, 0.0};
    double geo[3] = {plane.x, plane.y, 0.0};
    c->convertToLatLon(world, geo);
    double point[3] = {plane.x, plane.y, 0.0};
    // A projection name affects x, y and z alone; longitude and latitude are answered in any case.
    // A name that is not found leaves the plane coordinates in place.
    if (!projectionName.empty()) {
        if (Orvex::IProjection* projection = Convertion::Projection::find(projectionName, 1))
            c->convertToProjection(projection, point, true, 1);
    }
    Json::Value& out = Compositing::answerMembers(answer);
    out["x"] = point[0];
    out["y"] = point[1];
    out["z"] = point[2];
    out["longitude"] = geo[0];
    out["latitude"] = geo[1];
    out["height"] = geo[2];
    return true;
}

// ---- Camera moves ----

void Map2DGenericInputLayer::moveTo(const Point& target, double zoomTarget, uint64_t timeMs, bool jump, bool linear)
{
    // A true answer means that the move has been dealt with there and no interpolators are needed.
    if (beginMove(target, zoomTarget, timeMs))
        return;
    const int32_t owner = compositeId();
    const int64_t duration = Input::PlaneCameraCommands::durationOf(timeMs);
    Animation::AnimationList& list = Animation::AnimationList::instance();
    // The interpolators write to these two members by address, not to the camera's own values.
    // They start from the present camera so that nothing left over from an earlier move can be
    // taken in.
    m_animatedCentre = centre();
    m_animatedZoom = zoom();
    Foundation::SharedPtr<Animation::IInterpolator> move;
    if (linear)
        move.reset(new Animation::LinearInterpolator<Point>(owner, centre(), target, &m_animatedCentre));
    else
        move.reset(new Animation::SinInterpolator<Point>(owner, centre(), target, &m_animatedCentre));
    // The centre and the zoom are separate animations with the same duration and the same status,
    // so they run and end as one move.
    list.add(duration, move, m_moveStatus);

    Foundation::SharedPtr<Animation::IInterpolator> zoomMove;
    if (jump) {
        // The hop's height: the resolution of the level at which the whole distance is 256 pixels.
        const double distance = std::hypot(target.x - centre().x, target.y - centre().y);
        // The factor is 1/256: a distance of 25600 units asks for the level at resolution 100.
        // From a zoom of 10 the hop is then 90 high.
        const double hop = resolutionOfLevel(levelOfResolution(distance * 0.00390625));
        zoomMove.reset(new Animation::JumpInterpolator<double>(owner, zoom(), zoomTarget, std::fabs(hop - zoom()),
                                                               &m_animatedZoom));
    } else if (linear) {
        zoomMove.reset(new Animation::LinearInterpolator<double>(owner, zoom(), zoomTarget, &m_animatedZoom));
    } else {
        zoomMove.reset(new Animation::SinInterpolator<double>(owner, zoom(), zoomTarget, &m_animatedZoom));
    }
    list.add(duration, zoomMove, m_moveStatus);
}

void Map2DGenericInputLayer::rotateTo(double degrees, uint64_t timeMs)
{
    // A turn to nowhere would leave the rotation NaN for good.
    if (!std::isfinite(degrees))
        return;
    // Ends a turning glide first, which would otherwise go on changing the rotation against this
    // turn.
    m_rotation.halt();
    m_animatedRotation = rotation();
    double c = 0.0;
    double a = 0.0;
    // Works in degrees and gives back both ends of the turn, so that going from 350 to 10 takes 20
    // degrees forward and not 340 back. The start must be taken from here too, as it belongs to
    // the same count of turns as the end.
    Input::PlaneCameraCommands::shortestTurn(rotation(), degrees, c, a);
    if (timeMs == 0) {
        m_rotation.value = a * kPi / 180.0;
        m_animatedRotation = m_rotation.value;
        // A turn without duration passes through the same ending as an animated one, so the flag
        // and the animated value are set as if an animation had just finished.
        m_animating = true;
        onAnimationEnded();
    } else {
        const int64_t duration = Input::PlaneCameraCommands::durationOf(timeMs);
        Foundation::SharedPtr<Animation::IInterpolator> turn(new Animation::SinInterpolator<double>(
            compositeId(), c * kPi / 180.0, a * kPi / 180.0, &m_animatedRotation));
        Animation::AnimationList::instance().add(duration, turn, m_rotationStatus);
    }
    requestRedraw();
}

// ---- Camera output ----

void Map2DGenericInputLayer::applyToCamera(Platform::Camera& camera)
{
    const int32_t w = m_owner->getViewportWidth();
    const int32_t h = m_owner->getViewportHeight();
    // The viewport is handed over even when it is empty, so the camera does not keep an old size.
    camera.viewportX = m_owner->getViewportX();
    camera.viewportY = m_owner->getViewportY();
    camera.viewportWidth = w;
    camera.viewportHeight = h;
    // An unsized view has no projection to build.
    if (w <= 0 || h <= 0)
        return;
    camera.aspect = static_cast<double>(w) / static_cast<double>(h);
    // Derives the horizontal angle from the vertical one: at an aspect of 2 and 90 degrees,
    // tan(45) is 1, and twice atan(2) gives about 126.9 degrees, not 180.
    camera.horizontalFieldOfView =
        2.0 * std::atan(camera.aspect * std::tan(camera.fieldOfView * kPi / 180.0 / 2.0)) * 180.0 / kPi;

    // References into the model, not copies: what the limits below change is kept as the camera's
    // centre and zoom for the following frames.
    Point& c = m_pan.value;
    double& z = m_zoomAxis.value;
    double hw = w * z / 2.0;
    double hh = z * h / 2.0;
    const double box[4] = {m_minX, m_minY, m_maxX, m_maxY};
    // True means that the view is too large for the display box. The zoom is then reduced until
    // neither side reaches past it, and the view is centred: a box of 1000 by 400 in a view of 500
    // by 400 pixels allows 2 and 1, so zoom 1 is used.
    if (keepInside(c, hw, hh, box)) {
        z = std::min((m_maxX - m_minX) / w, (m_maxY - m_minY) / h);
        // The centre is now fixed to the middle of the box, so a glide has nowhere left to go.
        m_pan.velocity = Point{};
        c = Point{(m_minX + m_maxX) * 0.5, (m_minY + m_maxY) * 0.5};
        hw = w * z / 2.0;
        hh = z * h / 2.0;
    }
    // Comes after the display box, with the half extents of the corrected zoom, so the edges of
    // the world have the last word.
    holdInsideTheWorld(c, hw, hh);

    const double diagonal = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    // The eye stands diagonal * z above the plane, and the extra tenth keeps the ground in front
    // of the far plane. A view of 600 by 800 pixels at zoom 2 has a diagonal of 1000, the eye at
    // 2000 and the far plane at 2200.
    const double farPlane = diagonal * z * 1.1;
    camera.flags |= Platform::Camera::orthographic;
    camera.nearPlane = -1.0;
    camera.farPlane = farPlane;
    camera.orthoSize[0] = std::fabs(2.0 * hw);
    camera.orthoSize[1] = std::fabs(2.0 * hh);
    Platform::Matrix4 projection;
    // An orthographic projection in column order. With the near plane at -1, far minus near is
    // farPlane + 1 and far plus near is farPlane - 1, the two terms used for depth below. Changing
    // nearPlane means changing these as well.
    projection[0] = 2.0 / (2.0 * hw);
    projection[5] = 2.0 / (2.0 * hh);
    projection[10] = -2.0 / (farPlane + 1.0);
    projection[14] = -(farPlane - 1.0) / (farPlane + 1.0);
    projection[15] = 1.0;
    camera.projectionMatrix = projection;

    camera.eye = Platform::Vector3{c.x, c.y, diagonal * z};
    camera.target = Platform::Vector3{c.x, c.y, 0.0};
    const double r = rotation();
    // The up vector carries the map's rotation: at 90 degrees it is (-1, 0). The unturned case is
    // written out because the cosine of a rounded quarter turn is not exactly zero.
    camera.up = r == 0.0 ? Platform::Vector3{0.0, 1.0, 0.0}
                         : Platform::Vector3{std::cos(r + kPi / 2.0), std::sin(r + kPi / 2.0), 0.0};
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    // Has to follow both matrices, as worldPointUnder relies on the inverse of their product.
    camera.update();
}

// Corrects the given centre in place and touches nothing but its y, since the world repeats from
// west to east.
void Map2DGenericInputLayer::holdInsideTheWorld(Point& centre, double halfWidth, double halfHeight)
{
    // A map round the world (Web Mercator) has nothing north or south of its edges, +-85.05
    // degrees: the view, turned or not, is kept inside them. A view taller than the world (the
    // lowest levels on a tall screen) keeps the whole world in it, as near the centre asked for
    // as that allows, the map layer's background beyond its edges.
    Compositing::Composite* c = composite();
    const double world = c ? c->wrapWidth() : 0.0;
    // Written as a negated comparison so that a NaN width is turned away along with zero, the
    // value for a map that does not go round the world.
    if (!(world > 0.0) || !std::isfinite(centre.y))
        return;
    const double edge = world / 2.0;
    const double r = rotation();
    // Half the height that the turned view covers on the map. With half extents of 400 and 300 it
    // is 300 unturned and 400 after a quarter turn.
    const double reach = std::fabs(halfWidth * std::sin(r)) + std::fabs(halfHeight * std::cos(r));
    double held = centre.y;
    // With the edge at 100 and a reach of 150 the centre may lie between -50 and 50, so 80 becomes
    // 50 and the view spans -100 to 200. With a reach of 30, a centre at 90 is held at 70.
    if (reach >= edge)
        held = std::max(edge - reach, std::min(reach - edge, centre.y));
    else if (centre.y + reach > edge)
        held = edge - reach;
    else if (centre.y - reach < -edge)
        held = reach - edge;
    // A view that already fits returns here, so its glide keeps its speed.
    if (held == centre.y)
        return;
    centre.y = held;
    // A glide towards the edge ends there.
    m_pan.velocity.y = 0.0;
}

// Prepares the message without sending it; update does that once the camera is at rest. Without a
// composite the earlier content stays.
void Map2DGenericInputLayer::fillCameraMessage()
{
    Compositing::Composite* c = composite();
    if (!c)
        return;
    double box[4];
    // The box comes back through the last argument and is added to the options under the same
    // plane keys that setDisplayBoundingBox accepts.
    Json::Value options = Input::PlaneCameraCommands::cameraOptions(*c, currentLod(), zoom(), reducedDegrees(), box);
    options["aabb-min-x"] = box[0];
    options["aabb-min-y"] = box[1];
    options["aabb-max-x"] = box[2];
    options["aabb-max-y"] = box[3];
    m_cameraMessage["action"] = "cameraPositionChange";
    m_cameraMessage["options"] = options;
}

} // namespace Map2D
