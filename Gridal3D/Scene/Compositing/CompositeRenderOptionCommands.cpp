// The composite's render-option commands: "setRenderOption" and "toggleRenderOption" write the
// options named in their parameters (with the animated "value", the blur fade, clamps and clip
// planes given in longitude and latitude); "getRenderOption" answers the readable options.
#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"

#include "Platform/Vector3.h"

#include <algorithm>
#include <cstdint>
#include <json/json.h>
#include <limits>
#include <set>
#include <vector>

namespace Compositing {

namespace {

// Reads render options from a JSON object into the composite's stored options, and copies them
// back out on request. Set and toggle share writeRenderOptions, which takes one OptionWriter
// through the keys in a fixed order; the writer stores a given value straight into its field, and
// its toggle switch decides how booleans act and which keys are skipped. Work that depends on
// several keys follows the reads: the blur fade compares the flag before and after, clip planes
// are converted once the degrees flag is known, and pass counts are adjusted last. Answers
// therefore show converted and clamped values.
const char* const kSetPrototype =
    "bool Compositing::Composite::setRenderOption(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
// The prototype texts identify the command in the reader's messages and in the log, so they are
// chosen by the same switch that selects set or toggle behaviour.
const char* const kTogglePrototype =
    "bool Compositing::Composite::toggleRenderOption(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

const char* const kClipPlaneKeys[RenderOptions::kClipPlaneCount][2] = {{"clipplane0.pos", "clipplane0.dir"},
                                                                        {"clipplane1.pos", "clipplane1.dir"},
                                                                        {"clipplane2.pos", "clipplane2.dir"},
                                                                        {"clipplane3.pos", "clipplane3.dir"}};

// The fade takes this long whatever distance is left, so a fade reversed halfway moves more slowly
// than a full one.
const int64_t kBlurFadeMs = 500;
// Has to stay even: the clamp to this limit runs after the blur count was made even and must not
// turn it odd again.
const int32_t kMaxBlurPasses = 32;

// Booleans are shut out explicitly, so true and false are reported as a wrong type instead of
// being stored as 1 and 0.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// Whole milliseconds, clamped to what a signed 64-bit count holds; a negative time means none.
int64_t toMilliseconds(const Json::Value& value)
{
    // JsonCpp also reports a real with a whole value in range as an Int64, so 500 and 500.0 both
    // leave here. Going through double would lose exactness above 2^53.
    if (value.isInt64())
        return value.asInt64() < 0 ? 0 : value.asInt64();
    // Only values above the signed maximum get this far, because smaller ones were taken by the
    // Int64 test.
    if (value.isUInt64())
        return std::numeric_limits<int64_t>::max();
    const double d = value.asDouble();
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(d > 0.0))
        return 0;
    // The literal rounds to 2^63 as a double, the first value that does not fit. The test must
    // precede the cast, since converting an out-of-range double to an integer is undefined.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    // The fraction is cut off, not rounded: 16.9 gives 16, and 0.4 gives 0, which counts as no
    // time at all.
    return static_cast<int64_t>(d);
}

// Reads option keys in their value forms. Absent and null keys change nothing; wrong types
// are warnings (and, for a flag given to toggle, the error that stops the command).
class OptionWriter {
public:
    // The parameters are held by reference and must outlive the writer.
    OptionWriter(const Json::Value& params, Json::Value& answer, const char* prototype, bool toggle)
        : m_params(params), m_reader(params, answer, prototype), m_toggle(toggle)
    {
    }

    bool toggle() const { return m_toggle; }

    // Looks up a key without creating it and folds absent, null and "parameters are not an object"
    // into one null result. The readers below rely on this to leave their target alone.
    const Json::Value* member(const char* key) const
    {
        // JsonCpp's find accepts only objects and null, so an array or a string must be turned
        // away before the call.
        if (!m_params.isObject())
            return nullptr;
        const Json::Value* value = m_params.find(key, key + std::char_traits<char>::length(key));
        return (value && !value->isNull()) ? value : nullptr;
    }

    // Overwrites the target only with a number. A string such as "2.2" gives a warning and the old
    // value stays, so callers pass the stored option itself as its own default.
    void number(const char* key, float& out)
    {
        if (const Json::Value* value = member(key)) {
            if (isNumber(*value))
                out = jsonToFloat(*value);
            else
                m_reader.warn(ParameterReader::optionalMessage(key, "isNumeric"));
        }
    }

    // Same contract as number(), with the narrowing to 32 bits left to jsonToInt32.
    void integer(const char* key, int32_t& out)
    {
        if (const Json::Value* value = member(key)) {
            if (isNumber(*value))
                out = jsonToInt32(*value);
            else
                m_reader.warn(ParameterReader::optionalMessage(key, "isNumeric"));
        }
    }

    // Same contract as number(), but a given negative time is stored as 0 and not ignored.
    void milliseconds(const char* key, int64_t& out)
    {
        if (const Json::Value* value = member(key)) {
            if (isNumber(*value))
                out = toMilliseconds(*value);
            else
                m_reader.warn(ParameterReader::optionalMessage(key, "isNumeric"));
        }
    }

    // Set stores the boolean; toggle inverts on true and clears on false. False when toggle
    // met a value that is not a boolean: the command stops there.
    bool flag(const char* key, bool& out)
    {
        // An absent key is a success, so a false result means that toggle met a wrong type and has
        // already reported it.
        const Json::Value* value = member(key);
        if (!value)
            return true;
        if (!value->isBool()) {
            if (m_toggle) {
                m_reader.error(ParameterReader::mandatoryMessage(key, "isBool"));
                return false;
            }
            // Set goes on after a wrong type and keeps the old value, so in set mode this method
            // returns true on every path.
            m_reader.warn(ParameterReader::optionalMessage(key, "isBool"));
            return true;
        }
        // With the option on, toggle turns it off for true and for false alike; with the option
        // off, true turns it on and false leaves it off.
        if (!m_toggle)
            out = value->asBool();
        else
            out = value->asBool() ? !out : false;
        return true;
    }

    // A flag that toggle does not accept (toggle ignores it without a message).
    void setOnlyFlag(const char* key, bool& out)
    {
        // The result can be dropped because flag() cannot fail in set mode, the only mode that
        // reaches it.
        if (!m_toggle)
            flag(key, out);
    }

    // Vectors: an object with "x", "y", "z" ("w") members (and "r", "g", "b", "a" for a colour,
    // read after them), or an array of which the first `width` elements are used. Numbers are
    // read in single precision whatever the stored type. A three-vector clears w when given.
    template <class T>
    void vector(const char* key, Foundation::Vector4<T>& out, int width, bool colour = false)
    {
        const Json::Value* value = member(key);
        if (!value)
            return;
        // Pointers to the four members let the array and object forms share an index without
        // relying on the memory layout of the vector.
        T* components[4] = {&out.x, &out.y, &out.z, &out.w};
        if (value->isArray()) {
            // A short array changes only its leading components: [5, 6] on a width of 4 sets x and
            // y and keeps z and w. Extra elements are ignored.
            const int count = std::min(static_cast<int>(value->size()), width);
            for (int i = 0; i < count; ++i) {
                const Json::Value& element = (*value)[static_cast<Json::ArrayIndex>(i)];
                // A non-number in an array is skipped without a warning, whereas a wrong member of
                // an object is reported by component().
                if (isNumber(element))
                    *components[i] = static_cast<T>(jsonToFloat(element));
            }
        } else if (value->isObject()) {
            static const char* const xyzw[] = {"x", "y", "z", "w"};
            static const char* const rgba[] = {"r", "g", "b", "a"};
            for (int i = 0; i < width; ++i)
                component(*value, xyzw[i], *components[i]);
            // Reading the colour names second makes them win: {"x": 1, "r": 0.5} ends with x at
            // 0.5.
            if (colour) {
                for (int i = 0; i < width; ++i)
                    component(*value, rgba[i], *components[i]);
            }
        } else {
            // Any other type returns before w is cleared, so the vector stays exactly as it was.
            return;
        }
        // Reached for every array or object, even an empty one, so w is 0 after a three-wide read
        // whatever it held before.
        if (width == 3)
            out.w = T(0);
    }

    // Every fourth number completes one entry; a version bump for every given table.
    void colourTable(const char* key, std::vector<Foundation::Vector4<float>>& table, int32_t& version)
    {
        const Json::Value* value = member(key);
        if (!value)
            return;
        // The version stops at the maximum because signed overflow is undefined. It rises before
        // the type is checked, so a value that is not an array changes the version but not the
        // table.
        if (version < std::numeric_limits<int32_t>::max())
            ++version;
        if (!value->isArray())
            return;
        // The new table replaces the old one, and an empty array leaves it empty.
        table.clear();
        // Integer division drops an incomplete tail: 10 numbers make 2 entries and the last 2
        // numbers are ignored.
        const Json::ArrayIndex entries = value->size() / 4;
        for (Json::ArrayIndex e = 0; e < entries; ++e) {
            float c[4];
            for (Json::ArrayIndex i = 0; i < 4; ++i) {
                const Json::Value& element = (*value)[4 * e + i];
                // A non-number keeps its place in the table as 0 so later entries stay aligned.
                c[i] = isNumber(element) ? jsonToFloat(element) : 0.0f;
            }
            table.push_back(Foundation::Vector4<float>{c[0], c[1], c[2], c[3]});
        }
    }

    // Replaces the whole set. An empty array clears it, duplicates collapse into one id,
    // non-numbers are left out, and a value that is not an array changes nothing.
    void idSet(const char* key, std::set<int32_t>& ids)
    {
        const Json::Value* value = member(key);
        if (!value || !value->isArray())
            return;
        ids.clear();
        for (const Json::Value& element : *value) {
            if (isNumber(element))
                ids.insert(jsonToInt32(element));
        }
    }

    // Exactly 16 numbers in storage order, full precision; non-numbers keep their entry.
    void matrix(const char* key, double out[16])
    {
        // The size is checked before anything is written, so a matrix of the wrong length cannot
        // be applied in part.
        const Json::Value* value = member(key);
        if (!value || !value->isArray() || value->size() != 16)
            return;
        for (Json::ArrayIndex i = 0; i < 16; ++i) {
            const Json::Value& element = (*value)[i];
            if (isNumber(element))
                out[i] = element.asDouble();
        }
    }

    // Toggle passes over the key silently, as with setOnlyFlag.
    void setOnlyVector3(const char* key, Foundation::Vector4<float>& out)
    {
        if (!m_toggle)
            vector(key, out, 3);
    }

    void setOnlyMatrix(const char* key, double out[16])
    {
        if (!m_toggle)
            matrix(key, out);
    }

private:
    // Reads one named member of a vector object. Absent and null members keep their old value, so
    // {"y": 2} moves only y; a warning names the member, such as "y", and not the option it
    // belongs to.
    template <class T>
    void component(const Json::Value& object, const char* name, T& out)
    {
        const Json::Value* value = object.find(name, name + std::char_traits<char>::length(name));
        if (!value || value->isNull())
            return;
        if (isNumber(*value))
            out = static_cast<T>(jsonToFloat(*value));
        else
            m_reader.warn(ParameterReader::optionalMessage(name, "isNumeric"));
    }

    const Json::Value& m_params;
    ParameterReader m_reader;
    bool m_toggle;
};

// Turns a clip plane given as longitude, latitude, height with a direction in east, north and
// up components into world coordinates. A failing conversion leaves the plane as it was.
void convertClipPlane(Orvex::IProjection& projection, RenderOptions::ClipPlane& plane)
{
    // The conversion works on a local copy, which is what keeps the plane intact when it fails.
    double point[3] = {plane.position.x, plane.position.y, plane.position.z};
    if (!projection.fromLonLat(point, 1, 1))
        return;
    plane.position.x = point[0];
    plane.position.y = point[1];
    plane.position.z = point[2];
    const Platform::Vector3 world{point[0], point[1], point[2]};
    // The world origin is taken as the earth's centre, so the distance from it is the length of
    // the position vector.
    const double length = Foundation::length(world);
    // At the earth's centre there is no local frame: the direction stays as given.
    if (length == 0.0) {
        plane.direction.w = 0.0;
        return;
    }
    // Up points from the centre through the position, east is horizontal and at right angles to
    // it, and north completes the frame. For a point on the positive x axis, up is (1, 0, 0), east
    // (0, 1, 0) and north (0, 0, 1).
    const Platform::Vector3 up = world * (1.0 / length);
    const Platform::Vector3 east = Foundation::normalize(Platform::Vector3{-up.y, up.x, 0.0});
    const Platform::Vector3 north = Foundation::cross(up, east);
    // The components are copied first because the assignments below overwrite the direction while
    // later rows still need the original values.
    const double dx = plane.direction.x;
    const double dy = plane.direction.y;
    const double dz = plane.direction.z;
    // Each row sums the three axes weighted by the given components. On the positive x axis a
    // direction of (0, 0, 1), straight up, becomes (1, 0, 0).
    plane.direction.x = east.x * dx + north.x * dy + up.x * dz;
    plane.direction.y = east.y * dx + north.y * dy + up.y * dz;
    plane.direction.z = east.z * dx + north.z * dy + up.z * dz;
    plane.direction.w = 0.0;
}

// Components are widened to double for the answer. The switch leaves w out for options that are
// read as three components.
Json::Value vectorAnswer(const Foundation::Vector4<float>& v, bool withW)
{
    Json::Value object(Json::objectValue);
    object["x"] = static_cast<double>(v.x);
    object["y"] = static_cast<double>(v.y);
    object["z"] = static_cast<double>(v.z);
    if (withW)
        object["w"] = static_cast<double>(v.w);
    return object;
}

// Used for the clip planes, whose w is not part of the answer.
Json::Value vectorAnswer(const Foundation::Vector4<double>& v)
{
    Json::Value object(Json::objectValue);
    object["x"] = v.x;
    object["y"] = v.y;
    object["z"] = v.z;
    return object;
}

// Pass counts are answered unsigned; a negative count has no unsigned value and answers 0.
Json::Value passCount(int32_t count)
{
    return Json::Value(static_cast<Json::UInt>(count < 0 ? 0 : count));
}

} // namespace

// Binds the command names to their handlers; the keys themselves are handled in writeRenderOptions
// and getRenderOption.
void Composite::registerRenderOptionCommands()
{
    using C = Composite;
    addCommand("setRenderOption", this, &C::setRenderOption);
    addCommand("toggleRenderOption", this, &C::toggleRenderOption);
    addCommand("getRenderOption", this, &C::getRenderOption);
}

// The third parameter is unused, and toggle differs only in the switch it passes on.
bool Composite::setRenderOption(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return writeRenderOptions(params, answer, false);
}

bool Composite::toggleRenderOption(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return writeRenderOptions(params, answer, true);
}

// Applies the given keys to the stored options and returns false as soon as toggle meets a flag of
// the wrong type. Options are written as they are read, so those ahead of the failing key keep
// their new values. Set does not take that exit.
bool Composite::writeRenderOptions(const Json::Value& params, Json::Value& answer, bool toggle)
{
    const char* prototype = toggle ? kTogglePrototype : kSetPrototype;
    OptionWriter w(params, answer, prototype, toggle);
    RenderOptions& o = m_renderOptions;
    Animation::AnimationList& animations = Animation::AnimationList::instance();

    // The animated "value": a new call stops the previous animation where it stands.
    int64_t time = 0;
    // Starting from the current blend value makes it the target when "value" is absent.
    float value = o.blendValue;
    w.milliseconds("time", time);
    w.number("value", value);
    // Stopping comes before the branch, so an old animation cannot go on writing over a value set
    // directly, and a new one starts from where the old one stopped. With the blend at 0.2, a
    // value of 1 and a time of 400 run from 0.2 to 1.
    animations.stop(m_animationStatus);
    if (time <= 0) {
        o.blendValue = value;
    } else {
        Foundation::SharedPtr<Animation::IInterpolator> blend(
            new Animation::SinInterpolator<float>(m_id, o.blendValue, value, &o.blendValue));
        animations.add(time, blend, m_animationStatus);
    }
    // Must be taken before the flags are read, as it is the only record of the old state for the
    // fade further down.
    const bool blurBefore = o.blurFilter;

    if (toggle && !params.isObject() && !params.isNull()) {
        // Null passes as "no options", but toggle refuses any other non-object. Set has no such
        // check and simply finds no keys in it.
        Foundation::logLine(Foundation::LogLevel::Warning, prototype, ParameterReader::kNotAnObject);
        appendRecord(answer, "error", ParameterReader::kNotAnObject);
        return false;
    }

    w.number("camera-focus-width", o.cameraFocusWidth);
    w.number("camera-focus-distance", o.cameraFocusDistance);
    // Short-circuit evaluation keeps the flags in order and stops at the first failure, so nothing
    // after it is read.
    if (!w.flag("depth-of-field-filter", o.depthOfFieldFilter) || !w.flag("bloom-filter", o.bloomFilter) ||
        !w.flag("blur-filter", o.blurFilter) || !w.flag("stereoscopic", m_stereoscopic))
        return false;
    // Toggle takes the headset switch before anti-aliasing.
    if (toggle) {
        if (!w.flag("render-in-oculus", m_renderInOculus) || !w.flag("anti-aliasing", o.antiAliasing))
            return false;
    } else {
        // Results are ignored here since flag() returns true throughout in set mode. The hololens
        // switch is read only on this branch.
        w.flag("anti-aliasing", o.antiAliasing);
        w.flag("render-in-oculus", m_renderInOculus);
        w.flag("render-in-hololens", m_renderInHololens);
    }
    if (!w.flag("hdr-filter", o.hdrFilter) || !w.flag("hdr-forward", o.hdrForward) ||
        !w.flag("hdr-auto-update", o.hdrAutoUpdate))
        return false;
    // Refreshed on each call that gets this far, whether or not "hdr-filter" was among the keys.
    o.hdrFilterApplied = o.hdrFilter;
    w.number("hdr-gamma", o.hdrGamma);
    w.vector("hdr-offset", o.hdrOffset, 4);
    w.vector("hdr-min", o.hdrMin, 4);
    w.vector("hdr-max", o.hdrMax, 4);
    w.number("hdr-tolerance-min", o.hdrToleranceMin);
    w.number("hdr-tolerance-max", o.hdrToleranceMax);
    w.integer("bloom-pass-count", o.bloomPassCount);
    w.integer("blur-pass-count", o.blurPassCount);
    w.number("bloom-strength", o.bloomStrength);
    w.colourTable("color-table", o.colorTable, o.colorTableVersion);
    if (!w.flag("color-transform", o.colorTransform))
        return false;
    w.setOnlyFlag("color-transform-forward", o.colorTransformForward);
    if (!w.flag("ambient-occlusion", o.ambientOcclusion))
        return false;
    w.number("ambient-occlusion-size", o.ambientOcclusionSize);
    if (!w.flag("edge-enhance", o.edgeEnhance))
        return false;
    w.number("edge-enhance-threshold", o.edgeEnhanceThreshold);
    if (!w.flag("shadow-mapping", o.shadowMapping))
        return false;
    w.number("shadow-mapping-size", o.shadowMappingSize);
    w.vector("shadow-mapping-cascade-scale", o.shadowMappingCascadeScale, 4);
    w.vector("shadow-mapping-direction", o.shadowMappingDirection, 3);
    w.number("shadow-mapping-depthoffset", o.shadowMappingDepthOffset);
    if (!w.flag("shadow-mapping-shadows", o.shadowMappingShadows))
        return false;
    w.setOnlyFlag("shadow-mapping-deferred-light", o.shadowMappingDeferredLight);
    w.setOnlyFlag("shadow-mapping-separate-depth", o.shadowMappingSeparateDepth);
    if (!w.flag("sun-tracking", o.sunTracking))
        return false;
    w.milliseconds("sun-time", o.sunTime);
    if (!w.flag("godray-filter", o.godrayFilter))
        return false;
    w.number("godray-strength", o.godrayStrength);
    w.number("godray-attenuation", o.godrayAttenuation);
    if (!w.flag("seamline-marking", o.seamlineMarking))
        return false;
    w.number("earth-shadow-factor", o.earthShadowFactor);
    // The factor is reduced to a switch: 0.3 is stored as 1, while 0 and negative numbers are
    // stored as 0.
    o.earthShadowFactor = o.earthShadowFactor > 0.0f ? 1.0f : 0.0f;
    w.number("earth-ambient-factor", o.earthAmbientFactor);
    w.number("transparent-layer-alpha", o.transparentLayerAlpha);
    w.idSet("transparent-layers", o.transparentLayers);

    // The blur fades in or out over half a second from wherever it stands; it runs under the
    // shared handle so that the next call's stop of this composite's animations spares it.
    if (o.blurFilter != blurBefore) {
        // Removes a fade still running on this value, so that two animations do not write the same
        // float. The new one then starts from the amount reached.
        animations.stopTarget(&o.blurAmount);
        Foundation::SharedPtr<Animation::IInterpolator> fade(new Animation::SinInterpolator<float>(
            m_id, o.blurAmount, o.blurFilter ? 1.0f : 0.0f, &o.blurAmount));
        animations.add(kBlurFadeMs, fade, Animation::AnimationList::defaultStatus());
    }

    w.vector("marker-position", o.markerPosition, 3);
    w.vector("marker-color", o.markerColor, 4, true);
    w.number("marker-radius", o.markerRadius);
    w.integer("chroma-texture", o.chromaTexture);
    w.integer("luma-texture", o.lumaTexture);
    // Planes are stored as given at this point; whether they are in degrees is settled by the flag
    // read after them.
    for (int i = 0; i < RenderOptions::kClipPlaneCount; ++i) {
        w.vector(kClipPlaneKeys[i][0], o.clipPlanes[i].position, 3);
        w.vector(kClipPlaneKeys[i][1], o.clipPlanes[i].direction, 3);
    }
    if (!w.flag("clipplanes-in-latlon", o.clipPlanesInLatLon))
        return false;
    // Stored planes may already be in world coordinates from an earlier call, and converting them
    // again would corrupt them. Only positions named in this call qualify; null counts as not
    // given.
    bool positionGiven[RenderOptions::kClipPlaneCount];
    for (int i = 0; i < RenderOptions::kClipPlaneCount; ++i)
        positionGiven[i] = w.member(kClipPlaneKeys[i][0]) != nullptr;
    if (!w.flag("xray-selection", o.xraySelection) || !w.flag("volumetric-clouds", o.volumetricClouds) ||
        !w.flag("cloud-animation", o.cloudAnimation))
        return false;
    w.number("cloud-altitude", o.cloudAltitude);
    w.number("cloud-density", o.cloudDensity);
    w.number("cloud-height-scale", o.cloudHeightScale);
    w.integer("cloud-quality", o.cloudQuality);
    // Quality is held to 0 through 3: -1 becomes 0 and 7 becomes 3.
    o.cloudQuality = o.cloudQuality < 0 ? 0 : (o.cloudQuality > 3 ? 3 : o.cloudQuality);
    if (!w.flag("fog", o.fog))
        return false;
    w.number("fog-density", o.fogDensity);
    w.number("fog-height-scale", o.fogHeightScale);
    w.vector("fog-color", o.fogColor, 4, true);
    if (!w.flag("show-sdk-version", o.showSdkVersion))
        return false;
    w.setOnlyVector3("epipolar-normal", o.epipolarNormal);
    w.setOnlyMatrix("epipolar-orientation", o.epipolarOrientation);

    // Toggle converts with any geocentric projection; set only while positions are in degrees.
    if (m_projection && o.geocentric && (toggle || o.clipPlanesInLatLon)) {
        // A direction is converted only along with its position, because the local frame is built
        // from that position.
        for (int i = 0; i < RenderOptions::kClipPlaneCount; ++i) {
            if (positionGiven[i])
                convertClipPlane(*m_projection, o.clipPlanes[i]);
        }
    }

    // Setting the lowest bit makes the bloom count odd, so 4 becomes 5; clearing it makes the blur
    // count even, so 7 becomes 6.
    o.bloomPassCount |= 1;
    o.blurPassCount &= ~1;
    // Every pass is drawn each frame: a huge count would never finish one.
    o.blurPassCount = std::min(std::max(o.blurPassCount, 0), kMaxBlurPasses);
    requestRedraw();
    return true;
}

// Takes no notice of its parameters and answers the full list of readable options each time.
bool Composite::getRenderOption(const Json::Value&, Json::Value& answer, Json::Value&)
{
    const RenderOptions& o = m_renderOptions;
    Json::Value& a = answerMembers(answer);
    // Floats are widened explicitly so that they are stored as JSON reals.
    auto real = [&a](const char* key, float value) { a[key] = static_cast<double>(value); };
    real("camera-focus-width", o.cameraFocusWidth);
    real("camera-focus-distance", o.cameraFocusDistance);
    a["depth-of-field-filter"] = o.depthOfFieldFilter;
    a["bloom-filter"] = o.bloomFilter;
    a["blur-filter"] = o.blurFilter;
    a["anti-aliasing"] = o.antiAliasing;
    a["hdr-filter"] = o.hdrFilter;
    a["hdr-forward"] = o.hdrForward;
    a["hdr-auto-update"] = o.hdrAutoUpdate;
    real("hdr-gamma", o.hdrGamma);
    a["hdr-offset"] = vectorAnswer(o.hdrOffset, true);
    a["hdr-min"] = vectorAnswer(o.hdrMin, true);
    a["hdr-max"] = vectorAnswer(o.hdrMax, true);
    real("hdr-tolerance-min", o.hdrToleranceMin);
    real("hdr-tolerance-max", o.hdrToleranceMax);
    a["bloom-pass-count"] = passCount(o.bloomPassCount);
    a["blur-pass-count"] = passCount(o.blurPassCount);
    real("bloom-strength", o.bloomStrength);
    a["color-transform"] = o.colorTransform;
    a["color-transform-forward"] = o.colorTransformForward;
    a["ambient-occlusion"] = o.ambientOcclusion;
    real("ambient-occlusion-size", o.ambientOcclusionSize);
    a["edge-enhance"] = o.edgeEnhance;
    real("edge-enhance-threshold", o.edgeEnhanceThreshold);
    a["shadow-mapping"] = o.shadowMapping;
    real("shadow-mapping-size", o.shadowMappingSize);
    a["shadow-mapping-cascade-scale"] = vectorAnswer(o.shadowMappingCascadeScale, true);
    a["shadow-mapping-direction"] = vectorAnswer(o.shadowMappingDirection, false);
    real("shadow-mapping-depthoffset", o.shadowMappingDepthOffset);
    a["shadow-mapping-shadows"] = o.shadowMappingShadows;
    a["shadow-mapping-separate-depth"] = o.shadowMappingSeparateDepth;
    a["sun-tracking"] = o.sunTracking;
    // The cast names JsonCpp's own 64-bit type, which settles the choice among the Value
    // constructors.
    a["sun-time"] = static_cast<Json::Int64>(o.sunTime);
    a["godray-filter"] = o.godrayFilter;
    real("godray-strength", o.godrayStrength);
    real("godray-attenuation", o.godrayAttenuation);
    a["seamline-marking"] = o.seamlineMarking;
    real("earth-shadow-factor", o.earthShadowFactor);
    real("earth-ambient-factor", o.earthAmbientFactor);
    for (int i = 0; i < RenderOptions::kClipPlaneCount; ++i) {
        // Answers the stored plane, so a position given in degrees and converted comes back in
        // world coordinates.
        a[kClipPlaneKeys[i][0]] = vectorAnswer(o.clipPlanes[i].position);
        a[kClipPlaneKeys[i][1]] = vectorAnswer(o.clipPlanes[i].direction);
    }
    a["clipplanes-in-latlon"] = o.clipPlanesInLatLon;
    a["xray-selection"] = o.xraySelection;
    a["volumetric-clouds"] = o.volumetricClouds;
    a["cloud-animation"] = o.cloudAnimation;
    real("cloud-altitude", o.cloudAltitude);
    real("cloud-density", o.cloudDensity);
    real("cloud-height-scale", o.cloudHeightScale);
    a["cloud-quality"] = o.cloudQuality;
    a["fog"] = o.fog;
    real("fog-density", o.fogDensity);
    real("fog-height-scale", o.fogHeightScale);
    a["fog-color"] = vectorAnswer(o.fogColor, true);
    a["show-sdk-version"] = o.showSdkVersion;
    return true;
}

} // namespace Compositing
