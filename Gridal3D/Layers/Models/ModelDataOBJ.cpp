// OBJ and MTL text: the line parse on a decompress thread, the child requests for material
// files and textures, and the upload of the parts on the render thread.
#include "Models/ModelDataOBJ.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/RenderableKind.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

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
    std::string currentName;
    // The list faces go to; the map's nodes stay where they are.
    std::vector<Part>* currentList = nullptr;
    Material* currentMaterial = nullptr;
    bool warnedIndex = false;
    bool warnedPosition = false;
    int materialFiles = 0;
    int textures = 0;
    bool warnedMaterials = false;
    bool warnedMaterialFiles = false;
    bool warnedTextures = false;
};

bool ModelDataOBJ::Vertex::operator<(const Vertex& other) const
{
    if (x != other.x)
        return x < other.x;
    if (y != other.y)
        return y < other.y;
    if (z != other.z)
        return z < other.z;
    if (u != other.u)
        return u < other.u;
    return v < other.v;
}

ModelDataOBJ::ModelDataOBJ()
{
    flags &= ~kDrawable;
    // Every pass but the selection blur and the screen-space overlay, as other meshes.
    passMask = 0xFFFFFCFFu;
    kind = Render::kKindMeshTextured;
}

ModelDataOBJ::~ModelDataOBJ() = default;

bool ModelDataOBJ::requiresRenderThread() { return true; }

bool ModelDataOBJ::isContextFree() { return false; }

std::string ModelDataOBJ::directoryOf(const std::string& url)
{
    const size_t slash = url.find_last_of("/\\");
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
    return job.isCancelled() ? Resource::LoadStateNextSource : Resource::LoadStateLoaded;
}

void ModelDataOBJ::parse(const char* text, size_t size, Resource::Job* job)
{
    ParseState state;
    state.job = job;
    size_t position = 0;
    while (position < size) {
        if (job && job->isCancelled())
            return;
        // A zero byte ends its line like a line feed, so the parse goes on past it.
        size_t end = position;
        while (end < size && text[end] != '\n' && text[end] != '\0')
            ++end;
        std::string_view line(text + position, end - position);
        position = end + 1;
        if (line.size() > 1 && line.back() == '\r')
            line.remove_suffix(1);
        parseLine(line, state);
    }
}

void ModelDataOBJ::parseLine(std::string_view line, ParseState& state)
{
    // Only the first six tokens matter: a face of more than four corners is refused.
    constexpr int kKept = 6;
    std::string_view tokens[kKept];
    int count = 0;
    size_t i = 0;
    while (i < line.size() && count < kKept) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            tokens[count++] = line.substr(start, i - start);
    }
    if (count == 0)
        return;
    const std::string_view keyword = tokens[0];

    if (keyword == "v") {
        if (count >= 4)
            state.positions.push_back({toDouble(tokens[1]), toDouble(tokens[2]), toDouble(tokens[3])});
    } else if (keyword == "vt") {
        if (count >= 2)
            state.texCoords.push_back({finiteOrZero(toDouble(tokens[1])),
                                       count >= 3 ? finiteOrZero(1.0 - toDouble(tokens[2])) : 0.0});
    } else if (keyword == "f") {
        if (count >= 6)
            Foundation::logWarning("OBJ loader does not support face definition with more than 4 indices.");
        else if (count >= 4)
            addFace(tokens + 1, count - 1, state);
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
    } else if (keyword == "Ka" || keyword == "Kd") {
        if (count >= 4 && state.currentMaterial) {
            float* colour = keyword == "Ka" ? state.currentMaterial->ambient : state.currentMaterial->diffuse;
            for (int c = 0; c < 3; ++c)
                colour[c] = static_cast<float>(toDouble(tokens[1 + c]));
        }
    } else if (keyword == "map_Kd") {
        if (count >= 2 && state.currentMaterial &&
            withinLimit(static_cast<size_t>(state.textures), kMaxTextures, state.warnedTextures, "textures")) {
            ++state.textures;
            requestTexture(tokens[1], state);
        }
    }
}

bool ModelDataOBJ::knownOrRoom(std::string_view name, ParseState& state) const
{
    return materials.count(std::string(name)) != 0 ||
           withinLimit(materials.size(), kMaxMaterials, state.warnedMaterials, "materials");
}

void ModelDataOBJ::addFace(const std::string_view* corners, int count, ParseState& state)
{
    Vertex vertices[4];
    for (int c = 0; c < count; ++c) {
        // Empty pieces are dropped, so "3//7" names texture coordinate 7.
        std::string_view pieces[2];
        int found = 0;
        const std::string_view corner = corners[c];
        size_t i = 0;
        while (i < corner.size() && found < 2) {
            const size_t slash = std::min(corner.find('/', i), corner.size());
            if (slash > i)
                pieces[found++] = corner.substr(i, slash - i);
            i = slash + 1;
        }
        size_t place = 0;
        if (found == 0 || !resolveIndex(pieces[0], state.positions.size(), place)) {
            if (!state.warnedIndex)
                Foundation::logWarning("OBJ loader drops faces whose position index is out of range.");
            state.warnedIndex = true;
            return;
        }
        const std::array<double, 3>& p = state.positions[place];
        // The entry stays (later indices count it) but no face may use it: one NaN would make
        // the whole model's box NaN.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            if (!state.warnedPosition)
                Foundation::logWarning("OBJ loader drops faces that use a position which is not a finite number.");
            state.warnedPosition = true;
            return;
        }
        Vertex& vertex = vertices[c];
        vertex.x = p[0];
        vertex.y = p[1];
        vertex.z = p[2];
        vertex.u = 0.0;
        vertex.v = 0.0;
        // No or an unknown texture coordinate leaves (0, 0), so plain "f 1 2 3" models still show.
        if (found == 2 && resolveIndex(pieces[1], state.texCoords.size(), place)) {
            vertex.u = state.texCoords[place][0];
            vertex.v = state.texCoords[place][1];
        }
    }

    if (!state.currentList)
        state.currentList = &partLists[state.currentName];
    std::vector<Part>& list = *state.currentList;
    if (list.empty() || list.back().indices.size() > kMaxPartIndices ||
        list.back().vertices.size() > kMaxPartVertices)
        list.emplace_back();
    Part& part = list.back();
    static const int kTriangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
    for (int t = 0; t < (count == 4 ? 2 : 1); ++t) {
        for (int k = 0; k < 3; ++k) {
            const Vertex& vertex = vertices[kTriangles[t][k]];
            const auto inserted = part.vertexMap.emplace(vertex, static_cast<uint16_t>(part.vertices.size()));
            if (inserted.second)
                part.vertices.push_back(vertex);
            const uint16_t index = inserted.first->second;
            part.indices.push_back(index);
            part.highestIndex = std::max(part.highestIndex, index);
        }
    }
}

void ModelDataOBJ::requestMaterialFile(std::string_view name, ParseState& state)
{
    const std::string url = childUrl(baseDirectory, name);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (url.empty() || !state.job || !manager)
        return;
    Foundation::SharedPtr<ModelDataOBJ> reader(new ModelDataOBJ());
    reader->parent = state.job->handler;
    pendingChildren.fetch_add(1);
    Resource::QueryOptions options;
    options.url = url;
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
    if (url.empty() || !state.job || !Resource::ResourceManager::instance())
        return;
    Foundation::SharedPtr<Render::TextureResource> texture(new Render::TextureResource());
    texture->data()->parent = state.job->handler;
    pendingChildren.fetch_add(1);
    Resource::QueryOptions options;
    options.url = url;
    options.dataVersion = state.job->options.dataVersion;
    // The texture it replaces is cancelled as it is dropped, which counts this reader down.
    state.currentMaterial->texture = texture;
    texture->loadQuery(ownerId.load(), options, 0.0f, kTextureFlags, state.job->group);
}

void ModelDataOBJ::resolveMaterials()
{
    // Only a file that is active is complete: a failed one, or one handed back from another
    // request and still loading, has nothing to give yet.
    std::vector<ModelDataOBJ*> done;
    for (const Foundation::SharedPtr<ModelDataOBJ>& file : materialFiles)
        if (file && file->getState() == StateActive)
            done.push_back(file.get());
    for (auto& entry : materials) {
        for (ModelDataOBJ* file : done) {
            Threading::ScopedLock lock(file->materialMutex);
            auto found = file->materials.find(entry.first);
            if (found == file->materials.end() || !found->second)
                continue;
            Material& target = *entry.second;
            const Material& source = *found->second;
            std::copy(source.ambient, source.ambient + 4, target.ambient);
            std::copy(source.diffuse, source.diffuse + 4, target.diffuse);
            target.texture = source.texture;
        }
    }
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        for (const Foundation::SharedPtr<ModelDataOBJ>& file : materialFiles)
            if (file && file->getState() == StateActive)
                manager->cancel(file);
    materialFiles.clear();
}

bool ModelDataOBJ::activate()
{
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = kBoundsReset;
        boundsMax[axis] = -kBoundsReset;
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
    std::vector<float> buffer;
    for (auto& entry : partLists) {
        const Render::TextureId texture =
            materials[entry.first]->texture ? materials[entry.first]->texture->textureId() : 0;
        for (const Part& part : entry.second) {
            buffer.clear();
            buffer.reserve(part.vertices.size() * 5);
            for (const Vertex& vertex : part.vertices) {
                const double position[3] = {vertex.x, vertex.y, vertex.z};
                for (int axis = 0; axis < 3; ++axis) {
                    boundsMin[axis] = std::min(boundsMin[axis], position[axis]);
                    boundsMax[axis] = std::max(boundsMax[axis], position[axis]);
                }
                const float values[5] = {static_cast<float>(vertex.u), static_cast<float>(vertex.v),
                                         static_cast<float>(vertex.x), static_cast<float>(vertex.y),
                                         static_cast<float>(vertex.z)};
                buffer.insert(buffer.end(), values, values + 5);
            }
            if (!device || part.indices.empty())
                continue;
            Render::MeshPart meshPart;
            meshPart.indexBuffer = device->createIndexBuffer(
                static_cast<int32_t>(part.indices.size() * sizeof(uint16_t)), part.indices.data(), false);
            meshPart.vertexBuffers[0] =
                device->createVertexBuffer(static_cast<int32_t>(buffer.size() * sizeof(float)), buffer.data(), false);
            meshPart.texture = texture;
            meshPart.indexCount = static_cast<int32_t>(part.indices.size());
            meshPart.endVertex = static_cast<int32_t>(part.highestIndex) + 1;
            meshPart.indexType = 1;
            parts.push_back(meshPart);
            if (meshPart.indexBuffer == 0 || meshPart.vertexBuffers[0] == 0) {
                // Nothing half made is drawn; what was made is freed with the part.
                parts.back().indexCount = 0;
            }
        }
    }
    if (!parts.empty())
        flags |= kDrawable;
    partLists.clear();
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
