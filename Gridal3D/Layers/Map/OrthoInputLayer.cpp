// The 2D map camera layer: its state, configuration, commands, the moves those commands start,
// the hand-over of the camera and the search for the level conversions.
#include "Map/OrthoInputLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/JumpInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Input/ZoomLimits.h"
#include "Orvex/EngineServices.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "Services/ILODConvertionService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Map {

namespace {

using Input::PlaneCameraCommands::durationOf;
using Input::PlaneCameraCommands::isNumber;
using Input::PlaneCameraCommands::kPi;

// Commands turn their parameters into a destination and pass it to moveTo, rotateTo or the shared
// path code. Those either place the camera at once or queue interpolators that write into the
// m_animated fields, copies kept beside the camera's real centre, zoom and rotation. Level numbers
// and resolutions are converted through m_lodService, which follows layers as they come and go and
// may be null. takeOverCamera and setProjection replace the state from outside: they stop running
// animations first, then set the real and animated values together. registerCommands has to run
// before callCommand can find this layer's own commands.
const double kLargest = std::numeric_limits<double>::max();

// The orthographic camera answers every input event, floors the smooth-zoom rate and lets a
// touch release a turning drag into its glide.
Input::PlaneCameraRules orthoRules()
{
    Input::PlaneCameraRules rules;
    rules.answerUnusedInput = true;
    rules.lowestZoomRate = -0.5;
    rules.haltRotationOnStop = false;
    rules.announceBeforeResults = false;
    return rules;
}

std::string prototypeOf(const char* command)
{
    return std::string("bool Map::OrthoInputLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

} // namespace

Compositing::IBaseLayer* OrthoInputLayer::create(int32_t id)
{
    return new OrthoInputLayer(id);
}

// The display box starts as the whole plane, which is also what configure leaves when no corner is
// given.
OrthoInputLayer::OrthoInputLayer(int32_t id)
    : BaseMapInputLayer(id), Input::PlaneCamera(orthoRules()), m_displayBox{-kLargest, -kLargest, kLargest, kLargest},
      m_lastSentPosition{kLargest, kLargest}
{
    m_rotation.deceleration = 250.0;
}

OrthoInputLayer::~OrthoInputLayer()
{
    // The shared motion stops what writes into the camera.
    stopAnimations(true);
}

bool OrthoInputLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                  Json::Value& results)
{
    // This layer's table is asked first, so its own "configure" is found here and runs the base
    // version itself. Names it does not hold go on to the base class.
    if (m_orthoCommands.contains(name))
        return m_orthoCommands.call(name, params, answer, results);
    return BaseMapInputLayer::callCommand(name, params, answer, results);
}

void OrthoInputLayer::registerCommands()
{
    BaseMapInputLayer::registerCommands();
    const std::pair<const char*, bool (OrthoInputLayer::*)(const Json::Value&, Json::Value&, Json::Value&)> commands[] = {
        {"setPosition", &OrthoInputLayer::setPosition},
        {"getPosition", &OrthoInputLayer::getPosition},
        {"setAnimation", &OrthoInputLayer::setAnimation},
        {"setRotation", &OrthoInputLayer::setRotation},
        {"getRotation", &OrthoInputLayer::getRotation},
        {"getPositionForScreenCoordinate", &OrthoInputLayer::getPositionForScreenCoordinate},
        {"getDisplayBoundingBox", &OrthoInputLayer::getDisplayBoundingBox},
        {"setDisplayBoundingBox", &OrthoInputLayer::setDisplayBoundingBox},
        {"configure", &OrthoInputLayer::configure},
    };
    m_orthoCommands.addMembers(this, commands);
    Compositing::Composite* composite = getComposite();
    // The fallback covers both a missing composite and a composite without a projection. The
    // result is still tested for null wherever it is used.
    m_projection = composite && composite->getProjection() ? composite->getProjection()
                                                            : Convertion::Projection::find("EPSG:3857", 1);
}

void OrthoInputLayer::releaseResources()
{
    stopAnimations(true);
}

bool OrthoInputLayer::onAttached()
{
    findLodService();
    return true;
}

void OrthoInputLayer::findLodService()
{
    // Both pointers are cleared first, so a search that finds nothing cannot leave an old layer
    // behind. They refer to one object: the service pointer is for calls, the layer pointer for
    // recognising that layer in onLayerRemoved.
    m_lodService = nullptr;
    m_lodLayer = nullptr;
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    // Creation order: the layers made before this one lie before it.
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getAttachedLayers();
    auto self = std::find(layers.begin(), layers.end(), this);
    // Walks backwards from this layer, so the nearest converter wins: with converters at places 0
    // and 2 and this layer at 3, place 2 is taken. A layer at place 0 has nothing before it and
    // the loop does not run.
    for (auto it = self; it != layers.begin();) {
        --it;
        if (auto* service = dynamic_cast<Services::ILODConvertionService*>(*it)) {
            m_lodService = service;
            m_lodLayer = *it;
            return;
        }
    }
}

void OrthoInputLayer::onLayerAdded(Compositing::IBaseLayer* layer)
{
    // A converter already held is kept; a newly added layer only fills an empty place.
    if (m_lodService || !layer)
        return;
    if (auto* service = dynamic_cast<Services::ILODConvertionService*>(layer)) {
        m_lodService = service;
        m_lodLayer = layer;
    }
}

void OrthoInputLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    // Compares addresses only and does not call into the layer that is being removed.
    if (layer && layer == m_lodLayer) {
        m_lodService = nullptr;
        m_lodLayer = nullptr;
    }
}

int32_t OrthoInputLayer::compositeId() const
{
    Compositing::Composite* composite = getComposite();
    // The -1 stands for no composite; moveTo and rotateTo pass this value on as the owner of their
    // interpolators.
    return composite ? composite->getId() : -1;
}

void OrthoInputLayer::sendAction(const char* action)
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    Json::Value value(Json::objectValue);
    value["action"] = action;
    composite->sendCallback(value);
}

int32_t OrthoInputLayer::levelFor(double zoom) const
{
    // Without a converter every zoom is level 0, so callers that act on a level also check
    // m_lodService.
    return m_lodService ? m_lodService->getLevelForResolution(zoom) : 0;
}

OrthoInputLayer::Point OrthoInputLayer::worldPointUnder(double x, double y) const
{
    Compositing::Composite* composite = getComposite();
    const double width = m_viewportWidth;
    const double height = m_viewportHeight;
    // An empty viewport would divide by zero below, so the camera's centre is answered instead.
    if (!composite || width <= 0.0 || height <= 0.0)
        return position();
    // Maps the viewport to -1..1 on both axes: with an offset of 0 and a width of 800, x = 600
    // gives 2 * 600 / 800 - 1 = 0.5. The y axis is not flipped here. Depth 0 will do because the
    // view is straight down and orthographic, which also makes a division by w unnecessary.
    const double ndc[4] = {2.0 * (x - m_viewportX) / width - 1.0, 2.0 * (y - m_viewportY) / height - 1.0, 0.0, 1.0};
    double world[4];
    Platform::Matrix4::transform(world, composite->getCamera().inverseViewProjectionMatrix, ndc);
    return Point{world[0], world[1]};
}

double OrthoInputLayer::reducedDegrees() const
{
    // Whole turns are dropped and the sign is kept, so the result lies strictly between -360 and
    // 360: a rotation of 450 degrees is 1.25 turns and gives 90, while -450 gives -90.
    const double turns = rotation() * 57.29577951308232 / 360.0;
    return (turns - std::trunc(turns)) * 360.0;
}

// ---- Commands ----

bool OrthoInputLayer::setPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setPosition"));
    // Starts from the current centre, so a command that names only one coordinate leaves the other
    // as it is. If both kinds of coordinate are present, "x" and "y" win and the geographic pair
    // is not read.
    Point destination = position();
    if (params.isObject() && (params.isMember("x") || params.isMember("y"))) {
        reader.inPlace("x", destination.x);
        reader.inPlace("y", destination.y);
    } else if (params.isObject() && (params.isMember("longitude") || params.isMember("latitude"))) {
        // The current centre is converted to longitude and latitude, overwritten by whatever was
        // given, then converted back. A lone "latitude" therefore moves the camera along its
        // present meridian.
        double point[3] = {destination.x, destination.y, 0.0};
        if (m_projection)
            m_projection->toLonLat(point, 1, 1);
        reader.inPlace("longitude", point[0]);
        reader.inPlace("latitude", point[1]);
        if (m_projection)
            m_projection->fromLonLat(point, 1, 1);
        destination = Point{point[0], point[1]};
    }
    const int32_t currentLevel = levelFor(zoom());
    int32_t level = currentLevel;
    reader.inPlace("lod", level);
    float zoomValue = static_cast<float>(zoom());
    double target = zoom();
    // The zoom is read through a float, so it is only taken from there when the command has one.
    // Otherwise the target keeps the full double and a plain pan does not shift the zoom by a
    // rounding error.
    if (isNumber(params, "zoom")) {
        reader.inPlace("zoom", zoomValue);
        target = static_cast<double>(zoomValue);
    }
    const Input::PlaneCameraCommands::MoveOptions move = Input::PlaneCameraCommands::readMoveOptions(reader, false);
    // A level that differs from the current one overrides "zoom"; naming the current level changes
    // nothing. The small offset puts the target just on the finer side of the level's resolution,
    // for example 9.999 for a resolution of 10.
    if (level != currentLevel && m_lodService)
        target = m_lodService->getResolution(level) - 0.001;
    moveTo(destination, target, move.time, move.jump);
    return true;
}

bool OrthoInputLayer::getPosition(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // A hidden layer refuses the query, as getRotation does.
    if (!isVisible())
        return false;
    Json::Value& out = Compositing::answerMembers(answer);
    const double world[3] = {position().x, position().y, 0.0};
    // Preset with the plane coordinates, which are what goes out when there is no composite to
    // convert them.
    double geo[3] = {world[0], world[1], 0.0};
    if (Compositing::Composite* composite = getComposite())
        composite->convertToLatLon(world, geo);
    out["longitude"] = geo[0];
    out["latitude"] = geo[1];
    out["zoom"] = zoom();
    out["lod"] = levelFor(zoom());
    out["type"] = getTypeName();
    return true;
}

bool OrthoInputLayer::setAnimation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::Composite* composite = getComposite();
    Input::PlaneCameraCommands::PathCommand path;
    // A path that cannot be read fails the command before anything is started, so a move already
    // running goes on undisturbed.
    if (!Input::PlaneCameraCommands::readPathCommand(params, answer, prototypeOf("setAnimation"), composite, path))
        return false;
    startPath(path.points, path.time, path.followDirection, path.fromCurrent, path.length);
    if (composite)
        composite->requestRedraw();
    return true;
}

bool OrthoInputLayer::setRotation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return rotateCommand(params, answer, prototypeOf("setRotation"));
}

bool OrthoInputLayer::getRotation(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!isVisible())
        return false;
    Compositing::answerMembers(answer)["value"] = reducedDegrees();
    return true;
}

bool OrthoInputLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("getPositionForScreenCoordinate"));
    double x = 0.0;
    double y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    const Point plane = worldPointUnder(x, y);
    const double world[3] = {plane.x, plane.y, 0.0};
    double geo[3] = {plane.x, plane.y, 0.0};
    if (Compositing::Composite* composite = getComposite())
        composite->convertToLatLon(world, geo);
    Json::Value& out = Compositing::answerMembers(answer);
    out["longitude"] = geo[0];
    out["latitude"] = geo[1];
    return true;
}

bool OrthoInputLayer::getDisplayBoundingBox(const Json::Value&, Json::Value& answer, Json::Value&)
{
    // The answer is copied from the last camera callback and not computed here, so the command
    // fails while no callback has been stored. It does not report m_displayBox, the limit set by
    // configure.
    if (m_cameraCallback.isNull())
        return false;
    Json::Value& out = Compositing::answerMembers(answer);
    const Json::Value& options = m_cameraCallback["options"];
    for (const std::string& name : options.getMemberNames())
        out[name] = options[name];
    return true;
}

// Moves the camera so that the given box fits the viewport. The limit in m_displayBox is left
// alone; only configure changes that.
bool OrthoInputLayer::setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setDisplayBoundingBox"));
    double geo[4] = {0.0, 0.0, 0.0, 0.0};
    if (!reader.mandatory("aabb-min-longitude", geo[0]) || !reader.mandatory("aabb-min-latitude", geo[1]) ||
        !reader.mandatory("aabb-max-longitude", geo[2]) || !reader.mandatory("aabb-max-latitude", geo[3]))
        return false;
    const Input::PlaneCameraCommands::MoveOptions move = Input::PlaneCameraCommands::readMoveOptions(reader, false);

    Compositing::Composite* composite = getComposite();
    const double inA[3] = {geo[0], geo[1], 0.0};
    const double inB[3] = {geo[2], geo[3], 0.0};
    double a[3] = {geo[0], geo[1], 0.0};
    double b[3] = {geo[2], geo[3], 0.0};
    if (composite) {
        composite->convertFromLatLon(inA, a);
        composite->convertFromLatLon(inB, b);
    }
    // Absolute differences let the two corners come in either order.
    double width = std::fabs(b[0] - a[0]);
    double height = std::fabs(b[1] - a[1]);
    const Point centre{(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5};
    // What the turned view must hold: the extents of the box's outline in view axes.
    Input::PlaneCameraCommands::turnedExtents(rotation(), width, height);
    // Zoom is world units per pixel, so the larger quotient is the one that shows the whole box:
    // 2000 units over 1000 pixels need 2, 600 units over 600 pixels need 1, and 2 is used. A
    // viewport side below one pixel contributes 0 instead of dividing by zero.
    const double horizontal = m_viewportWidth < 1 ? 0.0 : width / m_viewportWidth;
    const double vertical = m_viewportHeight < 1 ? 0.0 : height / m_viewportHeight;
    moveTo(centre, std::max(horizontal, vertical), move.time, move.jump);
    if (composite) {
        // The camera is written right here, without waiting for the layer's next update.
        applyCamera(composite->getCamera());
        buildCameraCallback();
        composite->requestRedraw();
    }
    return true;
}

bool OrthoInputLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // The base settings are read first, and this layer's reading follows on the same parameters.
    BaseMapInputLayer::configure(params, answer, results);
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    Input::readZoomLimits(reader, m_minZoom, m_maxZoom);
    // As listed: "min-lod" bounds the zoom value from below, "max-lod" from above.
    int32_t minLevel = -1;
    // For both levels -1 means not given. A level limit needs a converter, and since it is applied
    // after the plain zoom limits it replaces the one on its side.
    int32_t maxLevel = -1;
    reader.optional("min-lod", minLevel, -1);
    if (minLevel != -1 && m_lodService)
        m_minZoom = m_lodService->getResolution(minLevel) + 0.01;
    reader.optional("max-lod", maxLevel, -1);
    if (maxLevel != -1 && m_lodService)
        m_maxZoom = m_lodService->getResolution(maxLevel) - 0.01;
    // Has to follow both sources of limits, because a level may just have replaced either bound.
    Input::orderZoomLimits(reader, m_minZoom, m_maxZoom);
    reader.inPlace("smooth-zoom", m_smoothZoom);
    reader.inPlace("snap-to-lod", m_snapToLod);
    rebuildSnapStops(m_lodService);
    reader.inPlace("rotation-enable", m_rotationEnabled);
    reader.inPlace("double-tap-time", m_doubleTapTime);
    reader.inPlace("double-tap-factor", m_doubleTapFactor);
    // The stored delay is capped before it is narrowed to the 32 bits the reader fills; a larger
    // value would not survive the cast. The capped value is stored back even when the command has
    // no delay.
    int32_t delay = static_cast<int32_t>(std::min<int64_t>(m_zoomCallbackDelay, std::numeric_limits<int32_t>::max()));
    reader.inPlace("zoom-callback-delay", delay);
    m_zoomCallbackDelay = delay;

    // The display box: empty, then grown by each corner given, or by the far corner of the
    // plane on a side that is not, so a missing side stays unbounded.
    double box[4] = {kLargest, kLargest, -kLargest, -kLargest};
    auto grow = [&box](double x, double y) { Input::PlaneCameraCommands::growBox(box, x, y); };
    const char* const corners[2][2] = {{"aabb-min-longitude", "aabb-min-latitude"},
                                       {"aabb-max-longitude", "aabb-max-latitude"}};
    for (int corner = 0; corner < 2; ++corner) {
        // A corner counts only when both its numbers are present; a longitude alone is treated
        // like a missing corner. With only a minimum corner that converts to (10, 20), the box
        // runs from there to kLargest on both axes.
        if (isNumber(params, corners[corner][0]) && isNumber(params, corners[corner][1])) {
            const double in[3] = {params[corners[corner][0]].asDouble(), params[corners[corner][1]].asDouble(), 0.0};
            double out[3] = {in[0], in[1], 0.0};
            if (Compositing::Composite* composite = getComposite())
                composite->convertFromLatLon(in, out);
            grow(out[0], out[1]);
        } else {
            const double far = corner == 0 ? -kLargest : kLargest;
            grow(far, far);
        }
    }
    std::copy(box, box + 4, m_displayBox);

    // Written as a negated test so that NaN is caught along with zero and negative factors.
    if (!(m_doubleTapFactor > 0.0))
        m_doubleTapFactor = 5.0;
    return true;
}

// ---- Camera moves ----

void OrthoInputLayer::moveTo(const Point& destination, double target, uint64_t timeMs, bool jump)
{
    // When beginMove returns true there is nothing left to animate, and no interpolator is queued.
    if (beginMove(destination, target, timeMs))
        return;
    const int32_t owner = compositeId();
    const int64_t duration = durationOf(timeMs);
    Animation::AnimationList& list = Animation::AnimationList::instance();
    const Point from = position();
    // The interpolators write into these copies through raw pointers, so the copies start at the
    // current state, and the animations must be stopped before this object goes away.
    m_animatedCentre = from;
    m_animatedZoom = zoom();
    // Both centre axes and the zoom share one duration and one status, so they run as a single
    // move.
    list.add(duration,
             Foundation::SharedPtr<Animation::IInterpolator>(
                 new Animation::SinInterpolator<double>(owner, from.x, destination.x, &m_animatedCentre.x)),
             m_moveStatus);
    list.add(duration,
             Foundation::SharedPtr<Animation::IInterpolator>(
                 new Animation::SinInterpolator<double>(owner, from.y, destination.y, &m_animatedCentre.y)),
             m_moveStatus);
    Foundation::SharedPtr<Animation::IInterpolator> zoomMove;
    if (jump && m_lodService) {
        // The hop: the resolution of the level at which the whole distance spans 256 pixels.
        const double distance = std::hypot(destination.x - from.x, destination.y - from.y);
        const double top = m_lodService->getResolution(m_lodService->getLevelForResolution(distance / 256.0));
        // The hop is only the part by which the top exceeds the present zoom. A distance of 25600
        // units asks for 100 units per pixel; if that level's resolution is 100 and the zoom is
        // 10, the rise is 90. When the view is already wide enough the rise is 0.
        zoomMove.reset(new Animation::JumpInterpolator<double>(owner, zoom(), target, std::max(0.0, top - zoom()),
                                                               &m_animatedZoom));
    } else {
        // A jump without a converter ends up here too, as a plain eased zoom.
        zoomMove.reset(new Animation::SinInterpolator<double>(owner, zoom(), target, &m_animatedZoom));
    }
    list.add(duration, zoomMove, m_moveStatus);
}

void OrthoInputLayer::rotateTo(double degrees, uint64_t timeMs)
{
    // A heading that is not a number would leave the rotation NaN for good.
    if (!std::isfinite(degrees))
        return;
    m_animatedRotation = rotation();
    double current = 0.0;
    double target = 0.0;
    // Both results are in degrees, while the rotation and its animated copy are in radians, hence
    // the conversions below.
    Input::PlaneCameraCommands::shortestTurn(rotation(), degrees, current, target);
    // Ends only a turn that is still writing this field; a running move of centre or zoom carries
    // on. It comes before the field is set, so the old turn cannot overwrite the new heading.
    Animation::AnimationList::instance().stopTarget(&m_animatedRotation);
    if (timeMs == 0) {
        // A turn that lands at once holds nothing back: the next frame reports the camera there
        // (waiting for some later animation's end left it unreported).
        m_rotation.value = target * kPi / 180.0;
        m_animatedRotation = m_rotation.value;
        glideRedraw(0);
        return;
    }
    // The animation starts from the heading shortestTurn chose to count from, so the copy is set
    // to that same value and does not jump on the first step.
    m_animatedRotation = current * kPi / 180.0;
    Animation::AnimationList::instance().add(
        durationOf(timeMs),
        Foundation::SharedPtr<Animation::IInterpolator>(new Animation::SinInterpolator<double>(
            compositeId(), current * kPi / 180.0, target * kPi / 180.0, &m_animatedRotation)),
        m_rotationStatus);
}

void OrthoInputLayer::takeOverCamera(const Platform::Camera& camera)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    // Animations and glides are both ended before the new state is read in, otherwise leftover
    // motion would carry the camera away from the place it takes over.
    stopAnimations(true);
    m_rotation.release(now);
    m_pan.release(now);
    m_zoomAxis.coasting = false;

    Compositing::Composite* composite = getComposite();
    const double target[3] = {camera.target.x, camera.target.y, camera.target.z};
    double geo[3] = {target[0], target[1], target[2]};
    double ground[3] = {target[0], target[1], target[2]};
    // Going to geographic coordinates, setting the height to 0 and coming back gives the point on
    // the ground below the camera's target.
    if (composite) {
        composite->convertToLatLon(target, geo);
        geo[2] = 0.0;
        composite->convertFromLatLon(geo, ground);
    }
    double next = zoom();
    if (camera.isOrthographic()) {
        // Units per pixel measured along the diagonal: a view of 1600 by 1200 units on 800 by 600
        // pixels gives 2000 / 1000 = 2.
        const double pixels = std::hypot(static_cast<double>(camera.viewportWidth), static_cast<double>(camera.viewportHeight));
        if (pixels > 0.0)
            next = std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / pixels;
    } else {
        // For a perspective camera the scale is taken at the ground point: the distance from the
        // eye times pixelSize, so 500 units at 0.002 give a zoom of 1.
        next = std::sqrt((camera.eye.x - ground[0]) * (camera.eye.x - ground[0]) +
                         (camera.eye.y - ground[1]) * (camera.eye.y - ground[1]) +
                         (camera.eye.z - ground[2]) * (camera.eye.z - ground[2])) *
               camera.pixelSize;
    }
    // A camera without a size to read keeps the zoom this layer had.
    if (!std::isfinite(next) || !(next > 0.0))
        next = zoom();
    stopAnimations(false);
    // If the conversion gave no usable point the old centre stays, while the zoom is still taken
    // over.
    if (std::isfinite(ground[0]) && std::isfinite(ground[1])) {
        m_pan.value = Point{ground[0], ground[1]};
        m_animatedCentre = m_pan.value;
        m_focusPoint = m_pan.value;
    }
    m_zoomAxis.value = next;
    m_animatedZoom = next;
    // Set just before the call so that the hand-over is closed in the same way as a move that has
    // run its course; setProjection does the same.
    m_animating = true;
    onAnimationEnded();
}

void OrthoInputLayer::setProjection(Orvex::IProjection* projection)
{
    if (!projection || projection == m_projection)
        return;
    // The centre travels through longitude and latitude, so the map keeps showing the same place
    // although its plane coordinates change.
    double point[3] = {position().x, position().y, 0.0};
    if (m_projection)
        m_projection->toLonLat(point, 1, 1);
    m_projection = projection;
    m_projection->fromLonLat(point, 1, 1);
    m_followDirection = false;
    stopAnimations(false);
    // All three points are in plane coordinates, so each must be replaced; one left in the old
    // projection's units would pull the camera elsewhere.
    m_pan.value = Point{point[0], point[1]};
    m_animatedCentre = m_pan.value;
    m_focusPoint = m_pan.value;
    m_animating = true;
    onAnimationEnded();
}

} // namespace Map
