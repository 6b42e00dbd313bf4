// The viewshed layer: its table and commands, the animated updates, the per-frame copy into
// the render options' viewshed slots and the "viewshedUpdated" callbacks.
#include "Viewshed/ViewshedLayer.h"

#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Viewshed {

namespace {

// Command handlers turn JSON into records of m_viewsheds and only ask for a redraw; the render
// options see a change when update() next copies the records into the slots. A timed update gives
// each changed field its own interpolator, which writes straight into the stored record, so the
// animations must be stopped before a record goes away. update() also reads each record's
// animation status to decide whether sendCallback() reports the fields marked in changedMask, then
// resets that status for the next frame.
std::string prototypeOf(const char* command)
{
    return std::string("bool Viewshed::ViewshedLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

void logInfo(const char* command, const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Info, prototypeOf(command), message);
}

// Booleans are shut out explicitly, so that true is not taken as id 1 or as a duration of one
// second.
bool isNumber(const Json::Value& value) { return value.isNumeric() && !value.isBool(); }

const char* typeName(int32_t type)
{
    switch (type) {
    case ViewshedLayer::Directional: return "directional";
    case ViewshedLayer::Dome: return "dome";
    default: return "undefined";
    }
}

const char* interpolationName(int32_t mode)
{
    switch (mode) {
    case ViewshedLayer::Floor: return "floor";
    case ViewshedLayer::Linear: return "linear";
    case ViewshedLayer::Cubic: return "cubic";
    default: return "undefined";
    }
}

// Drops w; colour() below keeps it, because there it is the fourth colour component.
Json::Value position(const Foundation::Vector4<double>& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

Json::Value colour(const Foundation::Vector4<float>& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = static_cast<double>(v.x);
    out["y"] = static_cast<double>(v.y);
    out["z"] = static_cast<double>(v.z);
    out["w"] = static_cast<double>(v.w);
    return out;
}

// Exact comparison, used by animate() to skip unchanged fields: even the smallest difference
// counts as a change and starts an animation.
template <class T>
bool same(const Foundation::Vector4<T>& a, const Foundation::Vector4<T>& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
bool same(double a, double b) { return a == b; }

// Overwrites all the drawing attributes of the slot, so nothing stays behind from the viewshed
// that used it in the frame before. The id, change mask and animation state are bookkeeping of
// this layer and are not copied.
void copyToSlot(const ViewshedLayer::viewshedInfo& info, Compositing::RenderOptions::Viewshed& slot)
{
    slot.from = info.from;
    slot.to = info.to;
    slot.color0 = info.color[0];
    slot.color1 = info.color[1];
    slot.color2 = info.color[2];
    slot.color3 = info.color[3];
    slot.lineOfSightColor0 = info.lineOfSightColor[0];
    slot.lineOfSightColor1 = info.lineOfSightColor[1];
    slot.lineOfSightColor2 = info.lineOfSightColor[2];
    slot.lineOfSightColor3 = info.lineOfSightColor[3];
    for (int i = 0; i < 4; ++i)
        slot.viewDistance[i] = info.viewDistance[i];
    slot.fov = info.fov;
    slot.aspect = info.aspect;
    slot.nearPlane = info.nearPlane;
    slot.lineOfSight = info.lineOfSight;
    slot.domeThreatAnalysis = info.domeThreatAnalysis;
    slot.type = info.type;
    slot.blending = info.blending;
    slot.colorInterpolation = info.colorInterpolation;
    slot.lineOfSightColorInterpolation = info.lineOfSightColorInterpolation;
    slot.enabled = info.enabled;
}

// The viewshed's "id": -1 when it is not a number or lies outside the 32-bit range.
int32_t idFrom(const Json::Value& value)
{
    // The limits lie one outside the 32-bit range because the cast cuts off the fraction:
    // 2147483647.9 still becomes 2147483647, and 3.9 becomes 3. The negated test also sends NaN to
    // -1, since NaN fails both comparisons.
    const double d = value.asDouble();
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return -1;
    return static_cast<int32_t>(d);
}

} // namespace

// Each new record gets its own status, which lets update() dereference the pointer without a
// check. Copying a record shares the status, so writing an edited copy back over the stored record
// keeps the same one.
ViewshedLayer::viewshedInfo::viewshedInfo() : animationStatus(new Animation::AnimationStatus()) {}

Compositing::IBaseLayer* ViewshedLayer::create(int32_t id) { return new ViewshedLayer(id); }

ViewshedLayer::ViewshedLayer(int32_t id) : IBaseLayer(id) { registerCommands(); }

// The destructor body runs before the members are destroyed, so the records the interpolators
// point into still exist here.
ViewshedLayer::~ViewshedLayer() { stopAnimations(); }

void ViewshedLayer::registerCommands()
{
    addCommand("createViewshed", &ViewshedLayer::createViewshed);
    addCommand("getViewshed", &ViewshedLayer::getViewshed);
    addCommand("getViewsheds", &ViewshedLayer::getViewsheds);
    addCommand("updateViewshed", &ViewshedLayer::updateViewshed);
    addCommand("destroyViewshed", &ViewshedLayer::destroyViewshed);
}

void ViewshedLayer::redraw()
{
    // The slots change in the next update, which a host that draws on request runs only then.
    if (m_composite)
        m_composite->requestRedraw();
}

void ViewshedLayer::stopAnimations()
{
    // The interpolators write into the records: none may outlive its record.
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // One call per record is enough: animate() registers all the interpolators of a record under
    // the same status.
    for (auto& entry : m_viewsheds)
        animations.stop(entry.second.animationStatus);
}

void ViewshedLayer::disableSlots()
{
    if (!m_composite)
        return;
    // Covers the whole slot array, as update() does, and clears only the flag; the other values
    // stay until a later update() overwrites them.
    for (Compositing::RenderOptions::Viewshed& slot : m_composite->getRenderOptions().viewsheds)
        slot.enabled = false;
}

void ViewshedLayer::releaseResources()
{
    // Must come before clear(): the status handles are taken from the records, and the
    // interpolators hold the addresses of their fields.
    stopAnimations();
    m_viewsheds.clear();
    // A layer that is gone must not leave its viewsheds drawn.
    disableSlots();
}

void ViewshedLayer::setVisible(bool visible)
{
    // Showing the layer again needs no counterpart to disableSlots(), because the next update()
    // rewrites the slots from the table.
    IBaseLayer::setVisible(visible);
    // A hidden layer is not updated, so its slots would stay as last written.
    if (!visible)
        disableSlots();
}

// Returns a pointer into the map node, valid until that entry is erased. A missing or null id is
// logged and ends the search at once. An id of the wrong type gives a warning and goes on as -1,
// which matches no record since ids are handed out from 1 upwards. Parameters that are neither
// null nor an object also end up as -1.
ViewshedLayer::viewshedInfo* ViewshedLayer::findViewshed(const Json::Value& params, Json::Value& answer,
                                                         const char* command)
{
    const Json::Value* value = params.isObject() ? params.find("id", "id" + 2) : nullptr;
    if (params.isNull() || (params.isObject() && (!value || value->isNull()))) {
        logInfo(command, std::string("ViewshedLayer/") + command +
                             " : the id of the viewshed needs to be specified in the command");
        return nullptr;
    }
    int32_t id = -1;
    if (value) {
        if (isNumber(*value)) {
            id = idFrom(*value);
        } else {
            Compositing::ParameterReader reader(params, answer, prototypeOf(command));
            reader.warn(Compositing::ParameterReader::optionalMessage("id", "isNumeric"));
        }
    }
    const auto found = m_viewsheds.find(id);
    if (found == m_viewsheds.end()) {
        // Only an update logs an unknown id; reading or destroying one just returns false.
        if (std::string(command) == "updateViewshed")
            logInfo(command, Foundation::formatString(
                                 "ViewshedLayer/updateViewshed : a viewshed with the specified id (%d) wasn't found", id));
        return nullptr;
    }
    return &found->second;
}

bool ViewshedLayer::createViewshed(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    viewshedInfo info;
    // Read into a local record first, so rejected attributes leave the table unchanged and use up
    // no id.
    if (!readViewshedAttributes(params, info, false))
        return false;
    info.id = m_nextId++;
    m_viewsheds.emplace(info.id, info);
    Json::Value entry(Json::objectValue);
    entry["id"] = info.id;
    // The answer is an array holding one object, [{"id": 1}] for the first viewshed created.
    answer = Json::Value(Json::arrayValue);
    answer.append(entry);
    redraw();
    return true;
}

bool ViewshedLayer::getViewshed(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const viewshedInfo* info = findViewshed(params, answer, "getViewshed");
    if (!info)
        return false;
    // During an animation these are the values of the moment, since the interpolators write into
    // this same record.
    Json::Value& out = Compositing::answerMembers(answer);
    out["id"] = info->id;
    out["enabled"] = info->enabled;
    out["fov"] = info->fov;
    out["aspect"] = info->aspect;
    out["nearPlane"] = info->nearPlane;
    out["lineOfSight"] = info->lineOfSight;
    out["domeThreatAnalysis"] = info->domeThreatAnalysis;
    out["type"] = typeName(info->type);
    out["blending"] = info->blending == 0 ? "default" : "undefined";
    out["colorInterpolation"] = interpolationName(info->colorInterpolation);
    out["lineOfSightColorInterpolation"] = interpolationName(info->lineOfSightColorInterpolation);
    out["from"] = position(info->from);
    out["to"] = position(info->to);
    Json::Value distances(Json::arrayValue);
    for (double distance : info->viewDistance)
        distances.append(distance);
    out["viewDistance"] = distances;
    for (int i = 0; i < 4; ++i) {
        out[kColorKeys[i]] = colour(info->color[i]);
        out[kLineOfSightColorKeys[i]] = colour(info->lineOfSightColor[i]);
    }
    return true;
}

bool ViewshedLayer::getViewsheds(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::ArrayIndex i = 0;
    // Ids come out in ascending order, for instance [1, 3] after 2 was destroyed. With an empty
    // table the answer is left as it was passed in.
    for (const auto& entry : m_viewsheds)
        answer[i++] = entry.first;
    return true;
}

bool ViewshedLayer::updateViewshed(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    viewshedInfo* stored = findViewshed(params, answer, "updateViewshed");
    if (!stored)
        return false;

    double duration = 0.0;
    // The parameters are known to be an object here, because findViewshed() finds no record for
    // anything else.
    if (const Json::Value* value = params.find("duration", "duration" + 8)) {
        // Not a finite, non-negative number of seconds: changed at once, as a wrong type is.
        if (!value->isNull() && (!isNumber(*value) || !std::isfinite(value->asDouble()) || value->asDouble() < 0.0)) {
            Compositing::ParameterReader reader(params, answer, prototypeOf("updateViewshed"));
            reader.warn(Compositing::ParameterReader::optionalMessage("duration", "isNumeric"));
        } else if (!value->isNull()) {
            // The cap keeps the later conversion to milliseconds in range: 1e7 s becomes 1e10 ms,
            // which fits easily in 64 bits.
            duration = std::min(value->asDouble(), kLongestDurationSeconds);
        }
    }

    // Two copies are taken: `old` keeps the start values while animate() writes into the stored
    // record, and `next` collects the new attributes, so a rejected command changes nothing. If an
    // animation is under way, `old` holds its intermediate values and the new one starts from
    // there.
    const viewshedInfo old = *stored;
    viewshedInfo next = *stored;
    if (!readViewshedAttributes(params, next, true))
        return false;

    // A duration of exactly 0.1 s still counts as immediate; 0.25 s is animated over 250 ms.
    if (duration <= kImmediateDurationSeconds) {
        // In place: running interpolators keep writing into this record until they end.
        *stored = next;
    } else {
        animate(*stored, old, next, static_cast<int64_t>(duration * 1000.0));
        // These attributes have no steps in between, so they take their new values at the start of
        // the animation. They have no change bit either, and callbacks do not report them.
        stored->enabled = next.enabled;
        stored->type = next.type;
        stored->blending = next.blending;
        stored->colorInterpolation = next.colorInterpolation;
        stored->lineOfSightColorInterpolation = next.lineOfSightColorInterpolation;
    }
    redraw();
    return true;
}

void ViewshedLayer::animate(viewshedInfo& stored, const viewshedInfo& old, const viewshedInfo& next, int64_t durationMs)
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // Ends the earlier animation of this record first, otherwise two interpolators could write
    // into the same field.
    animations.stop(stored.animationStatus);
    const int owner = m_composite ? m_composite->getId() : -1;
    // Starts one field. A field whose value does not change gets neither an interpolator nor a
    // bit: a change of fov from 60 to 90 alone adds one interpolator and sets only kFovBit.
    const auto start = [&](auto& field, const auto& from, const auto& to, uint32_t bit) {
        if (same(from, to))
            return;
        using T = std::decay_t<decltype(field)>;
        // T is the plain field type, a double or one of the two vector types. The interpolator is
        // given the field's address, so the field must belong to the stored record and not to a
        // copy.
        Foundation::SharedPtr<Animation::IInterpolator> interpolator(
            new Animation::LinearInterpolator<T>(owner, from, to, &field));
        // Puts the field at the start value before the interpolator is added, whatever it held by
        // then.
        field = from;
        animations.add(durationMs, interpolator, stored.animationStatus);
        // Bits are added to those already set, so fields of an interrupted animation are still
        // reported until update() clears the mask.
        stored.changedMask |= bit;
    };
    start(stored.aspect, old.aspect, next.aspect, kAspectBit);
    start(stored.nearPlane, old.nearPlane, next.nearPlane, kNearPlaneBit);
    for (int i = 0; i < 4; ++i) {
        start(stored.color[i], old.color[i], next.color[i], colorBit(i));
        start(stored.lineOfSightColor[i], old.lineOfSightColor[i], next.lineOfSightColor[i], lineOfSightColorBit(i));
        start(stored.viewDistance[i], old.viewDistance[i], next.viewDistance[i], viewDistanceBit(i));
    }
    start(stored.fov, old.fov, next.fov, kFovBit);
    start(stored.from, old.from, next.from, kFromBit);
    start(stored.to, old.to, next.to, kToBit);
    start(stored.lineOfSight, old.lineOfSight, next.lineOfSight, kLineOfSightBit);
    start(stored.domeThreatAnalysis, old.domeThreatAnalysis, next.domeThreatAnalysis, kDomeThreatAnalysisBit);
}

bool ViewshedLayer::destroyViewshed(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const viewshedInfo* info = findViewshed(params, answer, "destroyViewshed");
    if (!info)
        return false;
    // The id is copied because `info` points into the node that erase() destroys.
    const int32_t id = info->id;
    // Stopped before the erase, while the status and the fields being written still exist.
    Animation::AnimationList::instance().stop(info->animationStatus);
    m_viewsheds.erase(id);
    redraw();
    return true;
}

void ViewshedLayer::update(Compositing::LayerFrameContext& context)
{
    if (context.renderOptions) {
        Compositing::RenderOptions::Viewshed* slots = context.renderOptions->viewsheds;
        // The lowest ids get the slots. With three viewsheds, slots 0 to 2 are filled and 3 to 7
        // receive `empty`, whose enabled flag is false; with ten, the two highest ids are not
        // drawn. A disabled viewshed still takes up a slot.
        auto next = m_viewsheds.begin();
        const viewshedInfo empty;
        for (int k = 0; k < Compositing::RenderOptions::kViewshedCount; ++k)
            copyToSlot(next != m_viewsheds.end() ? (next++)->second : empty, slots[k]);
    }

    for (auto& entry : m_viewsheds) {
        viewshedInfo& info = entry.second;
        Animation::AnimationStatus& status = *info.animationStatus;
        // The end of an animation and newly added interpolators are reported without throttling,
        // so the host gets the final values even if a callback went out just before. Frames in
        // between are throttled.
        if (status.state & Animation::AnimationStatus::Stopped) {
            sendCallback(info, false);
            // Cleared only after the callback, which reads the mask to choose what to send.
            info.changedMask = 0;
        } else if (status.addedCount != 0) {
            sendCallback(info, false);
        } else if (status.state & Animation::AnimationStatus::Running) {
            sendCallback(info, true);
        }
        // The status is consumed here, so that one event is not reported again in the next frame.
        status.state = Animation::AnimationStatus::Idle;
        status.addedCount = 0;
    }
}

void ViewshedLayer::sendCallback(viewshedInfo& info, bool throttled)
{
    if (throttled) {
        const int64_t now = Orvex::engineServices().frameTimeMs();
        // If the last throttled callback was at 1000 ms, the next goes out at 1030 ms or later.
        // Unthrottled callbacks do not touch this time.
        if (now < info.lastCallbackMs + kCallbackIntervalMs)
            return;
        info.lastCallbackMs = now;
    }
    const uint32_t mask = info.changedMask;
    // An empty mask means that no attribute was animated, so there is nothing to report.
    if (mask == 0 || !m_composite)
        return;

    Json::Value viewshed(Json::objectValue);
    viewshed["id"] = info.id;
    // The keys differ from those of getViewshed(): "pos" carries what is called "from" there, and
    // "dir" carries "to".
    if (mask & kFromBit)
        viewshed["pos"] = position(info.from);
    if (mask & kToBit)
        viewshed["dir"] = position(info.to);
    // The three bit groups do not overlap: for i from 0 to 3 the distances use 4 to 32, the
    // colours 64 to 512 and the line of sight colours 1024 to 8192, just below kFovBit.
    for (int i = 0; i < 4; ++i) {
        // Entries before a changed one stay null.
        if (mask & viewDistanceBit(i))
            viewshed["viewDistance"][i] = info.viewDistance[i];
        if (mask & colorBit(i))
            viewshed[kColorKeys[i]] = colour(info.color[i]);
        if (mask & lineOfSightColorBit(i))
            viewshed[kLineOfSightColorKeys[i]] = colour(info.lineOfSightColor[i]);
    }
    const struct {
        uint32_t bit;
        const char* key;
        double value;
    } scalars[] = {{kFovBit, "fov", info.fov},
                   {kAspectBit, "aspect", info.aspect},
                   {kNearPlaneBit, "nearPlane", info.nearPlane},
                   {kLineOfSightBit, "lineOfSight", info.lineOfSight},
                   {kDomeThreatAnalysisBit, "domeThreatAnalysis", info.domeThreatAnalysis}};
    for (const auto& scalar : scalars)
        if (mask & scalar.bit)
            viewshed[scalar.key] = scalar.value;

    Json::Value callback(Json::objectValue);
    callback["action"] = "viewshedUpdated";
    Json::Value& options = callback["options"];
    options["layer-id"] = m_id;
    options["viewshed"] = viewshed;
    m_composite->sendCallback(callback);
}

} // namespace Viewshed
