// OBJ and MTL text: the line parse on a decompress thread, the child requests for material
// files and textures, and the upload of the parts on the render thread.
#include "Models/ModelDataOBJ.h"

#include "Foundation/Log.h"
#include "Models/ModelBudget.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/RenderableKind.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <malloc.h>

namespace Models {

namespace {

constexpr double kBoundsReset = static_cast<double>(std::numeric_limits<float>::max());

// As the C library's reader takes a leading sign; text that is no number reads as 0.
// Independent of the process locale.
double toDouble(std::string_view text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    if (std::from_chars(begin, end, value).ec != std::errc())
        return 0.0;
    return value;
}

// An OBJ index (from 1, or negative from the end) as a place in a list of `count` entries;
// false when it names no entry.
bool resolveIndex(std::string_view text, size_t count, size_t& place)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int64_t index = 0;
    if (std::from_chars(begin, end, index).ec != std::errc())
        return false;
    const int64_t resolved = index >= 0 ? index - 1 : static_cast<int64_t>(count) + index;
    if (resolved < 0 || resolved >= static_cast<int64_t>(count))
        return false;
    place = static_cast<size_t>(resolved);
    return true;
}

// A coordinate that would break the vertex map's ordering reads as 0.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

using Point = std::array<double, 3>;

// The polygon's normal by Newell's method (its length twice the area); exact for planar
// polygons and a fair average for the slightly bent ones files hold.
Point newellNormal(const std::vector<Point>& points)
{
    Point n = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& a = points[i];
        const Point& b = points[(i + 1) % points.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return n;
}

// Beyond this many corners a face is cut as a fan: ear clipping costs the square of the count.
constexpr size_t kMaxClippedCorners = 256;

// The triangles of a face as corner numbers, in the face's winding. A quadrilateral is cut at
// its first diagonal unless that one lies outside it. Larger faces are ear clipped in the plane
// the face faces most, so a concave face keeps its outline; corners left with no ear (the face
// crosses itself, or is degenerate) are cut as a fan. `left` is working space.
void triangulate(const std::vector<Point>& points, const Point& normal, std::vector<std::array<size_t, 3>>& triangles,
                 std::vector<size_t>& left)
{
    triangles.clear();
    const size_t count = points.size();
    if (count < 3)
        return;
    if (count == 3) {
        triangles.push_back({0, 1, 2});
        return;
    }
    // Drop the axis the normal is largest along; keep the face counter-clockwise in the rest.
    int drop = 2;
    if (std::fabs(normal[0]) >= std::fabs(normal[1]) && std::fabs(normal[0]) >= std::fabs(normal[2]))
        drop = 0;
    else if (std::fabs(normal[1]) >= std::fabs(normal[2]))
        drop = 1;
    const int ax = (drop + 1) % 3, ay = (drop + 2) % 3;
    const double sign = normal[drop] < 0.0 ? -1.0 : 1.0;
    auto cross = [&](size_t a, size_t b, size_t c) {
        const Point& p = points[a];
        const Point& q = points[b];
        const Point& r = points[c];
        return sign * ((q[ax] - p[ax]) * (r[ay] - p[ay]) - (q[ay] - p[ay]) * (r[ax] - p[ax]));
    };
    if (count == 4) {
        if (cross(0, 1, 2) >= 0.0 && cross(2, 3, 0) >= 0.0) {
            triangles.push_back({0, 1, 2});
            triangles.push_back({2, 3, 0});
        } else {
            triangles.push_back({1, 2, 3});
            triangles.push_back({3, 0, 1});
        }
        return;
    }
    left.resize(count);
    for (size_t i = 0; i < count; ++i)
        left[i] = i;
    if (count <= kMaxClippedCorners) {
        size_t misses = 0;
        size_t i = 1;
        while (left.size() > 3 && misses < left.size()) {
            const size_t n = left.size();
            const size_t a = left[(i + n - 1) % n], b = left[i % n], c = left[(i + 1) % n];
            bool ear = cross(a, b, c) > 0.0;
            for (size_t k = 0; ear && k < n; ++k) {
                const size_t p = left[k];
                if (p == a || p == b || p == c)
                    continue;
                ear = !(cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0);
            }
            if (ear) {
                triangles.push_back({a, b, c});
                left.erase(left.begin() + static_cast<std::ptrdiff_t>(i % n));
                misses = 0;
                i = i % left.size();
            } else {
                ++misses;
                i = (i + 1) % n;
            }
        }
    }
    for (size_t k = 1; k + 1 < left.size(); ++k)
        triangles.push_back({left[0], left[k], left[k + 1]});
}

// What one file may name, far above any real model: a few bytes per line would otherwise cost
// a material (and its part lists) or a request each.
constexpr size_t kMaxMaterials = 4096;
constexpr int kMaxMaterialFiles = 16;
constexpr int kMaxTextures = 256;

// Logs the refusal the first time a file passes a limit; false once it is passed.
bool withinLimit(size_t used, size_t limit, bool& warned, const char* what)
{
    if (used < limit)
        return true;
    if (!warned)
        Foundation::logWarning("OBJ loader ignores %s beyond the first %zu of a file.", what, limit);
    warned = true;
    return false;
}

} // namespace

struct ModelDataOBJ::ParseState {
    Resource::Job* job = nullptr;
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texCoords;
    std::vector<std::array<double, 3>> normals;
    // The line's tokens, kept between lines to save allocations.
    std::vector<std::string_view> tokens;
    // A face's corners, their points and triangles, kept between faces for the same reason.
    std::vector<Vertex> faceVertices;
    std::vector<Point> facePoints;
    std::vector<char> faceHasNormal;
    std::vector<std::array<size_t, 3>> faceTriangles;
    std::vector<size_t> faceCornersLeft;
    std::string currentName;
    // The list faces go to; the map's nodes stay where they are.
    std::vector<Part>* currentList = nullptr;
    Material* currentMaterial = nullptr;
    bool warnedIndex = false;
    bool warnedPosition = false;
    bool warnedCorners = false;
    int materialFiles = 0;
    int textures = 0;
    bool warnedMaterials = false;
    bool warnedMaterialFiles = false;
    bool warnedTextures = false;
    // What the parse holds besides the parts' vertices and indices: the text and the lists.
    uint64_t textBytes = 0;
    // The vertex and index bytes of the parts so far with each part's own cost, and whether the
    // whole passed the budget.
    uint64_t bytes = 0;
    bool overBudget = false;
    // The list whose last part takes faces and holds the vertex map; only one part at a time
    // does, however often the file changes material. The map's entries are counted apart.
    std::vector<Part>* openList = nullptr;
    uint64_t mapBytes = 0;
    // The most held() has been, all of it taken from the model's budget.
    uint64_t charged = 0;

    uint64_t listBytes() const
    {
        return positions.capacity() * sizeof(positions[0]) + texCoords.capacity() * sizeof(texCoords[0]) +
               normals.capacity() * sizeof(normals[0]);
    }
    // Everything the model holds while it is read: the file's text, the lists of positions,
    // texture coordinates and normals, and the parts made so far.
    uint64_t held() const { return textBytes + listBytes() + bytes + mapBytes; }
};

namespace {

// The statements of each list the text holds (lines whose first word is "v", "vt" or "vn"), so
// each list is made once at its size: no list grows by doubling, copying itself as it goes.
void countListLines(const char* text, size_t size, size_t& positions, size_t& texCoords, size_t& normals)
{
    positions = texCoords = normals = 0;
    size_t at = 0;
    while (at < size) {
        while (at < size && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (at + 1 < size && text[at] == 'v') {
            const char next = text[at + 1];
            const char after = at + 2 < size ? text[at + 2] : '\n';
            const auto blank = [](char c) { return c == ' ' || c == '\t'; };
            if (blank(next))
                ++positions;
            else if (next == 't' && blank(after))
                ++texCoords;
            else if (next == 'n' && blank(after))
                ++normals;
        }
        const void* feed = std::memchr(text + at, '\n', size - at);
        at = feed ? static_cast<size_t>(static_cast<const char*>(feed) - text) + 1 : size;
    }
}

} // namespace

bool ModelDataOBJ::Vertex::operator==(const Vertex& other) const
{
    return x == other.x && y == other.y && z == other.z && u == other.u && v == other.v && nx == other.nx &&
           ny == other.ny && nz == other.nz;
}

size_t ModelDataOBJ::VertexHash::operator()(const Vertex& vertex) const
{
    const float values[8] = {vertex.x, vertex.y, vertex.z, vertex.u, vertex.v, vertex.nx, vertex.ny, vertex.nz};
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (float value : values) {
        // Adding zero turns a negative zero into zero, which == takes as equal.
        const float normal = value + 0.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &normal, sizeof bits);
        hash = (hash ^ bits) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    return static_cast<size_t>(hash);
}

ModelDataOBJ::ModelDataOBJ()
{
    flags &= ~kDrawable;
    // Every pass but the selection blur and the screen-space overlay, as other meshes.
    passMask = 0xFFFFFCFFu;
    kind = Render::kKindMeshTexturedNormals;
}

ModelDataOBJ::~ModelDataOBJ() = default;

bool ModelDataOBJ::requiresRenderThread() { return true; }

bool ModelDataOBJ::isContextFree() { return false; }

std::string ModelDataOBJ::directoryOf(const std::string& url)
{
    const size_t slash = url.find_last_of("/\\", url.find('?'));
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

std::string ModelDataOBJ::childUrl(const std::string& base, std::string_view name)
{
    // The name comes from downloaded text: it may only name a file below the model's folder,
    // never another source (a scheme, an archive), an absolute path or another drive. With no
    // folder the name itself is the URL, so it must not start like another source's URL.
    const bool refused = name.empty() || name.find(':') != std::string_view::npos || name[0] == '/' ||
                         name[0] == '\\' ||
                         (base.empty() && (beginsWith(name, "http") || beginsWith(name, "archive")));
    if (refused) {
        Foundation::logWarning("OBJ loader refuses the file name \"%.*s\": only names relative to the model's "
                               "folder are accepted.",
                               static_cast<int>(std::min<size_t>(name.size(), 200)), name.data());
        return std::string();
    }
    std::string url = base;
    url.append(name.data(), name.size());
    return url;
}

Resource::LoadState ModelDataOBJ::onLoad(Resource::Job& job)
{
    baseDirectory = directoryOf(job.options.url);
    parse(reinterpret_cast<const char*>(job.data.data()), static_cast<size_t>(std::max(0, job.data.size())), &job);
    // The text would otherwise stay with the job until the model is uploaded, beside its
    // buffers; only the disk cache, which stores it after the parse, still needs it.
    if (!job.cacheAfterDecode)
        job.data.clear();
    withoutFaces = sourceUrl.empty() && partLists.empty() && !overBudget;
    return job.isCancelled() ? Resource::LoadStateNextSource : Resource::LoadStateLoaded;
}

void ModelDataOBJ::parse(const char* text, size_t size, Resource::Job* job)
{
    if (!budget)
        budget = std::make_shared<ModelBudget>(budgetBytes);
    ParseState state;
    state.job = job;
    state.textBytes = size;
    size_t positionCount = 0, texCoordCount = 0, normalCount = 0;
    countListLines(text, size, positionCount, texCoordCount, normalCount);
    // Checked before the lists are made: a text whose lists alone pass the budget costs nothing more.
    const uint64_t listBytes = uint64_t(positionCount) * sizeof(state.positions[0]) +
                               uint64_t(texCoordCount) * sizeof(state.texCoords[0]) +
                               uint64_t(normalCount) * sizeof(state.normals[0]);
    if (!budget->take(size + listBytes)) {
        overBudget = true;
        partLists.clear();
        return;
    }
    state.charged = size + listBytes;
    state.positions.reserve(positionCount);
    state.texCoords.reserve(texCoordCount);
    state.normals.reserve(normalCount);
    peakHeldBytes = std::max(peakHeldBytes, state.held());
    size_t position = 0;
    // The next line feed, found once for all the zero-ended pieces before it: a long run of
    // zero bytes is not searched again for each of them.
    size_t feedAt = 0;
    bool feedFound = false;
    while (position < size) {
        if (job && job->isCancelled())
            return;
        if (!feedFound || feedAt < position) {
            const void* feed = std::memchr(text + position, '\n', size - position);
            feedAt = feed ? static_cast<size_t>(static_cast<const char*>(feed) - text) : size;
            feedFound = true;
        }
        // A zero byte ends its line like a line feed, so the parse goes on past it.
        size_t end = feedAt;
        if (const void* zero = std::memchr(text + position, '\0', end - position))
            end = static_cast<size_t>(static_cast<const char*>(zero) - text);
        std::string_view line(text + position, end - position);
        position = end + 1;
        if (line.size() > 1 && line.back() == '\r')
            line.remove_suffix(1);
        parseLine(line, state);
        peakHeldBytes = std::max(peakHeldBytes, state.held());
        if (state.overBudget || !charge(state)) {
            // Nothing of a model past its budget is kept: it is not drawn at all.
            overBudget = true;
            partLists.clear();
            return;
        }
    }
    // The map only served the sharing of vertices while the part took faces.
    if (state.openList)
        closePart(state.openList->back(), state);
    state.openList = nullptr;
}

void ModelDataOBJ::closePart(Part& part, ParseState& state)
{
    state.mapBytes -= std::min<uint64_t>(state.mapBytes, part.vertexMap.size() * kMapEntryBytes);
    std::unordered_map<Vertex, uint16_t, VertexHash>().swap(part.vertexMap);
    part.vertices.shrink_to_fit();
    part.indices.shrink_to_fit();
}

void ModelDataOBJ::parseLine(std::string_view line, ParseState& state)
{
    std::vector<std::string_view>& tokens = state.tokens;
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    const size_t count = tokens.size();
    if (count == 0)
        return;
    const std::string_view keyword = tokens[0];
    auto colour = [&](float* target) {
        for (int c = 0; c < 3; ++c)
            target[c] = static_cast<float>(finiteOrZero(toDouble(tokens[1 + static_cast<size_t>(c)])));
    };

    if (keyword == "v") {
        if (count >= 4)
            state.positions.push_back({toDouble(tokens[1]), toDouble(tokens[2]), toDouble(tokens[3])});
    } else if (keyword == "vt") {
        if (count >= 2)
            state.texCoords.push_back({finiteOrZero(toDouble(tokens[1])),
                                       count >= 3 ? finiteOrZero(1.0 - toDouble(tokens[2])) : 0.0});
    } else if (keyword == "vn") {
        if (count >= 4)
            state.normals.push_back({toDouble(tokens[1]), toDouble(tokens[2]), toDouble(tokens[3])});
    } else if (keyword == "f") {
        if (count > kMaxFaceCorners + 1) {
            if (!state.warnedCorners)
                Foundation::logWarning("OBJ loader drops faces of more than %zu corners.", kMaxFaceCorners);
            state.warnedCorners = true;
        } else if (count >= 4) {
            addFace(tokens.data() + 1, count - 1, state);
        }
    } else if (keyword == "mtllib") {
        if (count >= 2 && withinLimit(static_cast<size_t>(state.materialFiles), kMaxMaterialFiles,
                                      state.warnedMaterialFiles, "material files")) {
            ++state.materialFiles;
            requestMaterialFile(tokens[1], state);
        }
    } else if (keyword == "usemtl") {
        // A name not yet known past the limit is ignored: its faces stay with the material before.
        if (count >= 2 && knownOrRoom(tokens[1], state)) {
            state.currentName.assign(tokens[1].data(), tokens[1].size());
            state.currentList = nullptr;
            Foundation::SharedPtr<Material>& material = materials[state.currentName];
            if (!material)
                material.reset(new Material());
        }
    } else if (keyword == "newmtl") {
        if (count >= 2 && knownOrRoom(tokens[1], state)) {
            Foundation::SharedPtr<Material>& material = materials[std::string(tokens[1])];
            if (material) {
                Foundation::logWarning("OBJ loader trying to define a material that is already defined.");
            } else {
                material.reset(new Material());
                state.currentMaterial = material.get();
            }
        }
    } else if (!state.currentMaterial) {
        // The statements below change the current material only.
    } else if (keyword == "Ka") {
        if (count >= 4) {
            colour(state.currentMaterial->ambient);
            state.currentMaterial->ambientGiven = true;
        }
    } else if (keyword == "Kd") {
        if (count >= 4)
            colour(state.currentMaterial->diffuse);
    } else if (keyword == "Ks") {
        if (count >= 4)
            colour(state.currentMaterial->specular);
    } else if (keyword == "Ns") {
        if (count >= 2)
            state.currentMaterial->shininess = static_cast<float>(std::clamp(finiteOrZero(toDouble(tokens[1])), 0.0, 1000.0));
    } else if (keyword == "d" || keyword == "Tr") {
        if (count >= 2) {
            const double value = std::clamp(finiteOrZero(toDouble(tokens[1])), 0.0, 1.0);
            state.currentMaterial->diffuse[3] = static_cast<float>(keyword == "d" ? value : 1.0 - value);
        }
    } else if (keyword == "map_Kd") {
        // Options before the file name ("-s 1 1 1 name") are not read: the name is the last token.
        if (count >= 2 &&
            withinLimit(static_cast<size_t>(state.textures), kMaxTextures, state.warnedTextures, "textures")) {
            ++state.textures;
            requestTexture(tokens[count - 1], state);
        }
    }
}

bool ModelDataOBJ::knownOrRoom(std::string_view name, ParseState& state) const
{
    return materials.count(std::string(name)) != 0 ||
           withinLimit(materials.size(), kMaxMaterials, state.warnedMaterials, "materials");
}

void ModelDataOBJ::addFace(const std::string_view* corners, size_t count, ParseState& state)
{
    std::vector<Vertex>& vertices = state.faceVertices;
    std::vector<Point>& points = state.facePoints;
    std::vector<char>& hasNormal = state.faceHasNormal;
    vertices.resize(count);
    points.resize(count);
    hasNormal.assign(count, 0);
    for (size_t c = 0; c < count; ++c) {
        // "v", "v/vt", "v//vn" or "v/vt/vn": a piece's place says what it indexes.
        std::string_view pieces[3];
        const std::string_view corner = corners[c];
        size_t i = 0;
        for (int piece = 0; piece < 3 && i <= corner.size(); ++piece) {
            const size_t slash = std::min(corner.find('/', i), corner.size());
            pieces[piece] = corner.substr(i, slash - i);
            i = slash + 1;
        }
        size_t place = 0;
        if (pieces[0].empty() || !resolveIndex(pieces[0], state.positions.size(), place)) {
            if (!state.warnedIndex)
                Foundation::logWarning("OBJ loader drops faces whose position index is out of range.");
            state.warnedIndex = true;
            return;
        }
        const std::array<double, 3>& p = state.positions[place];
        // The entry stays (later indices count it) but no face may use it: one NaN would make
        // the whole model's box NaN. Positions are held as floats, so one past a float's range is
        // no finite number either.
        const auto finite = [](double value) { return std::isfinite(static_cast<float>(value)); };
        if (!finite(p[0]) || !finite(p[1]) || !finite(p[2])) {
            if (!state.warnedPosition)
                Foundation::logWarning("OBJ loader drops faces that use a position which is not a finite number.");
            state.warnedPosition = true;
            return;
        }
        Vertex& vertex = vertices[c];
        vertex.x = static_cast<float>(p[0]);
        vertex.y = static_cast<float>(p[1]);
        vertex.z = static_cast<float>(p[2]);
        points[c] = p;
        vertex.u = 0.0f;
        vertex.v = 0.0f;
        // No or an unknown texture coordinate leaves (0, 0), so plain "f 1 2 3" models still show.
        if (!pieces[1].empty() && resolveIndex(pieces[1], state.texCoords.size(), place)) {
            vertex.u = static_cast<float>(state.texCoords[place][0]);
            vertex.v = static_cast<float>(state.texCoords[place][1]);
        }
        // An unknown normal, or one of no length, takes the face's.
        if (!pieces[2].empty() && resolveIndex(pieces[2], state.normals.size(), place)) {
            const std::array<double, 3>& n = state.normals[place];
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (std::isfinite(length) && length > 0.0) {
                vertex.nx = static_cast<float>(n[0] / length);
                vertex.ny = static_cast<float>(n[1] / length);
                vertex.nz = static_cast<float>(n[2] / length);
                hasNormal[c] = 1;
            }
        }
    }

    const Point normal = newellNormal(points);
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    const Point faceNormal = length > 0.0 && std::isfinite(length)
                                 ? Point{normal[0] / length, normal[1] / length, normal[2] / length}
                                 : Point{0.0, 0.0, 1.0};
    for (size_t c = 0; c < count; ++c) {
        if (!hasNormal[c]) {
            vertices[c].nx = static_cast<float>(faceNormal[0]);
            vertices[c].ny = static_cast<float>(faceNormal[1]);
            vertices[c].nz = static_cast<float>(faceNormal[2]);
        }
    }

    if (!state.currentList)
        state.currentList = &partLists[state.currentName];
    std::vector<Part>& list = *state.currentList;
    // A face of another material closes the part that took the faces before; a list whose part
    // was closed starts a new one. So a file cut into thousands of material blocks holds one map
    // at a time, as a file of one block does, at the price of a part a block.
    const bool full = !list.empty() && (list.back().indices.size() > kMaxPartIndices ||
                                        list.back().vertices.size() > kMaxPartVertices);
    if (state.openList != &list || full) {
        if (state.openList)
            closePart(state.openList->back(), state);
        list.emplace_back();
        state.openList = &list;
        state.bytes += kPartBytes;
    }
    Part& part = list.back();
    triangulate(points, normal, state.faceTriangles, state.faceCornersLeft);
    for (const std::array<size_t, 3>& triangle : state.faceTriangles) {
        for (size_t corner : triangle) {
            const Vertex& vertex = vertices[corner];
            const auto inserted = part.vertexMap.try_emplace(vertex, static_cast<uint16_t>(part.vertices.size()));
            if (inserted.second) {
                part.vertices.push_back(vertex);
                state.bytes += kVertexBytes;
                state.mapBytes += kMapEntryBytes;
            }
            const uint16_t index = inserted.first->second;
            part.indices.push_back(index);
            part.highestIndex = std::max(part.highestIndex, index);
            state.bytes += sizeof(uint16_t);
        }
    }
    if (!charge(state))
        state.overBudget = true;
}

bool ModelDataOBJ::charge(ParseState& state)
{
    const uint64_t held = state.held();
    if (held <= state.charged)
        return !budget->passed();
    const uint64_t growth = held - state.charged;
    state.charged = held;
    return budget->take(growth);
}

void ModelDataOBJ::requestMaterialFile(std::string_view name, ParseState& state)
{
    const std::string url = childUrl(baseDirectory, name);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (url.empty() || !state.job || !manager)
        return;
    // Nothing more is fetched for a model past its budget; a file cannot be longer than what is left.
    if (budget->passed())
        return;
    Foundation::SharedPtr<ModelDataOBJ> reader(new ModelDataOBJ());
    reader->sourceUrl = url;
    reader->budget = budget;
    reader->parent = state.job->handler;
    pendingChildren.fetch_add(1);
    Resource::QueryOptions options;
    options.url = url;
    options.maxResponseBytes = std::max<uint64_t>(1, budget->left());
    // Each model reads its own copy: a reader shared with another model (one still loading)
    // would let this model activate before its materials are there.
    options.flags |= Resource::QueryOptions::FlagNoMerge;
    // A reader handed back in place of ours (the same file already queued) has counted us down.
    Foundation::SharedPtr<Resource::Handler> served = manager->request(reader, ownerId.load(), state.job->group, options);
    if (served && dynamic_cast<ModelDataOBJ*>(served.get())) {
        Threading::ScopedLock lock(materialMutex);
        materialFiles.push_back(Foundation::SharedPtr<ModelDataOBJ>::staticCast(served));
    }
}

void ModelDataOBJ::requestTexture(std::string_view name, ParseState& state)
{
    const std::string url = childUrl(baseDirectory, name);
    if (url.empty() || !state.job || !Resource::ResourceManager::instance() || budget->passed())
        return;
    Foundation::SharedPtr<Render::TextureResource> texture(new Render::TextureResource());
    // The picture counts against the model's budget before it is decoded: past it, it is not.
    std::shared_ptr<ModelBudget> shared = budget;
    texture->data()->admit = [shared](uint64_t bytes) { return shared->take(bytes); };
    texture->data()->parent = state.job->handler;
    pendingChildren.fetch_add(1);
    Resource::QueryOptions options;
    options.url = url;
    options.dataVersion = state.job->options.dataVersion;
    options.maxResponseBytes = std::max<uint64_t>(1, budget->left());
    // The texture it replaces is cancelled as it is dropped, which counts this reader down.
    state.currentMaterial->texture = texture;
    state.currentMaterial->textureUrl = url;
    texture->loadQuery(ownerId.load(), options, 0.0f, kTextureFlags, state.job->group);
}

void ModelDataOBJ::resolveMaterials()
{
    // Only a file that is active is complete: a failed one, or one handed back from another
    // request and still loading, has nothing to give yet.
    std::vector<ModelDataOBJ*> done;
    for (const Foundation::SharedPtr<ModelDataOBJ>& file : materialFiles) {
        if (file && file->getState() == StateActive)
            done.push_back(file.get());
        else if (file && file->getState() == StateFailed)
            missingFiles.push_back(file->sourceUrl);
    }
    for (auto& entry : materials) {
        for (ModelDataOBJ* file : done) {
            Threading::ScopedLock lock(file->materialMutex);
            auto found = file->materials.find(entry.first);
            if (found == file->materials.end() || !found->second)
                continue;
            Material& target = *entry.second;
            const Material& source = *found->second;
            target = source;
            // The file's own missing textures are the model's.
            if (source.texture && source.texture->data() &&
                source.texture->data()->getState() == StateFailed) {
                missingFiles.push_back(source.textureUrl);
                target.texture.reset();
            }
        }
    }
    for (auto& entry : materials) {
        Material& material = *entry.second;
        if (material.texture && material.texture->data() && material.texture->data()->getState() == StateFailed) {
            missingFiles.push_back(material.textureUrl);
            material.texture.reset();
        }
    }
    std::sort(missingFiles.begin(), missingFiles.end());
    missingFiles.erase(std::unique(missingFiles.begin(), missingFiles.end()), missingFiles.end());
    for (const std::string& url : missingFiles)
        Foundation::logWarning("OBJ loader could not load \"%s\": the model is drawn without it.",
                               Resource::Downloader::loggableUrl(url).c_str());
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        for (const Foundation::SharedPtr<ModelDataOBJ>& file : materialFiles)
            if (file && file->getState() == StateActive)
                manager->cancel(file);
    materialFiles.clear();
}

void ModelDataOBJ::reflectanceOf(const Material& material, Render::MeshPart& part)
{
    Render::Reflectance& r = part.reflectance;
    std::copy(material.ambientGiven ? material.ambient : material.diffuse,
              (material.ambientGiven ? material.ambient : material.diffuse) + 3, r.ambient);
    std::copy(material.diffuse, material.diffuse + 4, r.diffuse);
    std::copy(material.specular, material.specular + 3, r.specular);
    r.shininess = material.shininess;
    // A see-through material blends over what is behind it.
    if (material.diffuse[3] < 1.0f)
        part.material.blendMode = BlendModes::Alpha;
}

bool ModelDataOBJ::activate()
{
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = kBoundsReset;
        boundsMax[axis] = -kBoundsReset;
    }
    if (budget && budget->passed()) {
        // The model and its files together need more than it may hold: nothing of it is drawn,
        // and its textures, decoded and on the device, go now.
        if (sourceUrl.empty())
            overBudget = true;
        partLists.clear();
        releaseChildren();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        malloc_trim(0);
#endif
        return true;
    }
    if (partLists.empty())
        return true;
    {
        Threading::ScopedLock lock(materialMutex);
        for (auto& entry : partLists) {
            Foundation::SharedPtr<Material>& material = materials[entry.first];
            if (!material)
                material.reset(new Material());
        }
        resolveMaterials();
    }
    Render::IDevice* device = currentDevice();
    ownerDevice = device;
    for (auto& entry : partLists) {
        const Material& material = *materials[entry.first];
        const Render::TextureId texture = material.texture ? material.texture->textureId() : 0;
        for (Part& part : entry.second) {
            for (const Vertex& vertex : part.vertices) {
                const double position[3] = {vertex.x, vertex.y, vertex.z};
                for (int axis = 0; axis < 3; ++axis) {
                    boundsMin[axis] = std::min(boundsMin[axis], position[axis]);
                    boundsMax[axis] = std::max(boundsMax[axis], position[axis]);
                }
            }
            if (!device || part.indices.empty())
                continue;
            Render::MeshPart meshPart;
            meshPart.indexBuffer = device->createIndexBuffer(
                static_cast<int32_t>(part.indices.size() * sizeof(uint16_t)), part.indices.data(), false);
            // The vertex list is laid out as the buffer: it goes up as it is, and is let go of
            // once uploaded, so the model is not held twice while its parts go up.
            meshPart.vertexBuffers[0] = device->createVertexBuffer(
                static_cast<int32_t>(part.vertices.size() * sizeof(Vertex)), part.vertices.data(), false);
            meshPart.texture = texture;
            meshPart.indexCount = static_cast<int32_t>(part.indices.size());
            meshPart.endVertex = static_cast<int32_t>(part.highestIndex) + 1;
            meshPart.indexType = 1;
            reflectanceOf(material, meshPart);
            parts.push_back(meshPart);
            if (meshPart.indexBuffer == 0 || meshPart.vertexBuffers[0] == 0) {
                // Nothing half made is drawn; what was made is freed with the part.
                parts.back().indexCount = 0;
            }
            std::vector<Vertex>().swap(part.vertices);
            std::vector<uint16_t>().swap(part.indices);
        }
    }
    if (!parts.empty())
        flags |= kDrawable;
    partLists.clear();
    // The parts were made on a decompress thread and are freed here: the allocator would keep
    // their pages in that thread's arena, beside the buffers that now hold the model. (Under a
    // sanitizer glibc's arenas are not the allocator, and trimming them from several threads
    // at once can crash.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
    return true;
}

bool ModelDataOBJ::deactivate()
{
    flags &= ~kDrawable;
    releaseParts(*this, false);
    releaseChildren();
    return true;
}

void ModelDataOBJ::unload() { releaseChildren(); }

void ModelDataOBJ::onLoadFailed()
{
    if (budget && failedTooLarge.load())
        budget->take(std::numeric_limits<uint64_t>::max());
}

void ModelDataOBJ::releaseChildren()
{
    std::map<std::string, Foundation::SharedPtr<Material>> droppedMaterials;
    std::deque<Foundation::SharedPtr<ModelDataOBJ>> droppedFiles;
    {
        Threading::ScopedLock lock(materialMutex);
        droppedMaterials.swap(materials);
        droppedFiles.swap(materialFiles);
    }
    // Dropped outside the lock: a texture's handle cancels its load as it goes.
}

} // namespace Models
