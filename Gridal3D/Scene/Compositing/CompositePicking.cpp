// The composite's request-driven passes: the selection pass under a tap, the screenshot,
// the colour probe's answer and the depth-query result, each answered with a callback.
#include "Compositing/Composite.h"
#include "Render/RenderableKind.h"

#include "Foundation/Bitmap.h"
#include "Foundation/StringUtils.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Orvex/ThreadSlots.h"
#include "Render/DepthHit.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Render/RenderGroup.h"
#include "Render/RenderList.h"
#include "Render/Renderable.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Compositing {

namespace {

// Serves the requests that need a drawn scene and reports the outcome as JSON. A tap walks the
// render list with a ray and ends in a noCollision text, a list of group members, or a selection
// event passed to handleInput(). The screenshot and the colour probe read pixels back from the
// current device, using the rectangle and point stored when they were requested. Depth picks queue
// up in the renderer; processDepthQuery() turns them into callbacks, while
// takeSynchronousDepthResult() keeps the newest for its caller and sends the older ones as
// callbacks.
const char* const kNoCollision = "{\"action\":\"noCollision\"}";
const char* const kNoScreenShot = "{\"action\":\"noScreenShotAvailable\"}";
// What intersect() returns for a miss, so no selectable object can use -1 as its id.
const int64_t kNoHit = -1;

// A pick colour channel (0 to 1) as a 16-bit code; out-of-range values are clamped so the
// conversion stays defined.
int32_t channel16(float value)
{
    // Scaled in double so that large floats stay exact until they are clamped: 0.5 gives 32768.
    const double scaled = static_cast<double>(value) * 65536.0;
    // Written as a negated test so that NaN, for which any comparison is false, also ends as 0 and
    // never reaches the cast.
    if (!(scaled > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(scaled, 2147483647.0));
}

Json::Value vector3(const Platform::Vector3& v)
{
    Json::Value out(Json::arrayValue);
    out.append(v.x);
    out.append(v.y);
    out.append(v.z);
    return out;
}

Json::Value matrix16(const Platform::Matrix4& m)
{
    Json::Value out(Json::arrayValue);
    // The 16 elements are written flat, in the matrix's own index order, with no transposition.
    for (int i = 0; i < 16; ++i)
        out.append(m[i]);
    return out;
}

} // namespace

void Composite::performSelection()
{
    // The ray through the selection point, from the near part of the view outwards.
    Platform::Vector3 nearPoint{m_selectionPoint[0], m_selectionPoint[1], 0.1};
    Platform::Vector3 farPoint{m_selectionPoint[0], m_selectionPoint[1], 0.9};
    // unproject() rewrites the points in place, turning screen position and depth into scene
    // coordinates. Only the direction between the two is used, so the far point does not limit how
    // far the pick reaches.
    m_camera.unproject(nearPoint);
    m_camera.unproject(farPoint);
    const Platform::Vector3 ray = Foundation::normalize(farPoint - nearPoint);
    const double origin[3] = {nearPoint.x, nearPoint.y, nearPoint.z};
    const double direction[3] = {ray.x, ray.y, ray.z};

    // Starts at the largest double so that the first hit is not held back by distance. The loop
    // never compares distances itself: it takes a reported hit as the new best, so it depends on
    // intersect() to report only hits nearer than this.
    double closest = std::numeric_limits<double>::max();
    int32_t hitCount = 0;
    int64_t lastHitId = kNoHit;
    int32_t hitLayerId = -1;
    double hitPoint[3] = {0.0, 0.0, 0.0};
    Json::Value results(Json::arrayValue);
    std::vector<int64_t> members;

    for (const Render::RenderItem& item : m_renderList.items) {
        Render::Renderable* renderable = item.renderable;
        // Only flagged items take part in the pick; the others are passed over without an
        // intersection test.
        if (!renderable || !renderable->isFlagged())
            continue;
        // Kept apart from the cast below: an item of group kind that is not a RenderGroup counts
        // as a single object, but still resets the distance at the end of the loop.
        const bool groupKind = m_allowMultipleSelection && renderable->kind == Render::kKindRenderGroup;
        // Only real groups can list members; anything else counts as a single object.
        Render::RenderGroup* group = groupKind ? dynamic_cast<Render::RenderGroup*>(renderable) : nullptr;
        double point[3] = {0.0, 0.0, 0.0};
        double normal[3] = {0.0, 0.0, 0.0};
        const int64_t id = renderable->intersect(origin, direction, closest, point, normal);
        if (id != kNoHit) {
            // Overwritten by a later accepted hit, so after the loop the layer, point and id
            // belong together and describe the last one.
            hitLayerId = static_cast<int32_t>(item.layerId);
            std::copy(point, point + 3, hitPoint);
            lastHitId = id;
            if (group) {
                Json::Value entry(Json::objectValue);
                entry["group"] = group->name;
                entry["layer-id"] = hitLayerId;
                // The hit id may stand for the group as a whole, in which case its members are
                // looked up; otherwise the hits recorded by the group are used. Members 4 and 9
                // give two entries and raise hitCount by 2.
                if (group->isGroupId(id))
                    group->groupMembers(id, members);
                else
                    members = group->hits;
                for (int64_t member : members) {
                    // The entry is reused: append() stores a copy, so changing the id for the next
                    // member leaves the earlier results alone.
                    entry["id"] = Json::Value(static_cast<Json::Int64>(member));
                    results.append(entry);
                    ++hitCount;
                }
            } else {
                ++hitCount;
            }
        }
        // Groups never hide each other or later objects.
        if (groupKind)
            closest = std::numeric_limits<double>::max();
    }

    if (hitCount == 0) {
        sendCallbackText(kNoCollision);
        return;
    }
    // With multiple selection off no groups are expanded and the results stay empty, so the tap
    // always goes on as a single selection.
    if (hitCount > 1 && m_allowMultipleSelection) {
        Json::Value callback(Json::objectValue);
        callback["action"] = "multipleObjectClicked";
        callback["options"] = results;
        callback["screen-x"] = m_selectionPoint[0];
        callback["screen-y"] = m_selectionPoint[1];
        sendCallback(callback);
        return;
    }
    // A single hit is not sent as a callback from here but passed on as an input event for the
    // layer that was hit.
    Orvex::InputEvent event;
    event.type = Orvex::SelectionEvent;
    event.x = static_cast<float>(hitPoint[0]);
    event.y = static_cast<float>(hitPoint[1]);
    // The event has no third coordinate, so x and y carry the first two of the hit point and x2
    // the third.
    event.x2 = static_cast<float>(hitPoint[2]);
    event.y2 = 0.0f;
    // Only the low 32 bits of the id fit the event: 4294967301 arrives as 5. Going through the
    // unsigned type keeps the masking well defined for negative ids.
    event.setSelectionId(static_cast<int32_t>(static_cast<uint64_t>(lastHitId) & 0xFFFFFFFFu));
    // Delivered only once the camera has been updated; handleInput checks that.
    handleInput(event, hitLayerId);
}

void Composite::performScreenShot()
{
    const int32_t x = std::max(m_screenshotRect[0], 0);
    const int32_t y = std::max(m_screenshotRect[1], 0);
    int32_t width = m_screenshotRect[2] < 0 ? m_viewportWidth : m_screenshotRect[2];
    int32_t height = m_screenshotRect[3] < 0 ? m_viewportHeight : m_screenshotRect[3];
    // The sum is taken in 64 bits because a large y plus height could overflow 32. In a 600 high
    // view, y 500 and height 200 are cut to height 100; a y beyond the view gives a negative
    // height, which is refused below.
    if (static_cast<int64_t>(y) + height > m_viewportHeight)
        height = m_viewportHeight - y;
    if (static_cast<int64_t>(x) + width > m_viewportWidth)
        width = m_viewportWidth - x;

    Render::IDevice* device = currentDevice();
    // An empty region has nothing to read or encode.
    if (!device || !isInsideViewport(x, y) || width <= 0 || height <= 0) {
        // Each failure on the way sends this text, so a requester waiting for the picture always
        // gets a reply.
        sendCallbackText(kNoScreenShot);
        return;
    }
    // The sides are widened before multiplying, so the product is not formed in 32 bits. One
    // element holds one four-byte pixel.
    std::vector<uint32_t> buffer(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    // GL rows run from the bottom up.
    if (!device->readPixels(x, m_viewportHeight - (y + height), width, height, buffer.data())) {
        sendCallbackText(kNoScreenShot);
        return;
    }

    Foundation::Bitmap bitmap;
    if (!bitmap.create(width, height, 1, 255)) {
        sendCallbackText(kNoScreenShot);
        return;
    }
    // Target rows are packed at three bytes a pixel without padding: a width of 5 gives 15 bytes.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int32_t row = 0; row < height; ++row) {
        // Turns the picture upright: for a height of 100, target row 0 comes from buffer row 99,
        // which is the topmost one read.
        const uint32_t* source = buffer.data() + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width);
        uint8_t* target = bitmap.pixels.data() + static_cast<size_t>(row) * rowBytes;
        for (int32_t col = 0; col < width; ++col) {
            // Reading byte by byte keeps the channel order the same on any machine. The fourth
            // byte is dropped.
            const uint8_t* pixel = reinterpret_cast<const uint8_t*>(source + col);
            target[3 * col] = pixel[0];
            target[3 * col + 1] = pixel[1];
            target[3 * col + 2] = pixel[2];
        }
    }
    std::vector<uint8_t> png;
    // The encoder below takes a 32-bit length; a larger file would be cut short by the cast, so it
    // counts as a failure.
    if (!bitmap.encodePNG(png) || png.size() > 0xFFFFFFFFu) {
        sendCallbackText(kNoScreenShot);
        return;
    }
    // The raw pixels are no longer needed once the PNG exists. They are released before the base64
    // text, a third larger than the PNG, is built.
    bitmap.clear();
    std::string data;
    Foundation::base64Encode(data, png.data(), static_cast<uint32_t>(png.size()));

    Json::Value callback(Json::objectValue);
    callback["action"] = "screenShotAvailable";
    Json::Value& options = callback["options"];
    // These are the clipped sizes, which may be smaller than those requested.
    options["width"] = width;
    options["height"] = height;
    options["format"] = "png";
    options["encoding"] = "base64";
    options["data"] = data;
    Json::Value& camera = callback["camera"];
    // The camera is sent along with the picture so that the receiver can relate pixels to scene
    // positions without asking again, when the view may have moved.
    camera["ortho"] = m_camera.isOrthographic();
    camera["view-matrix"] = matrix16(m_camera.viewMatrix);
    camera["projection-matrix"] = matrix16(m_camera.projectionMatrix);
    Json::Value viewport(Json::arrayValue);
    viewport.append(m_camera.viewportX);
    viewport.append(m_camera.viewportY);
    viewport.append(m_camera.viewportWidth);
    viewport.append(m_camera.viewportHeight);
    camera["viewport"] = viewport;
    camera["from-position"] = vector3(m_camera.eye);
    camera["to-position"] = vector3(m_camera.target);
    camera["up-direction"] = vector3(m_camera.up);
    sendCallback(callback);
}

void Composite::sendColourAnswer()
{
    Json::Value answer(Json::objectValue);
    answer["action"] = "colorAt";
    Json::Value& options = answer["options"];
    options["id"] = m_id;

    Render::IDevice* device = currentDevice();
    uint32_t pixel = 0;
    // The probe point is cut to a whole pixel for reading, so 12.7 reads column 12, while the
    // answer repeats the point as it was given.
    const int32_t x = static_cast<int32_t>(m_colourProbePoint[0]);
    const int32_t y = static_cast<int32_t>(m_colourProbePoint[1]);
    // If the pixel cannot be read, "r", "g" and "b" are left out, which tells a failure apart from
    // black.
    if (device && device->readPixels(x, y, 1, 1, &pixel)) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&pixel);
        options["r"] = bytes[0];
        options["g"] = bytes[1];
        options["b"] = bytes[2];
    }
    options["x"] = m_colourProbePoint[0];
    options["y"] = m_colourProbePoint[1];

    std::vector<Foundation::Vector4<float>> codes;
    if (Render::IRenderer* renderer = currentRenderer())
        renderer->readPickColours(m_id, 1, codes);
    // Unlike the 8-bit channels these are always present, and 0 also stands for no pick colour
    // being available.
    options["r16"] = codes.empty() ? 0 : channel16(codes[0].x);
    options["g16"] = codes.empty() ? 0 : channel16(codes[0].y);
    options["b16"] = codes.empty() ? 0 : channel16(codes[0].z);
    sendCallback(answer);
}

// Builds the answer for one depth pick without sending it, so that the callback and the direct
// command answer share one format.
void Composite::depthClicked(int32_t x, int32_t y, const std::vector<Render::DepthHit>& hits, Json::Value& out) const
{
    // Starts as null and becomes an array with the first append, so a pick without hits leaves
    // "hits" null.
    Json::Value list(Json::nullValue);
    for (const Render::DepthHit& hit : hits) {
        Json::Value entry(Json::objectValue);
        entry["layerid"] = hit.layerId;
        double lonLat[3] = {0.0, 0.0, 0.0};
        if (m_projection) {
            // toLonLat() converts in place, hence the copy: "x", "y" and "z" below still need the
            // original position. Without a projection longitude, latitude and height stay 0.
            std::copy(hit.position, hit.position + 3, lonLat);
            m_projection->toLonLat(lonLat, 1, 1);
        }
        entry["longitude"] = lonLat[0];
        entry["latitude"] = lonLat[1];
        entry["height"] = lonLat[2];
        entry["distance"] = static_cast<double>(hit.distance);
        entry["x"] = hit.position[0];
        entry["y"] = hit.position[1];
        entry["z"] = hit.position[2];
        entry["nx"] = hit.normal[0];
        entry["ny"] = hit.normal[1];
        entry["nz"] = hit.normal[2];
        list.append(entry);
    }
    // Replaces whatever out held before, so callers need not clear it.
    out = Json::Value(Json::objectValue);
    out["action"] = "depthClicked";
    out["x"] = x;
    out["y"] = y;
    out["hits"] = list;
}

void Composite::sendDepthCallback(int32_t x, int32_t y, const std::vector<Render::DepthHit>& hits)
{
    Json::Value callback;
    depthClicked(x, y, hits, callback);
    // The callback always carries an array; only the command's answer gives null.
    if (hits.empty())
        callback["hits"] = Json::Value(Json::arrayValue);
    sendCallback(callback);
}

void Composite::processDepthQuery()
{
    Render::IRenderer* renderer = currentRenderer();
    if (!renderer)
        return;
    // Every pick asked before the frame is answered, in the order asked.
    int32_t x = 0;
    int32_t y = 0;
    std::vector<Render::DepthHit> hits;
    // A successful depthResult() call takes one finished pick from the renderer, and the loop ends
    // at the first false. Were the result not removed, it would never end.
    while (renderer->depthResult(m_id, x, y, hits))
        sendDepthCallback(x, y, hits);
}

// Gives the caller the newest finished pick and sends any older ones as callbacks, so none is
// lost. Returns false when there is no renderer or no result.
bool Composite::takeSynchronousDepthResult(int32_t& x, int32_t& y, std::vector<Render::DepthHit>& hits)
{
    Render::IRenderer* renderer = currentRenderer();
    if (!renderer || !renderer->depthResult(m_id, x, y, hits))
        return false;
    int32_t nextX = 0;
    int32_t nextY = 0;
    std::vector<Render::DepthHit> next;
    while (renderer->depthResult(m_id, nextX, nextY, next)) {
        // The held result is sent only once a newer one has arrived. With picks A, B and C
        // waiting, A is held, reading B sends A, reading C sends B, and C is left for the caller.
        sendDepthCallback(x, y, hits);
        x = nextX;
        y = nextY;
        // Swapping moves the newer hits into the caller's vector without copying them and leaves
        // the old storage for the next read.
        hits.swap(next);
    }
    return true;
}

} // namespace Compositing
