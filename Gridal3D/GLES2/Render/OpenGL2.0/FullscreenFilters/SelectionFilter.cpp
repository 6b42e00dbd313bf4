// Serving pick requests in the composite's frame.
#include "Render/OpenGL2.0/FullscreenFilters/SelectionFilter.h"

#include "Features/ContourVertex.h"
#include "Foundation/Log.h"
#include "Foundation/Tessellator.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/FeatureSelectionHooks.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Passed to logLine with the index error in buildMask, which runs as part of render.
const char* const kRenderPrototype =
    "void Render::OGL20::SelectionFilter::render(const int, const int, const int, const int, const int, const "
    "Platform::Camera &, Render::RenderList &, std::map<uint32_t, std::pair<float, float> > &)";

// Side length of the id target between picks; render enlarges it to the viewport, and prepare
// shrinks it again afterwards.
constexpr int32_t kIdleSize = 64;
// State bit given to features already found while peeling and taken away again once the pick is
// done.
constexpr uint32_t kHiddenFromSelection = 64;

// Screen coordinates to int by truncation, clamped first so the conversion stays defined.
int32_t toInt(float value)
{
    // Only NaN differs from itself; it becomes 0.
    if (!(value == value))
        return 0;
    // The clamp works in double because float cannot represent 2147483647 exactly. 3.7 becomes 3,
    // -3.7 becomes -3, and 1e20 becomes 2147483647.
    return static_cast<int32_t>(std::max(-2147483647.0, std::min(2147483647.0, static_cast<double>(value))));
}

// The limits must fit in 32 bits for the cast to keep the value; the value itself may be anywhere
// in 64 bits.
int32_t clampInt(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(std::max(low, std::min(high, value)));
}

} // namespace

// The id target is not created here but at the first pick that has something to draw.
SelectionFilter::SelectionFilter(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_reader(device, renderer, prep)
{
}

SelectionFilter::~SelectionFilter()
{
    // The target goes before the colour texture attached to it. Its handle starts at -1, so a
    // filter that never drew a pick destroys nothing.
    if (m_idTarget > 0)
        m_device.destroyRenderTarget(m_idTarget);
    if (m_idColour > 0)
        m_device.destroyTexture(m_idColour);
}

bool SelectionFilter::requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                  bool returnOccluded, bool returnDistance)
{
    // There is one slot per composite, so a new request overwrites one that has not been served
    // yet. The corners are stored as given; prepare limits them to the viewport.
    Request& request = m_requests[compositeId];
    request.x0 = x0;
    request.y0 = y0;
    request.x1 = x1;
    request.y1 = y1;
    // A rectangle replaces an earlier geometry.
    request.geometry = false;
    request.vertices.clear();
    request.indices.clear();
    request.returnOccluded = returnOccluded;
    request.returnDistance = returnDistance;
    request.active = true;
    return true;
}

bool SelectionFilter::requestGeometryPick(int32_t compositeId, const std::vector<float>& vertices,
                                          const std::vector<int32_t>& indices, bool returnOccluded)
{
    // Differs from requestGeometry only in never asking for distances.
    return requestGeometry(compositeId, vertices, indices, returnOccluded, false);
}

bool SelectionFilter::requestGeometry(int32_t compositeId, const std::vector<float>& vertices,
                                      const std::vector<int32_t>& indices, bool returnOccluded, bool returnDistance)
{
    Request& request = m_requests[compositeId];
    // The box covers every vertex, whether or not an index uses it, and a lone trailing float is
    // ignored. With no complete pair these inverted limits remain; prepare recognises that case by
    // the vertex count and does not use the box.
    int32_t minX = 2147483647;
    int32_t minY = 2147483647;
    int32_t maxX = -2147483647;
    int32_t maxY = -2147483647;
    for (size_t i = 0; i + 1 < vertices.size(); i += 2) {
        const int32_t x = toInt(vertices[i]);
        const int32_t y = toInt(vertices[i + 1]);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    request.x0 = minX;
    request.y0 = minY;
    request.x1 = maxX;
    request.y1 = maxY;
    request.geometry = true;
    request.vertices = vertices;
    request.indices = indices;
    request.returnOccluded = returnOccluded;
    request.returnDistance = returnDistance;
    request.active = true;
    return true;
}

// Returns true once per served pick and then drops the hits. The pending flag is reported
// separately, so it can be true beside a result when a new request was made before the old hits
// were collected.
bool SelectionFilter::pickResult(int32_t compositeId, std::vector<PickHit>& hits, bool& pending,
                                 bool& returnDistance)
{
    pending = false;
    auto request = m_requests.find(compositeId);
    if (request != m_requests.end()) {
        // The entry stays in the map after it is served, only marked inactive, so returnDistance
        // can still be read when the hits arrive. Without an entry the caller's returnDistance is
        // left untouched.
        pending = request->second.active;
        returnDistance = request->second.returnDistance;
    }
    auto found = m_results.find(compositeId);
    if (found == m_results.end() || !found->second.ready)
        return false;
    hits = found->second.hits;
    found->second.hits.clear();
    found->second.ready = false;
    return true;
}

// Serves the active request of the composite now being drawn and leaves those of other composites
// waiting. It reads distances for the rectangle, draws ids in one or more passes, puts back the
// state it changed and publishes the hits.
void SelectionFilter::prepare(const Platform::Camera& camera, const Compositing::RenderOptions&, RenderList& list,
                              const FrameParameters&)
{
    const int32_t compositeId = Orvex::getCurrentCompositeId();
    auto found = m_requests.find(compositeId);
    if (found == m_requests.end() || !found->second.active)
        return;
    Request& request = found->second;
    // Clears an error flag that may be left from earlier GL calls; the value is not needed.
    glGetError();

    std::map<uint32_t, std::pair<float, float>> accumulated;
    const int32_t viewWidth = camera.viewportWidth;
    const int32_t viewHeight = camera.viewportHeight;
    // Nothing to draw: a geometry without vertices or a surface without pixels.
    const bool empty = (request.geometry && request.vertices.size() < 2) || viewWidth < 1 || viewHeight < 1;
    if (!empty) {
        // Widths in 64 bits: the corners may be anywhere in the int range.
        const int32_t x = clampInt(request.x0, 0, viewWidth - 1);
        const int32_t y = clampInt(request.y0, 0, viewHeight - 1);
        // Both corners belong to the rectangle, so 10 to 19 is 10 pixels wide. Corners in reverse
        // order give 1 rather than a negative size.
        const int64_t wantedWidth = std::max<int64_t>(static_cast<int64_t>(request.x1) - request.x0 + 1, 1);
        const int64_t wantedHeight = std::max<int64_t>(static_cast<int64_t>(request.y1) - request.y0 + 1, 1);
        // Cuts the size at the viewport's far edge: x = 95 with 10 wanted in a width of 100 leaves
        // 5. Because x is at most viewWidth - 1, at least one pixel remains.
        const int32_t width = static_cast<int32_t>(std::min<int64_t>(wantedWidth, viewWidth - x));
        const int32_t height = static_cast<int32_t>(std::min<int64_t>(wantedHeight, viewHeight - y));

        // The distances are read once, before any feature is hidden, and each peeling pass pairs
        // its ids with these same values. render indexes them by pixel, so both must use the same
        // rectangle.
        m_reader.begin(camera);
        m_reader.readRectangle(camera, list, x, y, width, height, m_distances);
        m_reader.finish();

        if (m_idTarget < 0) {
            m_idColour = m_device.createTexture(kTexture2D, kIdleSize, kIdleSize, PixelFormats::RGBA8, 0);
            m_idTarget = m_device.createRenderTarget(m_idColour, 0, 1);
        }

        FeatureSelectionHooks& hooks = featureSelectionHooks();
        // Collects by layer everything hidden during the loop, so that one call can undo it.
        std::map<int32_t, std::vector<std::string>> hidden;
        std::set<uint32_t> seen;
        // With peeling, a pass that finds A hides it, the next may find B behind it, and so on
        // until a pass is empty or brings nothing new. Each further pass needs an id not seen
        // before, which keeps the loop from repeating the same picture forever.
        for (;;) {
            std::map<uint32_t, std::pair<float, float>> ids;
            render(compositeId, x, y, width, height, camera, list, ids);
            if (ids.empty())
                break;
            bool fresh = false;
            for (const auto& entry : ids) {
                // emplace does not overwrite, so an id keeps the distance range of the first pass
                // that found it.
                accumulated.emplace(entry.first, entry.second);
                // The insert stands left of the || so that it runs for every id; the other way
                // round, it would be skipped after the first new one.
                fresh = seen.insert(entry.first).second || fresh;
            }
            // Peeling goes on only while it keeps finding what it has not seen.
            if (!request.returnOccluded || !fresh || !hooks.findRecord || !hooks.applyState)
                break;
            std::map<int32_t, std::vector<std::string>> found;
            for (const auto& entry : ids) {
                const uint32_t id = entry.first & 0xFFFFFFu;
                int32_t layerId = 0;
                std::string featureId;
                // Ids without a feature record cannot be hidden; they still count as hits.
                if (id != 0 && hooks.findRecord(id, layerId, featureId))
                    found[layerId].push_back(featureId);
            }
            // With nothing to hide, another pass would only draw the same ids again.
            if (found.empty())
                break;
            hooks.applyState(compositeId, found, kHiddenFromSelection, 0);
            for (auto& entry : found) {
                std::vector<std::string>& all = hidden[entry.first];
                all.insert(all.end(), entry.second.begin(), entry.second.end());
            }
        }
        // Takes the bit away again, with the two state arguments swapped from the call in the
        // loop. Otherwise the features found would stay out of later picks.
        if (request.returnOccluded && !hidden.empty() && hooks.applyState)
            hooks.applyState(compositeId, hidden, 0, kHiddenFromSelection);

        if (m_idTarget > 0)
            m_device.resizeRenderTarget(m_idTarget, kIdleSize, kIdleSize);
        // render leaves the scissor test on and the id target bound with its own viewport; the
        // rest of the frame needs the default target and the camera's viewport.
        glDisable(GL_SCISSOR_TEST);
        m_device.bindRenderTarget(m_renderer.defaultTarget());
        glViewport(camera.viewportX, camera.viewportY, camera.viewportWidth, camera.viewportHeight);
    }

    Result& result = m_results[compositeId];
    // Replaces hits that were never collected. An empty request also gets here and yields a ready
    // result without hits, so a caller polling for it is not left waiting.
    result.hits.clear();
    for (const auto& entry : accumulated)
        result.hits.push_back(PickHit{entry.first, entry.second.first, entry.second.second});
    result.ready = true;
    request.active = false;
}

// Expects m_distances to hold the same rectangle already, as prepare arranges.
void SelectionFilter::render(int32_t compositeId, int32_t x, int32_t y, int32_t width, int32_t height,
                             const Platform::Camera& camera, RenderList& list,
                             std::map<uint32_t, std::pair<float, float>>& ids)
{
    const Request& request = m_requests[compositeId];
    if (m_idTarget > 0) {
        // The target takes the full viewport size, not that of the rectangle, so the scene
        // projects as on screen and x and y address the same pixels.
        m_device.resizeRenderTarget(m_idTarget, camera.viewportWidth, camera.viewportHeight);
        m_device.bindRenderTarget(m_idTarget);
    }
    glViewport(0, 0, camera.viewportWidth, camera.viewportHeight);
    glEnable(GL_SCISSOR_TEST);
    // Limits drawing to the pixels that are read back.
    glScissor(x, y, width, height);
    // GL clears obey the write masks and the scissor, so all masks are opened before the clear.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // White marks a pixel where no selectable was drawn; it reads back as 0xFFFFFFFF, the value
    // skipped below.
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    m_device.clear(kClearColor | kClearDepth | kClearStencil, kWhite, 1.0f, 0, x, y, width, height);
    m_renderer.drawPass(camera, list, Renderer::kPassSelection);

    if (width <= 0 || height <= 0)
        return;
    // Filled with the background value, so a pixel the read does not write counts as empty.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFFFFFFFu);
    m_device.readPixels(x, y, width, height, pixels.data());

    // A geometry request without indices has no shape to test, so its whole bounding box is
    // picked.
    const bool geometry = !request.indices.empty();
    // A malformed list leaves ids as it came in; prepare passes an empty map, so its loop ends
    // there without hits.
    if (geometry && !buildMask(request, x, y, width, height))
        return;
    if (!geometry)
        ids.clear();
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            const size_t index = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            const uint32_t value = pixels[index];
            if (value == 0xFFFFFFFFu)
                continue;
            if (geometry && !m_mask.covered(column, row))
                continue;
            // Drops the top byte and keeps the 24-bit id: 0x7F000102 gives 0x102, or 258.
            const uint32_t id = value & 0xFFFFFFu;
            // -1 stands for a pixel without a distance.
            const float distance = index < m_distances.size() ? m_distances[index] : -1.0f;
            auto entry = ids.find(id);
            if (entry == ids.end()) {
                ids.emplace(id, std::make_pair(distance, distance));
            } else {
                // Widens the id's range pixel by pixel: distances 5, 3 and 7 end as 3 to 7.
                entry->second.first = std::min(entry->second.first, distance);
                entry->second.second = std::max(entry->second.second, distance);
            }
        }
    }
}

bool SelectionFilter::buildMask(const Request& request, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Vertices are in screen pixels while the mask is asked by column and row within the
    // rectangle, hence the origin at x, y.
    m_mask.reset(width, height, static_cast<float>(x), static_cast<float>(y));
    const std::vector<int32_t>& indices = request.indices;
    const std::vector<float>& vertices = request.vertices;
    // Counts are 64-bit so that i + num cannot overflow for a huge num in the list.
    const int64_t numIndices = static_cast<int64_t>(indices.size());
    const int64_t numVertices = static_cast<int64_t>(vertices.size() / 2);
    std::vector<float> points;
    std::vector<float> segments;
    std::vector<float> triangles;
    Foundation::Tessellator<Features::ContourVertex> tessellator;
    tessellator.windingMode = 1;
    tessellator.boundaryOnly = 0;
    std::vector<Features::ContourVertex> contour;

    // Walks the groups: 3, 0, 1, 2, 2, 3, 4 is a triangle of vertices 0, 1, 2 followed by a line
    // from 3 to 4.
    for (int64_t i = 0; i < numIndices;) {
        const int64_t num = indices[static_cast<size_t>(i)];
        // A count of -1 would also advance i by 0 and never end the loop.
        if (num < 1) {
            Foundation::logError("Invalid geometry format: num < 1");
            return false;
        }
        // The group's last index sits at i + num, which must still be inside the list: a triangle
        // at i = 0 needs at least 4 entries.
        if (i + num >= numIndices) {
            Foundation::logError("Invalid geometry format: (i + num) >= numIndices");
            return false;
        }
        std::vector<float> corners;
        corners.reserve(static_cast<size_t>(num) * 2);
        for (int64_t k = 1; k <= num; ++k) {
            const int32_t index = indices[static_cast<size_t>(i + k)];
            if (index < 0 || index >= numVertices) {
                Foundation::logLine(Foundation::LogLevel::Error, kRenderPrototype,
                                    Foundation::formatString("Invalid geometry format: index(%d) must be in [0, "
                                                             "numVertices)",
                                                             index));
                return false;
            }
            corners.push_back(vertices[static_cast<size_t>(index) * 2]);
            corners.push_back(vertices[static_cast<size_t>(index) * 2 + 1]);
        }
        if (num == 1) {
            points.insert(points.end(), corners.begin(), corners.end());
        } else if (num == 2) {
            segments.insert(segments.end(), corners.begin(), corners.end());
        } else if (num == 3) {
            triangles.insert(triangles.end(), corners.begin(), corners.end());
        } else {
            // Four or more corners form one closed contour, which is split into triangles because
            // the mask takes only points, segments and triangles.
            contour.assign(static_cast<size_t>(num), Features::ContourVertex());
            for (size_t k = 0; k < contour.size(); ++k) {
                contour[k].x = corners[2 * k];
                contour[k].y = corners[2 * k + 1];
            }
            const double normal[3] = {0.0, 0.0, 1.0};
            // The tessellator is reused for every polygon; without clearing its output, the
            // triangles of earlier polygons would be added again.
            tessellator.vertices.clear();
            tessellator.primitiveStarts.clear();
            tessellator.beginPolygon(normal);
            tessellator.beginContour();
            for (Features::ContourVertex& vertex : contour)
                tessellator.addVertex(vertex);
            tessellator.endContour();
            tessellator.endPolygon();
            for (const Features::ContourVertex& vertex : tessellator.vertices) {
                triangles.push_back(static_cast<float>(vertex.x));
                triangles.push_back(static_cast<float>(vertex.y));
            }
        }
        i += num + 1;
    }
    // Shapes reach the mask only after the whole list has been checked, so a malformed one adds
    // none of its groups.
    m_mask.addPoints(points);
    m_mask.addSegments(segments);
    m_mask.addTriangles(triangles);
    return true;
}

} // namespace OGL20
} // namespace Render
