// The typed-array side of the dynamic mesh layer: "requestMeshLoad" and "requestMeshUpdate",
// the per-update application of loaded arrays in name order and their callbacks, and the
// writes of updates into the buffers already made.
#include "DynamicMesh/DynamicMeshLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/DataRequest.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderableKind.h"
#include "Resource/QueryOptions.h"

#include <json/json.h>

#include <cstring>

namespace DynamicMesh {

namespace {

// Compared exactly, like the other array names. Ids are kept apart from the named loads, because
// they are not applied by themselves but used up when the triangles are built.
const char* const kTriangleIds = "triangletextureids";
constexpr float kArrayPriority = 10000000.0f;
// One above the other arrays; both values are below 2^24, so a float still tells them apart.
constexpr float kTriangleIdPriority = 10000001.0f;

std::string prototypeOf(const char* command)
{
    return std::string("bool DynamicMesh::DynamicMeshLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

bool refuse(const std::string& name)
{
    // Covers a wrong element type, too few bytes, an index out of range and an unknown name. The
    // false goes straight back through applyArray, which then leaves the drawables as they are
    // enabled.
    Foundation::logWarning("Wrong layout for %s array, or name is not supported", name.c_str());
    return false;
}

bool noBuffer(const std::string& name)
{
    Foundation::logWarning("No device buffer could be made for the %s array", name.c_str());
    return false;
}

// The elements of an index array, copied out of the byte block they arrived in.
std::vector<uint32_t> indicesOf(const Foundation::TypedArray& array)
{
    std::vector<uint32_t> indices(array.elementCount);
    // The count must already have been checked against the bytes. Copying by memcpy asks no
    // alignment of the byte block.
    if (!indices.empty())
        std::memcpy(indices.data(), array.bytes.data(), indices.size() * 4);
    return indices;
}

// The index words of an array where they lie: checked, then handed to the GPU as they are.
IndexRange indexWords(const Foundation::TypedArray& array)
{
    // The range points into the array's own bytes, so the array has to outlive it;
    // applyPendingArrays therefore erases an entry only after applyArray has returned.
    return IndexRange(array.bytes.data(), array.elementCount);
}

bool allBelow(const IndexRange& indices, uint32_t bound)
{
    // With a bound of 4, index 3 passes and 4 does not. An empty range passes whatever the bound,
    // and a bound of 0 refuses any index.
    for (size_t i = 0; i < indices.count; ++i)
        if (indices.at(i) >= bound)
            return false;
    return true;
}

} // namespace

std::string DynamicMeshLayer::arrayUrl(const std::string& name) const
{
    // The layer's id keeps the addresses of equally named arrays in two layers apart.
    return "array://" + name + "?&layerType=" + getTypeName() + "&layerName=" + getName() +
           "&layerId=" + std::to_string(m_id);
}

bool DynamicMeshLayer::requestMeshLoad(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Sizes, textures and arrays are taken in this order, and a failure undoes nothing: when an
    // array entry is refused, the sizes and textures read before it stay in force.
    const std::string prototype = prototypeOf("requestMeshLoad");
    const Json::Value empty(Json::objectValue);
    const Json::Value& p = params.isObject() ? params : empty;
    readSizes(p, answer, "requestMeshLoad");
    const Json::Value& textures = p["textures"];
    if (!textures.isNull()) {
        // Into the layer's own list: names an earlier call entered stay taken.
        if (!readTextures(textures, m_textures, m_textureNames, answer, prototype))
            return false;
        // Runs over the whole list, so requestTexture also meets the textures of earlier calls.
        for (Texture& texture : m_textures)
            requestTexture(texture);
    }
    if (!requestArrays(p, true, answer, prototype))
        return false;
    // Decides how applyArray will treat the triangle indices: as a coloured mesh, or otherwise as
    // a textured one. The pending list also holds loads of earlier calls, so the two names need
    // not come from the same command.
    if (m_pendingLoads.count("coloredvertices") && m_pendingLoads.count("triangleindices"))
        m_colouredTriangles = true;
    return true;
}

bool DynamicMeshLayer::requestMeshUpdate(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // One batch of updates at a time: a second one could replace, and so cancel, entries still on
    // their way.
    if (!m_pendingUpdates.empty()) {
        Foundation::logWarning("Arrays update is still pending");
        return false;
    }
    const Json::Value empty(Json::objectValue);
    return requestArrays(params.isObject() ? params : empty, false, answer, prototypeOf("requestMeshUpdate"));
}

bool DynamicMeshLayer::requestArrays(const Json::Value& params, bool load, Json::Value& answer,
                                     const std::string& prototype)
{
    const Json::Value& arrays = params["arrays"];
    // No arrays is a success, and so is a member of the wrong type, which only earns a warning. A
    // command may carry textures or sizes alone.
    if (arrays.isNull())
        return true;
    Compositing::ParameterReader reader(params, answer, prototype);
    if (!arrays.isArray() && !arrays.isObject()) {
        reader.warn(Compositing::ParameterReader::optionalMessage("arrays", "isArray"));
        return true;
    }
    // An object's member values are the nodes.
    for (const Json::Value& node : arrays) {
        Compositing::ParameterReader nodeReader(node, answer, prototype);
        std::string name;
        // Entries before the faulty one stay requested, those after it are not: if the second of
        // three lacks its name, only the first is loaded.
        if (!nodeReader.mandatory("name", name))
            return false;
        std::string url;
        nodeReader.inPlace("url", url);
        requestArray(name, url, load);
    }
    return true;
}

void DynamicMeshLayer::requestArray(const std::string& name, const std::string& url, bool load)
{
    Resource::QueryOptions query;
    // An entry with its own URL is fetched from there. Without one, the query carries a data
    // request that names the array and the layer it is for.
    if (!url.empty()) {
        query.url = url;
    } else {
        Foundation::SharedPtr<Orvex::DataRequest> request(new Orvex::DataRequest());
        request->name = name;
        request->compositeId = ownerId();
        request->layerId = m_id;
        request->type = Orvex::DataRequest::MeshArray;
        request->sourceId = m_sourceId;
        query.url = arrayUrl(name);
        query.dataRequest = request;
        // The address made up here is the same for each request of this array, while the elements
        // may have changed since.
        query.flags |= Resource::QueryOptions::FlagSkipMainCache;
    }
    // A later request of the same array loads anew rather than joining this one.
    query.flags |= Resource::QueryOptions::FlagNoMerge;
    const bool ids = name == kTriangleIds;
    ArrayData::Ptr data = ArrayData::create(ownerId(), query, ids ? kTriangleIdPriority : kArrayPriority);
    // A replaced entry's load is cancelled as its last pointer goes.
    if (ids) {
        // Ids take this way for a load and an update alike, and setting m_loading makes
        // applyPendingArrays wait for them.
        m_triangleIds = data;
        m_loading = true;
    } else if (load) {
        m_pendingLoads[name] = data;
        m_loading = true;
    } else {
        m_pendingUpdates[name] = data;
    }
}

// Handles at most one array a call. While loads are pending, updates wait. Loads go strictly in
// name order, even if a later one is ready sooner, because that puts "coloredvertices" before
// "edgeindices" and "texturedvertices" before "triangleindices", whose indices are checked against
// the vertex counts. Updates depend on no such order, so the first ready one is taken.
void DynamicMeshLayer::applyPendingArrays()
{
    std::string applied;
    bool done = false;
    if (m_loading) {
        // Ids come before any load, since the triangles are split by them and cannot wait once
        // they are being applied.
        if (m_triangleIds && !m_triangleIds->isReady())
            return;
        m_loading = false;
        if (m_pendingLoads.empty())
            return;
        const auto first = m_pendingLoads.begin();
        if (!first->second->isReady()) {
            m_loading = true;
            return;
        }
        done = applyArray(first->first, first->second->array());
        // The name is copied before the erase, which destroys the key and may free the array. The
        // entry goes even when it was refused, so a bad array is not tried again and cannot block
        // those behind it.
        applied = first->first;
        m_pendingLoads.erase(first);
        m_loading = !m_pendingLoads.empty();
    } else {
        auto ready = m_pendingUpdates.begin();
        while (ready != m_pendingUpdates.end() && !ready->second->isReady())
            ++ready;
        if (ready == m_pendingUpdates.end())
            return;
        done = updateArray(ready->first, ready->second->array());
        applied = ready->first;
        m_pendingUpdates.erase(ready);
    }
    if (!m_composite)
        return;
    // Asked for after a refused array too; the callback below is sent only for one that was
    // applied.
    m_composite->requestRedraw();
    if (!done)
        return;
    Json::Value callback(Json::objectValue);
    callback["action"] = "loadingInformation";
    Json::Value& complete = callback["loadingComplete"];
    // Both members are lists, here of one entry each: "edgeindices" in layer 7 gives name
    // ["edgeindices"] and id [7].
    complete["name"].append(applied);
    complete["id"].append(m_id);
    m_composite->sendCallback(callback);
}

bool DynamicMeshLayer::applyArray(const std::string& name, const Foundation::TypedArray& array)
{
    const uint32_t type = array.elementType;
    const uint32_t count = array.elementCount;
    // The decoder guarantees the bytes; a record from anywhere else is checked here too.
    if (static_cast<uint64_t>(count) * Foundation::TypedArray::elementSize(type) > array.bytes.size())
        return refuse(name);
    // Multiplied in 32 bits only after the 64-bit test above: 0x40000001 elements of 4 bytes would
    // wrap to 4 and seem to fit.
    const uint32_t size = count * Foundation::TypedArray::elementSize(type);
    if (name == "coloredvertices") {
        if (type != kColouredVertexType)
            return refuse(name);
        if (!replaceColouredBuffer(array.bytes.data(), size, count))
            return noBuffer(name);
        // Counts change only once the buffer has been made, as later index arrays are checked
        // against them.
        m_vertexCount = count;
        m_edges.vertexFormat = lineCloudFormat(kColouredVertexType);
        m_edges.vertexCount = static_cast<int32_t>(count);
        // Points may draw from this same buffer, and then their count has to follow its new
        // length.
        if (m_points.vertexBuffer == m_edges.vertexBuffer)
            m_points.vertexCount = static_cast<int32_t>(count);
    } else if (name == "pointvertices") {
        if (type != kColouredVertexType && type != kPointVertexType)
            return refuse(name);
        if (!replaceColouredBuffer(array.bytes.data(), size, count))
            return noBuffer(name);
        m_vertexCount = count;
        m_edges.vertexCount = static_cast<int32_t>(count);
        setPoints(type);
    } else if (name == "texturedvertices") {
        if (type != kTexturedVertexType)
            return refuse(name);
        if (!replaceTexturedBuffer(array.bytes.data(), size, count))
            return noBuffer(name);
        m_vertexCount = count;
        m_mesh.kind = Render::kKindMeshTextured;
        m_textured = true;
    } else if (name == "edgeindices") {
        if (type != kIndexType)
            return refuse(name);
        const IndexRange indices = indexWords(array);
        // Edges draw the coloured buffer: an index past it would make the GPU read beyond it.
        if (!allBelow(indices, std::min(m_vertexCount, m_colouredCount)))
            return refuse(name);
        if (!setEdges(indices))
            return noBuffer(name);
    } else if (name == "triangleindices") {
        if (type != kIndexType)
            return refuse(name);
        if (!m_colouredTriangles) {
            const std::vector<uint32_t> indices = indicesOf(array);
            // m_vertexCount follows whichever vertex array was applied last, so the textured count
            // limits it too: with 100 and 40, index 40 is refused.
            if (!allBelow(indices, std::min(m_vertexCount, m_texturedCount)))
                return refuse(name);
            m_textured = true;
            m_mesh.kind = Render::kKindMeshTextured;
            // Ids are one 32-bit word per triangle; held ids of any other layout count as none.
            std::vector<uint32_t> ids;
            // Kept apart from the number of ids: an empty index array still counts as ids, while a
            // failed load does not and passes without a warning. Ids of another type are reported,
            // but the mesh is built all the same.
            bool withIds = false;
            if (m_triangleIds) {
                const Foundation::TypedArray& held = m_triangleIds->array();
                if (held.elementType == kIndexType) {
                    ids = indicesOf(held);
                    withIds = true;
                } else if (held.elementType != ArrayLoader::kNoElements) {
                    refuse(kTriangleIds);
                }
            }
            const bool built = buildTexturedParts(indices, ids.data(), ids.size(), withIds);
            // The ids serve one build and are dropped whether it succeeded or not; `ids` is a
            // copy, so nothing refers to them any more.
            m_triangleIds.reset();
            if (!built)
                return noBuffer(name);
        } else {
            const IndexRange indices = indexWords(array);
            if (!allBelow(indices, std::min(m_vertexCount, m_colouredCount)))
                return refuse(name);
            m_mesh.kind = Render::kKindMeshColoured;
            if (!buildColouredPart(indices))
                return noBuffer(name);
        }
    } else {
        return refuse(name);
    }
    enableOneDrawable();
    return true;
}

void DynamicMeshLayer::enableOneDrawable()
{
    // The first complete drawable wins, in the order edges, points, coloured mesh, textured mesh.
    // With both edge buffers present, a finished mesh is therefore not enabled here.
    if (m_edges.vertexBuffer > 0 && m_edges.indexBuffer > 0) {
        enable(m_edges);
    } else if (m_points.vertexBuffer > 0) {
        enable(m_points);
    } else if (m_colouredTriangles && !m_mesh.parts.empty() && m_edges.vertexBuffer > 0) {
        // The vertex buffer may have been replaced since the part was built, so its current id is
        // entered again before drawing.
        m_mesh.parts.front().vertexBuffers[0] = m_edges.vertexBuffer;
        enable(m_mesh);
    } else if (m_textured && m_texturedBuffer > 0 && !m_mesh.parts.empty()) {
        for (Render::MeshPart& part : m_mesh.parts)
            part.vertexBuffers[0] = m_texturedBuffer;
        enable(m_mesh);
    }
}

bool DynamicMeshLayer::updateArray(const std::string& name, const Foundation::TypedArray& array)
{
    const uint32_t type = array.elementType;
    const uint32_t size = Foundation::TypedArray::elementSize(type);
    // In 64 bits: an offset near the 32-bit limit must not wrap round into range.
    const uint64_t end = static_cast<uint64_t>(array.firstElementIndex) + array.elementCount;
    Render::BufferId buffer = 0;
    bool fits = false;
    if (name == "coloredvertices" || name == "pointvertices") {
        buffer = m_edges.vertexBuffer;
        // The bytes overwrite the buffer unconverted, so the type must match the layout held. With
        // 100 vertices, 10 elements from index 90 end at 100 and fit; 11 do not. An unknown name
        // leaves `fits` false.
        fits = type == m_pointLayout && end <= m_vertexCount && end <= m_colouredCount;
    } else if (name == "texturedvertices") {
        buffer = m_texturedBuffer;
        fits = type == kTexturedVertexType && end <= m_vertexCount && end <= m_texturedCount;
    }
    Render::IDevice* device = currentDevice();
    if (!fits || buffer <= 0 || !device ||
        static_cast<uint64_t>(array.elementCount) * size > array.bytes.size()) {
        Foundation::logLine(Foundation::LogLevel::Warning,
                            "bool DynamicMesh::DynamicMeshLayer::updateArray(const std::string &, ArrayData::Ptr)",
                            Foundation::formatString("Updating %s is not supported or out of bounds", name.c_str()));
        return false;
    }
    // The array's bytes begin with the first updated element, so only the target is offset:
    // element 90 of 16 bytes goes to byte 1440. Counts and drawables stay as they are.
    device->updateBuffer(buffer, static_cast<int32_t>(array.firstElementIndex * size),
                         static_cast<int32_t>(array.elementCount * size), array.bytes.data());
    return true;
}

} // namespace DynamicMesh
