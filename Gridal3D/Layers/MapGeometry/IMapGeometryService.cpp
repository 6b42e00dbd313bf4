// The map geometry's shared part: configuration, sample grids, the mesh builder with its skirts,
// and the annotations pressed into built meshes.
#include "MapGeometry/IMapGeometryService.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Orvex/IProjection.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace MapGeometry {

namespace {

// Builds tile meshes from sample grids, holds the settings they depend on and presses annotations
// into meshes already built. fillGrid lays out the points; buildMesh converts them to the world
// projection and writes vertices relative to an origin kept in the mesh's matrix, followed by
// indices and optional skirts. applyAnnotations works through the annotations past the mesh's
// cursor, and first rebuilds the mesh through buildRequest when annotations were taken away. A
// mutex guards the annotation list, while counters tell meshes that it was cleared.
const char* const kConfigurePrototype =
    "bool MapGeometry::IMapGeometryService::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// Positions and texture coordinates of grid column a, row b of an nx x ny request.
// Inlined into the mesh loop, which calls it twice a vertex.
inline int16_t packed(float c)
{
    // Maps 0 to -32768 and 1 to 32767. The clamp comes before the cast because converting a float
    // outside the integer's range is undefined; the argument order also turns a NaN into -32768.
    const float p = c * 65535.0f - 32768.0f;
    return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, p)));
}

void gridPoint(const TileGeometryRequest& request, int32_t nx, int32_t ny, int32_t a, int32_t b, GridSample& out)
{
    const double* bounds = request.key.bounds;
    if (!request.quad) {
        const double width = bounds[2] - bounds[0];
        const double height = bounds[3] - bounds[1];
        out.x = bounds[0] + a * (width / nx);
        out.y = bounds[1] + b * (height / ny);
        out.z = 0.0;
        out.s = static_cast<float>((out.x - bounds[0]) / width);
        // Row 0 lies at the minimum y and gets t = 1, so t falls as y grows: with ny = 4, row 1
        // has t = 0.75.
        out.t = static_cast<float>(1.0 - (out.y - bounds[1]) / height);
        return;
    }
    const double (*c)[2] = request.corners;
    double u = static_cast<double>(a) / nx;
    const double v = static_cast<double>(b) / ny;
    // A mirrored quadrilateral runs its u the other way.
    if ((c[0][0] - c[2][0]) * (c[3][1] - c[2][1]) - (c[0][1] - c[2][1]) * (c[3][0] - c[2][0]) < 0.0)
        u = 1.0 - u;
    // Bilinear weights for corners 0 to 3, which stand at (u, v) = (0,0), (1,0), (0,1) and (1,1).
    // For u = 0.25 and v = 0.5 they are 0.375, 0.125, 0.375 and 0.125, and they add up to 1.
    const double w[4] = {(1.0 - u) * (1.0 - v), u * (1.0 - v), (1.0 - u) * v, u * v};
    double x = 0.0, y = 0.0, s = 0.0, t = 0.0;
    for (int i = 0; i < 4; ++i) {
        x += w[i] * c[i][0];
        y += w[i] * c[i][1];
        s += w[i] * request.cornerTexCoords[i][0];
        t += w[i] * request.cornerTexCoords[i][1];
    }
    out.x = x;
    out.y = y;
    out.z = request.height;
    out.s = static_cast<float>(s);
    out.t = static_cast<float>(t);
}

} // namespace

void IMapGeometryService::resetBounds(double bounds[6])
{
    // Minimum above maximum marks empty bounds, so the first point given to growBounds sets both
    // ends.
    std::fill(bounds, bounds + 3, static_cast<double>(kFloatMax));
    std::fill(bounds + 3, bounds + 6, -static_cast<double>(kFloatMax));
}

void IMapGeometryService::growBounds(double bounds[6], const double p[3])
{
    for (int i = 0; i < 3; ++i) {
        bounds[i] = std::min(bounds[i], p[i]);
        bounds[3 + i] = std::max(bounds[3 + i], p[i]);
    }
}

Orvex::IProjection* IMapGeometryService::projection() const
{
    // The default is looked up on first use. If the look-up gives null, null is stored and the
    // next call tries again.
    Orvex::IProjection* current = m_projection.load();
    if (!current) {
        current = Convertion::Projection::find("EPSG:3857", 1);
        m_projection.store(current);
    }
    return current;
}

bool IMapGeometryService::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, kConfigurePrototype);
    std::string name;
    reader.inPlace("projection", name);
    if (!name.empty()) {
        if (Orvex::IProjection* found = Convertion::Projection::find(name, 1))
            m_projection.store(found);
        else
            reader.warn("projection \"" + name + "\" is not known; the geometry keeps its projection.");
    }
    // Beyond 253 subdivisions the 16-bit indices wrap; below 1 the grid has no cells.
    for (auto [key, setting] : {std::pair<const char*, std::atomic<int32_t>*>{"max-subdivide", &maxSubdivision},
                                {"min-subdivide", &minSubdivision}}) {
        int32_t value = setting->load();
        reader.inPlace(key, value);
        // The value is clamped without a warning: 0 is stored as 1.
        setting->store(std::min(std::max(value, 1), kMaxSubdivision));
    }
    for (auto [key, setting] : {std::pair<const char*, std::atomic<double>*>{"max-height", &maxHeight},
                                {"min-height", &minHeight}}) {
        double value = setting->load();
        reader.inPlace(key, value);
        setting->store(value);
    }
    bool compress = vertexFormat.load() == 1;
    if (params.isObject() && params.isMember("compress-texcoord")) {
        reader.inPlace("compress-texcoord", compress);
        // The format changes for a real boolean alone; a null or mistyped member leaves even a
        // format other than 0 and 1 in place.
        if (params["compress-texcoord"].isBool())
            vertexFormat.store(compress ? 1 : 0);
    }
    bool skirt = generateSkirt.load();
    reader.inPlace("generate-skirt", skirt);
    generateSkirt.store(skirt);
    // Must follow the "projection" member above, as it asks for the projection now in force.
    // levelForBox divides the world's width by this scale to get it in degrees.
    if (Orvex::IProjection* service = projection(); service && service->geographic)
        unitScale.store(kMetresPerDegree);
    return true;
}

int32_t IMapGeometryService::vertexSizeOf(int32_t format)
{
    // Format 0 is two texture floats and three position floats, 20 bytes. Format 1 packs the
    // texture pair into one float's space, 16 bytes. Any other format gives 0, which buildMesh
    // takes as failure.
    return format == 0 ? 20 : format == 1 ? 16 : 0;
}

int32_t IMapGeometryService::vertexSize() const
{
    const int32_t size = vertexSizeOf(vertexFormat.load());
    if (size == 0)
        Foundation::logLine(Foundation::LogLevel::Warning, "Geometry service: Vertex format not supported");
    return size;
}

bool IMapGeometryService::toServiceProjection(const double in[3], double out[3]) const
{
    // transform works in place, so the point is copied first; when the projections do not differ,
    // the copy is already the answer.
    std::copy(in, in + 3, out);
    Orvex::IProjection* target = targetProjection();
    Orvex::IProjection* service = projection();
    return !differs(target, service) || target->transform(*service, out, 1, 1);
}

bool IMapGeometryService::fromServiceProjection(const double in[3], double out[3]) const
{
    std::copy(in, in + 3, out);
    Orvex::IProjection* target = targetProjection();
    Orvex::IProjection* service = projection();
    return !differs(service, target) || service->transform(*target, out, 1, 1);
}

bool IMapGeometryService::sampleHeightInWorld(const double in[3], double out[3], int32_t level)
{
    const Platform::Vector3 point{in[0], in[1], in[2]};
    // Starts as the input, so out gets a defined point even if sampleHeight fails without writing
    // one.
    Platform::Vector3 sampled = point;
    int32_t used = 0;
    const bool ok = sampleHeight(targetProjection(), level, point, sampled, used);
    out[0] = sampled.x;
    out[1] = sampled.y;
    out[2] = sampled.z;
    return ok;
}

bool IMapGeometryService::convertBox(Orvex::IProjection* from, Orvex::IProjection* to, const double* box, int dims,
                                     double out[6])
{
    if (!differs(from, to)) {
        if (dims == 2) {
            // A flat box gains zero heights: {1, 2, 3, 4} becomes {1, 2, 0, 3, 4, 0}.
            const double copy[6] = {box[0], box[1], 0.0, box[2], box[3], 0.0};
            std::copy(copy, copy + 6, out);
        } else {
            std::copy(box, box + 6, out);
        }
        return true;
    }
    resetBounds(out);
    bool any = false;
    const int corners = dims == 2 ? 4 : 8;
    for (int i = 0; i < corners; ++i) {
        double p[3];
        if (dims == 2) {
            // (min x, min y), (min x, max y), (max x, min y), (max x, max y)
            p[0] = i < 2 ? box[0] : box[2];
            p[1] = (i & 1) ? box[3] : box[1];
            p[2] = 0.0;
        } else {
            // Each bit of i picks the maximum on one axis: corner 5, binary 101, is maximum x,
            // minimum y, maximum z.
            p[0] = (i & 1) ? box[3] : box[0];
            p[1] = (i & 2) ? box[4] : box[1];
            p[2] = (i & 4) ? box[5] : box[2];
        }
        // Corners that do not convert are left out. The box then spans the others, and the answer
        // is false only if none converted.
        if (!from->transform(*to, p, dims == 3 ? 1 : 0, 1))
            continue;
        // Drops whatever height the conversion gave, so a flat box stays at height 0.
        if (dims == 2)
            p[2] = 0.0;
        growBounds(out, p);
        any = true;
    }
    return any;
}

void IMapGeometryService::fillGrid(const TileGeometryRequest& request, int32_t nx, int32_t ny,
                                   std::vector<GridSample>& out)
{
    nx = std::max(nx, 1);
    ny = std::max(ny, 1);
    // Samples are stored column by column, ny + 1 to a column, which is the order buildMesh
    // indexes them in. With nx = 2 and ny = 3 there are 12 samples, and column 1, row 2 is at 1 *
    // 4 + 2 = 6.
    out.assign(static_cast<size_t>(nx + 1) * static_cast<size_t>(ny + 1), GridSample());
    for (int32_t a = 0; a <= nx; ++a)
        for (int32_t b = 0; b <= ny; ++b)
            gridPoint(request, nx, ny, a, b, out[static_cast<size_t>(a) * (ny + 1) + b]);
}

int32_t IMapGeometryService::flatGridSize(int32_t level)
{
    static const int32_t kSizes[] = {48, 36, 28, 16, 12};
    // Level 0 gives 48 and level 4 gives 12; deeper levels and negative ones give 8.
    return level >= 0 && level < 5 ? kSizes[level] : 8;
}

int32_t IMapGeometryService::levelForBox(Orvex::IProjection* boxProjection, const double box[4]) const
{
    // The width alone decides the level; the box's height plays no part.
    double w = box[2] - box[0];
    Orvex::IProjection* service = projection();
    if (differs(boxProjection, service)) {
        double a[2] = {box[0], box[1]};
        double b[2] = {box[2], box[3]};
        // The corners are converted in copies, so after a failure w still holds the box's own
        // width, which is then scaled from degrees if the projection is geographic.
        if (boxProjection->transform(*service, a, 0, 1) && boxProjection->transform(*service, b, 0, 1))
            w = b[0] - a[0];
        else if (boxProjection->geographic)
            w *= kMetresPerDegree;
    }
    w = std::fabs(w);
    // NaN and degenerate boxes count as the whole world.
    if (!(w >= std::numeric_limits<double>::epsilon()))
        return 0;
    double b = kWorldWidth / unitScale.load();
    int32_t level = 0;
    // A little slack so that a box exactly one level wide is that level despite rounding.
    while (b > w * (1.0 + 1e-12) && level < 64) {
        // Halves the world until it is no wider than the box: a box 0.3 of the world wide passes 1
        // and 0.5, stops at 0.25 and gets level 2. The cap of 64 ends the loop for extremely
        // narrow boxes.
        b *= 0.5;
        ++level;
    }
    return level;
}

int16_t IMapGeometryService::packTexCoord(float c)
{
    return packed(c);
}

bool IMapGeometryService::buildMesh(TileGeometry& mesh, const TileGeometryRequest& request,
                                    std::vector<GridSample>& samples, int32_t nx, int32_t ny, double& minimumHeight)
{
    Orvex::IProjection* from = request.projection ? request.projection : projection();
    Orvex::IProjection* to = worldProjection();
    // A source projection named "NONE" switches conversion off, and its coordinates are used as
    // they stand.
    const bool convert = differs(from, to) && from->name != "NONE";
    const int32_t format = vertexFormat.load();
    const int32_t floats = vertexSizeOf(format) / 4;
    const size_t gridCount = static_cast<size_t>(nx + 1) * static_cast<size_t>(ny + 1);
    // Two column edges of ny + 1 points and two row edges of nx + 1 points; the four grid corners
    // appear in two edges each. An 8 x 8 grid has 81 grid and 36 skirt vertices.
    const size_t skirtCount = generateSkirt.load() ? static_cast<size_t>(2 * (nx + ny) + 4) : 0;
    // Set before the first check, so each early return leaves the mesh marked as failed; it is
    // cleared once everything has been written.
    mesh.failed = true;
    // The indices are 16 bits wide. A 253 x 253 grid needs 254 * 254 = 64516 vertices plus 1016
    // for the skirt, 65532 in all; at 254 x 254 it would be 66045.
    if (floats == 0 || nx < 1 || ny < 1 || samples.size() != gridCount || gridCount + skirtCount > 65536)
        return false;

    // The first bound corner that converts is the origin the float positions stand relative to.
    const double* bounds = request.key.bounds;
    double origin[3];
    bool haveOrigin = false;
    for (int i = 0; i < 4 && !haveOrigin; ++i) {
        origin[0] = i < 2 ? bounds[0] : bounds[2];
        origin[1] = (i & 1) ? bounds[3] : bounds[1];
        origin[2] = 0.0;
        haveOrigin = !convert || from->transform(*to, origin, 1, 1);
    }
    if (!haveOrigin)
        return false;

    resetBounds(mesh.bounds);
    // The bounds grow in locals: the compiler cannot keep the mesh's own in registers.
    double low[3], high[3];
    std::copy(mesh.bounds, mesh.bounds + 3, low);
    std::copy(mesh.bounds + 3, mesh.bounds + 6, high);
    mesh.vertices.assign(static_cast<size_t>(floats) * (gridCount + skirtCount), 0.0f);
    auto write = [&](size_t index, const double p[3], float s, float t) {
        float* v = mesh.vertices.data() + index * floats;
        if (format == 1) {
            // Both packed coordinates share the space of one float, so v moves on by one. memcpy
            // stores their bits without treating the float as another type.
            const int16_t st[2] = {packed(s), packed(t)};
            std::memcpy(v, st, sizeof st);
            ++v;
        } else {
            *v++ = s;
            *v++ = t;
        }
        for (int i = 0; i < 3; ++i)
            v[i] = static_cast<float>(p[i] - origin[i]);
    };
    for (size_t i = 0; i < gridCount; ++i) {
        GridSample& sample = samples[i];
        // Samples already marked as converted are taken as world coordinates. The others are
        // converted in place and marked, so passing the same samples again does not convert them
        // twice.
        if (!sample.converted()) {
            if (convert) {
                double p[3] = {sample.x, sample.y, sample.z};
                if (!from->transform(*to, p, 1, 1))
                    return false;
                sample.x = p[0];
                sample.y = p[1];
                sample.z = p[2];
            }
            sample.flags |= 1u;
            // Takes the request's height, not the sample's z. For samples that arrive already
            // converted, the caller's minimumHeight has to cover them.
            minimumHeight = std::min(minimumHeight, request.height);
        }
        const double p[3] = {sample.x, sample.y, sample.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
        write(i, p, sample.s, sample.t);
    }
    std::copy(low, low + 3, mesh.bounds);
    std::copy(high, high + 3, mesh.bounds + 3);

    mesh.indices.resize(static_cast<size_t>(6) * nx * ny);
    auto g = [ny](int32_t c, int32_t r) { return static_cast<uint16_t>(c * (ny + 1) + r); };
    uint16_t* index = mesh.indices.data();
    for (int32_t J = 0; J < nx; ++J) {
        for (int32_t K = 0; K < ny; ++K) {
            // Two triangles share the diagonal from (J, K) to (J + 1, K + 1) and have the same
            // winding. With ny = 2 the first cell is 0, 4, 1, 0, 3, 4.
            const uint16_t cell[6] = {g(J, K), g(J + 1, K + 1), g(J, K + 1), g(J, K), g(J + 1, K), g(J + 1, K + 1)};
            index = std::copy(cell, cell + 6, index);
        }
    }
    mesh.minIndex = 0;
    // Covers the grid alone; the last skirt vertex is recorded separately in skirtLast.
    mesh.maxIndex = static_cast<uint32_t>(gridCount - 1);
    mesh.skirtIndices.clear();
    mesh.skirtLast = 0;

    if (skirtCount > 0) {
        const double dx = mesh.bounds[3] - mesh.bounds[0];
        const double dy = mesh.bounds[4] - mesh.bounds[1];
        const double dz = mesh.bounds[5] - mesh.bounds[2];
        // The skirt hangs below the lowest height by a sixteenth of the mesh's diagonal, so it
        // grows with the tile: a flat 300 x 400 mesh has a diagonal of 500 and a drop of 31.25.
        const double skirtHeight = minimumHeight - 0.0625 * std::sqrt(dx * dx + dy * dy + dz * dz);
        size_t next = gridCount;
        // Column edges (0 and nx, rows 0 .. ny), then row edges (0 and ny, columns 0 .. nx).
        auto edge = [&](bool column, int32_t at) {
            const int32_t count = column ? ny : nx;
            // next runs on from edge to edge, so each edge's skirt vertices form one unbroken run
            // that starts at first.
            const uint16_t first = static_cast<uint16_t>(next);
            for (int32_t k = 0; k <= count; ++k) {
                GridSample point;
                // The point is worked out again from the request because the samples are in world
                // coordinates by now, while skirtHeight has to replace z before the conversion.
                gridPoint(request, nx, ny, column ? at : k, column ? k : at, point);
                double p[3] = {point.x, point.y, skirtHeight};
                if (convert && !from->transform(*to, p, 1, 1))
                    return false;
                write(next++, p, point.s, point.t);
            }
            auto s = [first](int32_t i) { return static_cast<uint16_t>(first + i); };
            for (int32_t k = 0; k < count; ++k) {
                if (column) {
                    mesh.skirtIndices.insert(mesh.skirtIndices.end(), {g(at, k + 1), s(k), s(k + 1)});
                    mesh.skirtIndices.insert(mesh.skirtIndices.end(), {s(k), g(at, k + 1), g(at, k)});
                } else {
                    mesh.skirtIndices.insert(mesh.skirtIndices.end(), {g(k + 1, at), s(k + 1), s(k)});
                    mesh.skirtIndices.insert(mesh.skirtIndices.end(), {s(k), g(k, at), g(k + 1, at)});
                }
            }
            return true;
        };
        if (!edge(true, 0) || !edge(true, nx) || !edge(false, 0) || !edge(false, ny))
            return false;
        mesh.skirtLast = static_cast<uint32_t>(mesh.maxIndex + skirtCount);
    }

    mesh.failed = false;
    mesh.vertexCount = static_cast<int32_t>(gridCount + skirtCount);
    mesh.matrix = Platform::Matrix4::identity();
    // The translation adds back the origin that was subtracted from the vertices; applyAnnotations
    // reads it from here too.
    mesh.matrix.m[12] = origin[0];
    mesh.matrix.m[13] = origin[1];
    mesh.matrix.m[14] = origin[2];
    mesh.minimumHeight = minimumHeight;
    mesh.vertexFormat = format;
    mesh.annotationCursor = 0;
    mesh.annotationClears = m_annotationClears.load();
    mesh.changedBegin = 0;
    mesh.changedEnd = 0;
    mesh.request = request;
    return true;
}

void IMapGeometryService::addAnnotation(const Annotation& annotation)
{
    std::lock_guard<std::mutex> lock(m_annotationMutex);
    m_annotations.push_back(annotation);
    // The generation rises just for the type that applyAnnotations presses into meshes.
    if (annotation.type == Annotation::kCircleFloat)
        m_annotationGeneration.fetch_add(1);
}

void IMapGeometryService::clearAnnotations()
{
    std::lock_guard<std::mutex> lock(m_annotationMutex);
    // Clearing an empty list changes no counter, so no mesh is rebuilt for it.
    if (m_annotations.empty())
        return;
    m_annotations.clear();
    m_annotationClears.fetch_add(1);
    m_annotationGeneration.fetch_add(1);
}

size_t IMapGeometryService::annotationCount()
{
    std::lock_guard<std::mutex> lock(m_annotationMutex);
    return m_annotations.size();
}

std::vector<Annotation> IMapGeometryService::annotations()
{
    std::lock_guard<std::mutex> lock(m_annotationMutex);
    // Returns a copy made under the lock, which the caller can read without holding it.
    return m_annotations;
}

bool IMapGeometryService::applyAnnotations(const TileGeometryRequest& request, TileGeometry& mesh,
                                           uint32_t& firstByte, uint32_t& byteCount)
{
    // The largest offset with a count of 0 stands for "nothing changed".
    firstByte = 0xFFFFFFFFu;
    byteCount = 0;
    bool rebuilt = false;
    const int32_t clears = m_annotationClears.load();
    if (mesh.annotationClears != clears || annotationCount() < static_cast<size_t>(std::max(mesh.annotationCursor, 0))) {
        // Annotations were taken away: only a fresh mesh is free of them. The presses made since
        // go into it at once, or they would wait for the next change.
        if (!buildRequest(request, mesh))
            return false;
        mesh.annotationCursor = 0;
        // Stores the count read before the rebuild, over the one buildMesh puts there. A clear
        // that arrives during the rebuild therefore still differs and makes the next call rebuild
        // again.
        mesh.annotationClears = clears;
        rebuilt = true;
    }
    const int32_t size = vertexSizeOf(mesh.vertexFormat);
    const int32_t floats = size / 4;
    const size_t vertexCount = floats > 0 ? mesh.vertices.size() / static_cast<size_t>(floats) : 0;
    const int32_t positionAt = mesh.vertexFormat == 1 ? 1 : 2;
    const double origin[3] = {mesh.matrix.m[12], mesh.matrix.m[13], mesh.matrix.m[14]};
    Orvex::IProjection* service = projection();
    Orvex::IProjection* from = request.projection ? request.projection : service;
    const bool geocentricUp = geocentric();
    size_t first = SIZE_MAX, last = 0;

    // Taken only here because annotationCount above locks the same mutex, which a thread cannot
    // lock twice.
    std::lock_guard<std::mutex> lock(m_annotationMutex);
    for (size_t i = static_cast<size_t>(std::max(mesh.annotationCursor, 0)); i < m_annotations.size(); ++i) {
        // Advances for skipped annotations as well, so each is considered once for this mesh and a
        // later call does not lift the same vertices again.
        ++mesh.annotationCursor;
        const Annotation& a = m_annotations[i];
        if (a.type != Annotation::kCircleFloat || !a.hasValue || vertexCount == 0)
            continue;
        float value = 0.0f;
        std::memcpy(&value, a.value, sizeof value);
        if (!std::isfinite(value) || value == 0.0f)
            continue;
        double up[3] = {0.0, 0.0, 1.0};
        // In a geocentric world, up points from the earth's centre through the annotation;
        // otherwise it is the z axis.
        if (geocentricUp) {
            const double* c = a.worldCentre;
            const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (length > 0.0)
                for (int k = 0; k < 3; ++k)
                    up[k] = c[k] / length;
        }
        double centre[2] = {a.centre[0], a.centre[1]};
        // The centre is brought into the request's projection because it is compared with the
        // tile's bounds below.
        if (differs(service, from) && !service->transform(*from, centre, 0, 1))
            continue;
        const double* b = request.key.bounds;
        // Distance from the centre to the tile's rectangle along each axis, 0 within its span. For
        // bounds 0 to 10, a centre at (13, 14) gives 3 and 4, so a radius of 5 just reaches the
        // tile.
        const double ex = centre[0] < b[0] ? b[0] - centre[0] : centre[0] > b[2] ? centre[0] - b[2] : 0.0;
        const double ey = centre[1] < b[1] ? b[1] - centre[1] : centre[1] > b[3] ? centre[1] - b[3] : 0.0;
        const double radius = a.radius;
        if (ex * ex + ey * ey > radius * radius)
            continue;
        const double local[3] = {a.worldCentre[0] - origin[0], a.worldCentre[1] - origin[1],
                                 a.worldCentre[2] - origin[2]};
        for (size_t v = 0; v < vertexCount; ++v) {
            float* p = mesh.vertices.data() + v * floats + positionAt;
            // Measured from where earlier annotations left the vertex, so the order of the list
            // affects the result.
            const double d3[3] = {p[0] - local[0], p[1] - local[1], p[2] - local[2]};
            const float d = static_cast<float>(std::sqrt(d3[0] * d3[0] + d3[1] * d3[1] + d3[2] * d3[2]));
            if (!(d <= a.radius))
                continue;
            // The lift falls evenly from the full value at the centre to 0 at the radius: value 10
            // and radius 100 give 7.5 at distance 25. A negative value presses downwards.
            const double lift = value * (1.0 - d / radius);
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<float>(p[k] + up[k] * lift);
            first = std::min(first, v);
            last = std::max(last, v);
        }
    }
    if (first == SIZE_MAX) {
        // Even with no vertex moved, a rebuilt mesh has new contents throughout, so its whole
        // range is reported.
        if (rebuilt) {
            firstByte = 0;
            byteCount = static_cast<uint32_t>(vertexCount * size);
            mesh.changedBegin = 0;
            mesh.changedEnd = static_cast<int32_t>(vertexCount);
        }
        return rebuilt;
    }
    resetBounds(mesh.bounds);
    for (size_t v = 0; v < vertexCount; ++v) {
        const float* p = mesh.vertices.data() + v * floats + positionAt;
        // Vertices are relative to the origin while the bounds are in world coordinates, so the
        // origin is added back.
        const double world[3] = {p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]};
        growBounds(mesh.bounds, world);
    }
    if (rebuilt) {
        first = 0;
        last = vertexCount - 1;
    }
    firstByte = static_cast<uint32_t>(first * size);
    // last is inclusive: vertices 3 to 5 at 20 bytes each start at byte 60 and take 20 + 100 - 60
    // = 60 bytes. changedEnd is one past the last, here 6.
    byteCount = static_cast<uint32_t>(size + last * size - first * size);
    mesh.changedBegin = static_cast<int32_t>(first);
    mesh.changedEnd = static_cast<int32_t>(last + 1);
    return true;
}

} // namespace MapGeometry
