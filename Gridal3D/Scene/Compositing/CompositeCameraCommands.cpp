// The composite's camera, projection and conversion commands: the camera's matrices,
// perspective and look-at, stereo and headset matrices, the composite's projection, and points
// between world, geographic and screen coordinates.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"
#include "Orvex/ThreadSlots.h"
#include "Render/DepthHit.h"
#include "Render/IRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <json/json.h>

namespace Compositing {

namespace {

const double kPi = 3.141592653589793;
const double kDegreesPerRadian = 57.29577951308232;

// Builds the text that log lines and ParameterReader use as the source of a message. It takes the
// command's name, so setOculusProjectionCommand passes "setOculusProjection" and the log shows the
// name the host sent.
std::string prototypeOf(const char* command)
{
    return std::string("bool Compositing::Composite::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Writes to the log only. The answer is left alone and the caller decides whether the command
// still succeeds; the matrix setters below log a bad matrix this way and return true.
void info(const char* command, const std::string& text)
{
    Foundation::logLine(Foundation::LogLevel::Info, prototypeOf(command), text);
}

// The member when the parameters are an object holding it, else null.
const Json::Value* memberOf(const Json::Value& params, const char* key)
{
    // Json::Value::find accepts only an object or null and raises an error on other types, so an
    // array or a plain value must be turned away first.
    if (!params.isObject())
        return nullptr;
    // find takes the key as a begin and end pointer pair and returns a pointer into params. The
    // result is therefore valid only while params lives and is not changed.
    const Json::Value* value = params.find(key, key + std::char_traits<char>::length(key));
    // An explicit null counts as absent, so {"view": null} is handled like {}.
    return (value && !value->isNull()) ? value : nullptr;
}

// Element count of an array member, 0 for anything else.
Json::ArrayIndex arraySize(const Json::Value& params, const char* key)
{
    // A missing key, a null, a non-array and an empty array all give 0, so callers can't tell them
    // apart.
    const Json::Value* value = memberOf(params, key);
    return (value && value->isArray()) ? value->size() : 0;
}

// A 16-number matrix in storage order; a non-numeric element keeps the entry already in `out`.
template <class T>
bool readMatrix(const Json::Value& params, const char* key, T out[16])
{
    const Json::Value* value = memberOf(params, key);
    // The length is checked before anything is written: on false `out` is untouched. Callers fill
    // `out` beforehand with the values that skipped elements should keep.
    if (!value || !value->isArray() || value->size() != 16)
        return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i) {
        const Json::Value& element = (*value)[i];
        // Booleans are kept out explicitly, so true never becomes 1. For [2, "a", ...] entry 0
        // becomes 2 and entry 1 keeps what the caller put there.
        if (element.isNumeric() && !element.isBool())
            out[i] = static_cast<T>(element.asDouble());
    }
    // True means that the array had 16 elements, not that each of them was used.
    return true;
}

// Lists the entries in the same storage order that readMatrix expects, so a matrix answered by
// getCameraMatrices can be sent back unchanged.
Json::Value matrixAnswer(const Platform::Matrix4& m)
{
    Json::Value array(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        array.append(m[i]);
    return array;
}

Json::Value vectorAnswer(const Platform::Vector3& v)
{
    Json::Value array(Json::arrayValue);
    array.append(v.x);
    array.append(v.y);
    array.append(v.z);
    return array;
}

// Recovers the clip planes, and for an orthographic matrix also the view size, from a projection
// matrix with the translation in entries 12 to 14. It divides by entries of the matrix, so m[10],
// and for an orthographic one m[0] and m[5], must not be 0.
void setNearFar(Platform::Camera& camera, const Platform::Matrix4& m)
{
    // The last entry is 1 in an orthographic projection and 0 in a perspective one, so it decides
    // which formulas apply. The comparison is exact.
    if (m[15] == 1.0) {
        camera.flags |= Platform::Camera::orthographic;
        // An orthographic matrix has m[10] = -2 / (far - near) and m[14] = -(far + near) / (far -
        // near). With near 1 and far 3 these are -1 and -2, giving (-2 + 1) / -1 = 1 here and -(1
        // + 2) / -1 = 3 for the far plane.
        camera.nearPlane = (m[14] + 1.0) / m[10];
        camera.farPlane = -(1.0 - m[14]) / m[10];
        // The two terms are the distances from the view axis to the right and left edges. The
        // offset m[12] cancels in the sum, leaving 2 / m[0]: 0.01 gives a width of 200. The
        // absolute value keeps the size positive for a mirrored axis.
        camera.orthoSize[0] = std::fabs((1.0 - m[12]) / m[0] + (1.0 + m[12]) / m[0]);
        camera.orthoSize[1] = std::fabs((1.0 - m[13]) / m[5] + (1.0 + m[13]) / m[5]);
    } else {
        camera.flags &= ~Platform::Camera::orthographic;
        // A perspective matrix has m[10] = -(far + near) / (far - near) and m[14] = -2 * far *
        // near / (far - near). With near 1 and far 3 these are -2 and -3, giving -3 / -3 = 1 here
        // and -3 / -1 = 3 for the far plane.
        camera.nearPlane = m[14] / (m[10] - 1.0);
        camera.farPlane = m[14] / (m[10] + 1.0);
    }
}

// Reads the left and right headset matrices of one kind; a bad one is logged and skipped.
template <class Setter>
void readHeadsetMatrices(const Json::Value& params, const char* command, const char* const keys[2],
                         const char* const errors[2], const float* const current[2], Setter set)
{
    // The eyes are handled independently: a bad or missing left matrix does not stop the right one
    // from being stored.
    for (int eye = 0; eye < 2; ++eye) {
        float matrix[16];
        // Starting from the stored matrix lets a non-numeric element keep its present value. The
        // copy also means the setter never reads from the array it is writing to.
        std::copy(current[eye], current[eye] + 16, matrix);
        if (readMatrix(params, keys[eye], matrix))
            set(eye, matrix);
        else
            info(command, errors[eye]);
    }
}

// Reads three optional coordinates (default 0), converts them to or from longitude and
// latitude through the composite's projection and answers them under the output names. Read
// as doubles: a float holds world coordinates of the earth to about half a metre only.
bool convertOptionalPoint(ParameterReader& reader, Orvex::IProjection* projection, const char* const in[3],
                          const char* const out[3], bool toLonLat)
{
    double point[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        reader.optional(in[i], point[i], 0.0);
    // The conversion overwrites `point` in place. Without a projection, or when the conversion
    // fails, the command fails before any coordinate is put into the answer.
    if (!projection || !(toLonLat ? projection->toLonLat(point, 1, 1) : projection->fromLonLat(point, 1, 1)))
        return false;
    Json::Value& a = answerMembers(reader.answer());
    // Both name lists must follow the order of `point`: x, y, z on the world side and longitude,
    // latitude, height on the geographic side.
    for (int i = 0; i < 3; ++i)
        a[out[i]] = point[i];
    return true;
}

} // namespace

// Binds the names the host sends to this composite's handlers. The table keeps the first handler
// of a name, so a name registered earlier wins over the one given here. The strings are the host's
// interface and must stay even if a method is renamed.
void Composite::registerCameraCommands()
{
    using C = Composite;
    addCommand("defineProjection", this, &C::defineProjection);
    addCommand("getCameraMatrices", this, &C::getCameraMatrices);
    addCommand("setProjection", this, &C::setProjection);
    addCommand("setCameraViewMatrix", this, &C::setCameraViewMatrix);
    addCommand("setCameraProjectionMatrix", this, &C::setCameraProjectionMatrix);
    addCommand("setCameraPerspective", this, &C::setCameraPerspective);
    addCommand("setCameraLookAt", this, &C::setCameraLookAt);
    // The method carries the suffix Command because setOculusProjection is already the plain
    // setter for one eye's matrix; the other headset commands follow the same pattern.
    addCommand("setOculusProjection", this, &C::setOculusProjectionCommand);
    addCommand("setOculusRenderEye", this, &C::setOculusRenderEyeCommand);
    addCommand("setCameraStereoTransformation", this, &C::setCameraStereoTransformation);
    addCommand("getXYZFromLatLon", this, &C::getXYZFromLatLon);
    addCommand("getLatLonFromXYZ", this, &C::getLatLonFromXYZ);
    addCommand("getCameraUnproject", this, &C::getCameraUnproject);
    addCommand("getPositionForScreenCoordinate", this, &C::getPositionForScreenCoordinate);
    addCommand("convertPointFromLatLon", this, &C::convertPointFromLatLon);
    addCommand("convertPointToLatLon", this, &C::convertPointToLatLon);
    addCommand("setHololensProjection", this, &C::setHololensProjectionCommand);
    addCommand("setHololensRenderEye", this, &C::setHololensRenderEyeCommand);
}

bool Composite::defineProjection(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const std::string prototype = prototypeOf("defineProjection");
    ParameterReader reader(params, answer, prototype);
    std::string name;
    std::string definition;
    if (!reader.mandatory("name", name))
        return false;
    reader.optional("definition", definition, std::string());
    // Without a definition the name alone goes to the projection registry, and the check for an
    // existing name below is passed over.
    if (definition.empty())
        return Convertion::Projection::add(name, std::string()) == 1;
    // A definition is never replaced: a name already known is refused, and the reason goes both to
    // the log and into the answer as an "error" record.
    if (Convertion::Projection::find(name, 0)) {
        const std::string text = "projection " + name + " already exists.";
        Foundation::logLine(Foundation::LogLevel::Info, prototype, text);
        appendRecord(answer, "error", text);
        return false;
    }
    return Convertion::Projection::add(name, definition) == 1;
}

bool Composite::setProjection(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setProjection"));
    std::string name;
    reader.optional("projection", name, std::string());
    // A missing or empty name is the way to remove the projection. World points are then no longer
    // converted, and the conversion commands below fail until one is set.
    if (name.empty()) {
        applyProjection(nullptr);
        return true;
    }
    Orvex::IProjection* projection = Convertion::Projection::find(name, 1);
    // An unknown name is registered with itself as its definition and looked up again, so the host
    // can pass a definition string directly without calling defineProjection first.
    if (!projection) {
        Convertion::Projection::add(name, name);
        projection = Convertion::Projection::find(name, 0);
    }
    // The pointer can still be null if the second lookup finds nothing. applyProjection accepts
    // null, and the composite then has no projection.
    applyProjection(projection);
    return true;
}

bool Composite::getCameraMatrices(const Json::Value&, Json::Value& answer, Json::Value&)
{
    Json::Value& a = answerMembers(answer);
    a["view"] = matrixAnswer(m_camera.viewMatrix);
    a["projection"] = matrixAnswer(m_camera.projectionMatrix);
    Json::Value viewport(Json::arrayValue);
    // These are the camera's own viewport fields, not the composite's m_viewportX and its
    // companions.
    viewport.append(m_camera.viewportX);
    viewport.append(m_camera.viewportY);
    viewport.append(m_camera.viewportWidth);
    viewport.append(m_camera.viewportHeight);
    a["viewport"] = viewport;
    a["camera-from"] = vectorAnswer(m_camera.eye);
    // After setCameraViewMatrix the target is a point derived from the view axis, not one the host
    // gave; after setCameraLookAt it is the host's own point.
    a["camera-to"] = vectorAnswer(m_camera.target);
    a["camera-up"] = vectorAnswer(m_camera.up);
    a["ortho"] = m_camera.isOrthographic();
    return true;
}

bool Composite::setCameraViewMatrix(const Json::Value& params, Json::Value&, Json::Value&)
{
    // The matrix is read into a copy, so skipped elements keep the current view's entries and a
    // wrong length leaves the camera unchanged.
    Platform::Matrix4 view = m_camera.viewMatrix;
    if (!readMatrix(params, "view", view.m)) {
        info("setCameraViewMatrix", "View matrix error");
    } else {
        m_camera.viewMatrix = view;
        // The camera's frame is the inverse's axes; a singular view leaves the frame alone.
        Platform::Matrix4 inverse;
        // The inverse view maps camera space to the world: entries 12 to 14 are the eye, 4 to 6
        // the up axis and 8 to 10 the axis pointing backwards. Subtracting that axis puts the
        // target ahead of the eye, one unit away for a view without scale. A view that only has
        // m[14] = -5 gives eye (0, 0, 5) and target (0, 0, 4).
        if (Platform::Matrix4::invert(inverse, view) != 0.0) {
            m_camera.eye = Platform::Vector3{inverse[12], inverse[13], inverse[14]};
            m_camera.up = Platform::Vector3{inverse[4], inverse[5], inverse[6]};
            m_camera.target = m_camera.eye - Platform::Vector3{inverse[8], inverse[9], inverse[10]};
        }
        // Runs after the matrix and the frame are both in place; each camera setter here calls
        // update last, so that it works on the complete new state.
        m_camera.update();
    }
    // A redraw is requested and true returned even when the matrix was rejected; the log holds the
    // only sign of the error.
    requestRedraw();
    return true;
}

bool Composite::setCameraProjectionMatrix(const Json::Value& params, Json::Value&, Json::Value&)
{
    Platform::Matrix4 projection = m_camera.projectionMatrix;
    if (!readMatrix(params, "projection", projection.m)) {
        info("setCameraProjectionMatrix", "Projection matrix error");
    } else {
        m_camera.projectionMatrix = projection;
        // Keeps the near and far planes and the orthographic flag in step with the matrix. It must
        // come before update, which should not see the old planes.
        setNearFar(m_camera, projection);
        m_camera.update();
    }
    requestRedraw();
    return true;
}

// Builds a symmetric perspective projection from the vertical field of view in degrees and the
// camera's present aspect. A later change of aspect is not followed by this matrix unless it is
// built again. Near and far must differ, and neither the aspect nor the near plane may be 0, as
// they are divided by.
bool Composite::setCameraPerspective(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setCameraPerspective"));
    double fov = 60.0;
    double nearPlane = 1.0;
    double farPlane = 1000.0;
    reader.optional("fov", fov, 60.0);
    reader.optional("near", nearPlane, 1.0);
    reader.optional("far", farPlane, 1000.0);

    Platform::Camera& c = m_camera;
    // Clears a flag that an earlier orthographic matrix may have set through setNearFar.
    c.flags &= ~Platform::Camera::orthographic;
    c.fieldOfView = fov;
    c.nearPlane = nearPlane;
    c.farPlane = farPlane;
    // Half angles relate through their tangents, not directly: tan(h / 2) = tan(v / 2) * aspect. A
    // vertical 90 degrees with aspect 2 gives 2 * atan(2), about 126.9 degrees, not 180.
    c.horizontalFieldOfView = 2.0 * std::atan(std::tan(fov * kPi / 180.0 * 0.5) * c.aspect) * kDegreesPerRadian;
    // Half the height of the near plane. For near 1, 90 degrees and aspect 2, top is 1 and right
    // is 2, so m[0] becomes 0.5 and m[5] becomes 1.
    const double top = nearPlane * std::tan(fov * 0.5 * kPi / 180.0);
    const double right = c.aspect * top;
    Platform::Matrix4 m;
    m[0] = 2.0 * nearPlane / (2.0 * right);
    m[5] = 2.0 * nearPlane / (2.0 * top);
    m[8] = 0.0;
    m[9] = 0.0;
    // Entries 10 and 14 map the depth range to -1..1 and are the forms that setNearFar inverts.
    // The defaults 1 and 1000 give about -1.002 and -2.002, from which the same planes come back.
    m[10] = -(nearPlane + farPlane) / (farPlane - nearPlane);
    m[11] = -1.0;
    m[14] = -2.0 * nearPlane * farPlane / (farPlane - nearPlane);
    c.projectionMatrix = m;
    c.update();
    requestRedraw();
    return true;
}

bool Composite::setCameraLookAt(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Tests only that both members are present and not null. A failure is logged but puts nothing
    // into the answer, and the camera stays as it was.
    if (!memberOf(params, "position") || !memberOf(params, "target")) {
        Foundation::logWarning("Camera LookAt needs position and target");
        return false;
    }
    ParameterReader reader(params, answer, prototypeOf("setCameraLookAt"));
    // Components not given are 0 (the up vector keeps its default's).
    double position[3] = {0.0, 0.0, 0.0};
    double target[3] = {0.0, 0.0, 0.0};
    double up[3] = {0.0, 1.0, 0.0};
    reader.optionalVector("position", position, 3);
    reader.optionalVector("target", target, 3);
    reader.optionalVector("up", up, 3);
    // The reverse of setCameraViewMatrix: the frame is given and the view matrix is computed from
    // it. The fields must be set before lookAt, which reads them.
    m_camera.eye = Platform::Vector3{position[0], position[1], position[2]};
    m_camera.target = Platform::Vector3{target[0], target[1], target[2]};
    m_camera.up = Platform::Vector3{up[0], up[1], up[2]};
    Platform::Matrix4::lookAt(m_camera.viewMatrix, m_camera.eye, m_camera.target, m_camera.up);
    m_camera.update();
    requestRedraw();
    return true;
}

// Stores a matrix for each eye and turns stereo drawing on only if the same call brings both with
// 16 elements. A call with neither matrix turns it off without a log line.
bool Composite::setCameraStereoTransformation(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setCameraStereoTransformation"));
    bool needProjection = true;
    reader.optional("need-projection", needProjection, true);
    const Json::ArrayIndex leftCount = arraySize(params, "left-matrix");
    const Json::ArrayIndex rightCount = arraySize(params, "right-matrix");
    RenderOptions& o = m_renderOptions;

    auto store = [&](const char* key, double out[16]) {
        Platform::Matrix4 eye;
        readMatrix(params, key, eye.m);
        // By default the given matrices lack the projection, so the camera's is multiplied in now.
        // The product is stored, so it holds the projection of this moment; with need-projection
        // false the matrix is stored as given.
        if (needProjection) {
            Platform::Matrix4 product;
            Platform::Matrix4::multiply(product, m_camera.projectionMatrix, eye);
            eye = product;
        }
        std::copy(eye.m, eye.m + 16, out);
    };
    if (leftCount == 16)
        store("left-matrix", o.stereoLeftMatrix);
    if (rightCount == 16) {
        store("right-matrix", o.stereoRightMatrix);
        // A right matrix alone is stored, but it does not enable stereo, even if an earlier call
        // supplied a left one.
        o.stereoTransformation = leftCount == 16;
        return true;
    }
    o.stereoTransformation = false;
    // Reached only when the right matrix does not have 16 elements. A full left with 9 right
    // elements is logged; a full left with no right just leaves stereo off.
    if ((leftCount != 0 && leftCount != 16) || rightCount != 0)
        info("setCameraStereoTransformation",
             "Composite setCameraStereoTransformation error. Number of elements in the should be 16.");
    return true;
}

bool Composite::setOculusProjectionCommand(const Json::Value& params, Json::Value&, Json::Value&)
{
    static const char* const keys[2] = {"oculus-projection-left", "oculus-projection-right"};
    static const char* const errors[2] = {"Oculus Projection Left matrix error", "Oculus Projection Right matrix error"};
    // Index 0 is the left eye and 1 the right, in step with the key and error lists. The pointers
    // refer to the stored matrices themselves, which readHeadsetMatrices copies before it calls
    // the setter.
    const float* const current[2] = {getOculusProjection(0), getOculusProjection(1)};
    readHeadsetMatrices(params, "setOculusProjection", keys, errors, current,
                        [this](int eye, const float* m) { setOculusProjection(eye, m); });
    return true;
}

bool Composite::setHololensProjectionCommand(const Json::Value& params, Json::Value&, Json::Value&)
{
    static const char* const keys[2] = {"hololens-projection-left", "hololens-projection-right"};
    static const char* const errors[2] = {"Hololens Projection Left matrix error: requires 16 float components",
                                          "Hololens Projection Right matrix error: requires 16 float components"};
    const float* const current[2] = {getHololensProjection(0), getHololensProjection(1)};
    readHeadsetMatrices(params, "setHololensProjection", keys, errors, current,
                        [this](int eye, const float* m) { setHololensProjection(eye, m); });
    return true;
}

bool Composite::setOculusRenderEyeCommand(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setOculusRenderEye"));
    // The reader is handed the member itself and no range is checked here. getOculusProjection
    // takes 1 as the right eye and every other value as the left.
    reader.inPlace("eye", m_oculusRenderEye);
    return true;
}

bool Composite::setHololensRenderEyeCommand(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("setHololensRenderEye"));
    reader.inPlace("eye", m_hololensRenderEye);
    return true;
}

// The lenient form of convertPointFromLatLon: coordinates left out count as 0, and a missing
// projection or a failed conversion gives false without an error text from this command.
bool Composite::getXYZFromLatLon(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    static const char* const in[3] = {"longitude", "latitude", "height"};
    static const char* const out[3] = {"x", "y", "z"};
    ParameterReader reader(params, answer, prototypeOf("getXYZFromLatLon"));
    return convertOptionalPoint(reader, m_projection, in, out, false);
}

bool Composite::getLatLonFromXYZ(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    static const char* const in[3] = {"x", "y", "z"};
    static const char* const out[3] = {"longitude", "latitude", "height"};
    ParameterReader reader(params, answer, prototypeOf("getLatLonFromXYZ"));
    return convertOptionalPoint(reader, m_projection, in, out, true);
}

bool Composite::convertPointFromLatLon(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("convertPointFromLatLon"));
    // Checked before the parameters are read, so a missing projection is what gets reported even
    // when coordinates are missing too.
    if (!m_projection) {
        reader.error("projection must be set");
        return false;
    }
    double longitude = 0.0;
    double latitude = 0.0;
    double height = 0.0;
    // Evaluation stops at the first missing coordinate, so a call without both reports the
    // longitude only.
    if (!reader.mandatory("longitude", longitude) || !reader.mandatory("latitude", latitude))
        return false;
    reader.optional("height", height, 0.0);
    double point[3] = {longitude, latitude, height};
    if (!m_projection->fromLonLat(point, 1, 1)) {
        reader.error("projection from LonLat failed");
        return false;
    }
    Json::Value& a = answerMembers(answer);
    a["x"] = point[0];
    a["y"] = point[1];
    a["z"] = point[2];
    return true;
}

bool Composite::convertPointToLatLon(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("convertPointToLatLon"));
    if (!m_projection) {
        reader.error("projection must be set");
        return false;
    }
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // All three coordinates are required here, unlike the height in convertPointFromLatLon, which
    // defaults to 0.
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y) || !reader.mandatory("z", z))
        return false;
    double point[3] = {x, y, z};
    if (!m_projection->toLonLat(point, 1, 1)) {
        reader.error("projection to LonLat failed");
        return false;
    }
    Json::Value& a = answerMembers(answer);
    a["longitude"] = point[0];
    a["latitude"] = point[1];
    a["height"] = point[2];
    return true;
}

bool Composite::getCameraUnproject(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("getCameraUnproject"));
    // The third value is the window depth from 0 to 1. It picks the point along the view ray when
    // the caller gives no z.
    double screen[3] = {0.0, 0.0, 0.9};
    bool snapToSea = false;
    if (!reader.mandatory("x", screen[0]) || !reader.mandatory("y", screen[1]))
        return false;
    reader.optional("z", screen[2], 0.9);
    reader.optional("snap-to-sea", snapToSea, false);
    double world[3];
    double direction[3];
    // With snap-to-sea the ray is cut with the ground: the plane z = 0, or the ellipsoid in a
    // geocentric scene. If unproject fails, no coordinates are answered.
    if (!unproject(screen, world, direction, snapToSea ? 1 : 0))
        return false;
    Json::Value& a = answerMembers(answer);
    a["x"] = world[0];
    a["y"] = world[1];
    a["z"] = world[2];
    // toLonLat converts in place, so it works on a copy of the world point.
    double geographic[3] = {world[0], world[1], world[2]};
    // The geographic members are an extra: without a projection, or if the conversion fails, they
    // are left out and the command still succeeds.
    if (m_projection && m_projection->toLonLat(geographic, 1, 1)) {
        a["longitude"] = geographic[0];
        a["latitude"] = geographic[1];
        // A snapped point lies on the ground by construction, so its height is given as exactly 0
        // instead of the converted value.
        a["height"] = snapToSea ? 0.0 : geographic[2];
    }
    a["dx"] = direction[0];
    a["dy"] = direction[1];
    a["dz"] = direction[2];
    return true;
}

bool Composite::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("getPositionForScreenCoordinate"));
    int32_t x = 0;
    int32_t y = 0;
    bool asynchronous = true;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    reader.optional("asynchronous", asynchronous, true);
    // An OpenGL context is current on one thread only, and the synchronous path below renders, so
    // other threads are refused before the renderer is touched.
    if (!Orvex::isEngineThread()) {
        log_error_to_json("The command must be called from the same thread that called Orvex::initialize initially "
                          "and has current OpenGL rendering context.",
                          answer);
        return false;
    }
    Render::IRenderer* renderer = currentRenderer();
    if (!renderer || !renderer->hasDepthReadBack()) {
        log_error_to_json("Depth query is not supported. The filter stack must be present for the depth query to "
                          "function.",
                          answer);
        return false;
    }
    // The request is only queued here; a frame has to be drawn before it is answered. A refusal is
    // reported as a full queue.
    if (!renderer->requestDepth(m_id, x, y, 1)) {
        log_error_to_json(kDepthQueueFull, answer);
        return false;
    }
    if (asynchronous) {
        // Makes sure a frame follows. The hits then go out through the callback, and this answer
        // carries none.
        requestRedraw();
        return true;
    }
    // Synchronous: this composite's frame now, then its result.
    FrameHooks& hooks = frameHooks();
    // The hook may be unset, so it is tested before the call. It must draw this composite before
    // the result is taken.
    if (!hooks.renderComposite || !hooks.renderComposite(m_id))
        return false;
    int32_t readX = 0;
    int32_t readY = 0;
    std::vector<Render::DepthHit> hits;
    // The return value is not needed: with no result `hits` stays empty and the record's "hits" is
    // null. The record carries the x and y that were asked for, not those read back.
    takeSynchronousDepthResult(readX, readY, hits);
    Json::Value entry;
    depthClicked(x, y, hits, entry);
    // The answer has to be an array to take the record. Members already written are copied out
    // first, since the assignment wipes them, and become the first element: {"a": 1} turns into
    // [{"a": 1}, record], and an empty object into [record].
    if (answer.isObject()) {
        Json::Value members = answer;
        answer = Json::Value(Json::arrayValue);
        if (!members.empty())
            answer.append(members);
    } else if (!answer.isArray()) {
        answer = Json::Value(Json::arrayValue);
    }
    answer.append(entry);
    return true;
}

} // namespace Compositing
