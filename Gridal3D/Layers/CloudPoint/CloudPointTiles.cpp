// Reading the point-cloud server's replies on the decompress threads, and the upload of a tile's
// points on the render thread.
#include "CloudPoint/CloudPointTiles.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/Material.h"
#include "Render/RenderableKind.h"
#include "Resource/Downloader.h"
#include "Resource/FailedLoad.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <malloc.h>

namespace CloudPoint {

namespace {

const char* const kCreatePrototype = "static CloudPointQuery::Ptr CloudPoint::CloudPointQuery::create(const std::string "
                                     "&, const Platform::Vector3 &, const Platform::Vector3 &, int32)";
const char* const kQueryLoadPrototype = "virtual Resource::LoadState CloudPoint::CloudPointQuery::onLoad(Resource::Job &)";
const char* const kTileLoadPrototype =
    "virtual Resource::LoadState CloudPoint::CloudPointTileData::onLoad(Resource::Job &)";

void logShortRead(const char* field)
{
    Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
}

Resource::LoadState answer(bool loaded) { return loaded ? Resource::LoadStateLoaded : Resource::LoadStateNextSource; }

} // namespace

CloudPointQuery::Ptr CloudPointQuery::create(const std::string& baseUrl, const Platform::Vector3& eye,
                                             const Platform::Vector3& target, int32_t ownerId)
{
    const std::string segments = viewQuerySegments(eye, target);
    if (baseUrl.empty() || segments.empty())
        return Ptr();
    Resource::QueryOptions options;
    options.url = baseUrl + kViewQueryPath + segments;
    Foundation::logLine(Foundation::LogLevel::Info, kCreatePrototype,
                        "Server query: " + maskCredentials(options.url));
    Ptr query(new CloudPointQuery);
    query->url = options.url;
    return requestAs(query, ownerId, options);
}

void CloudPointQuery::onLoadFailed() { Resource::logFailedAnswer(*this, "The point-cloud view query", url); }

Resource::LoadState CloudPointQuery::onLoad(Resource::Job& job)
{
    Resource::ResourceData& stream = job.data;
    const int32_t size = stream.size();
    if (size < 4 || size % 16 != 4) {
        Foundation::logLine(Foundation::LogLevel::Error, kQueryLoadPrototype,
                            "Invalid stream size, not multiple of sizeof(CloudPointTileKey)");
        return Resource::LoadStateNextSource;
    }
    const int32_t listed = (size - 4) / 16;
    Foundation::logLine(Foundation::LogLevel::Info, kQueryLoadPrototype,
                        Foundation::formatString("Server returned %d tiles", listed));
    const int32_t count = std::min(listed, kMaxTiles);
    if (count < listed)
        Foundation::logLine(Foundation::LogLevel::Warning, kQueryLoadPrototype,
                            Foundation::formatString("only the first %d tiles are used", count));
    keys.clear();
    if (count == 0)
        return Resource::LoadStateLoaded;
    if (!GRIDAL_READ_FIELD(stream, &_elevation))
        return Resource::LoadStateNextSource;
    keys.resize(static_cast<size_t>(count));
    for (CloudPointTileKey& key : keys) {
        uint32_t fields[4];
        if (!Resource::readField(stream, fields, sizeof fields, "&keys[i]"))
            return Resource::LoadStateNextSource;
        key = CloudPointTileKey{fields[0], fields[1], fields[2], fields[3]};
    }
    return Resource::LoadStateLoaded;
}

CloudPointTileData::CloudPointTileData()
{
    // Every pass but the selection blur and the screen-space overlay, as other meshes.
    passMask = 0xFFFFFCFFu;
    flags = Render::Renderable::kDrawable;
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = 0.0;
        boundsMax[axis] = 1.0;
    }
}

CloudPointTileData::~CloudPointTileData()
{
    releaseParts(*this, false);
    endPending();
    holdExactly(0);
}

bool CloudPointTileData::reserveForRequest()
{
    if (!budget)
        return true;
    if (!holdAtLeast(kLargestTileBytes))
        return false;
    if (!m_pending.exchange(true))
        budget->addPending(1);
    return true;
}

void CloudPointTileData::endPending()
{
    if (m_pending.exchange(false) && budget)
        budget->addPending(-1);
}

bool CloudPointTileData::holdExactly(uint64_t bytes)
{
    const uint64_t held = m_held.load();
    if (!budget || bytes == held)
        return true;
    if (bytes < held) {
        budget->release(held - bytes);
    } else if (!budget->reserve(bytes - held)) {
        return false;
    }
    m_held.store(bytes);
    return true;
}

bool CloudPointTileData::holdAtLeast(uint64_t bytes) { return m_held.load() >= bytes || holdExactly(bytes); }

TileBudget::TileBudget(uint64_t limit) : m_limit(limit)
{
    // glibc maps a block past a threshold on its own and unmaps it when freed, but it raises that
    // threshold (up to 32 MB) each time such a block is freed, so tile-sized blocks soon come
    // from the arenas of the threads that made them (downloads, decodes, the driver's upload),
    // and what those arenas free stays with them: the process held some 80 MB past the budget.
    // A fixed threshold keeps every block of a megabyte or more mapped on its own and handed back
    // the moment it is freed. Process-wide, set once.
    static std::once_flag fixed;
    std::call_once(fixed, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

bool TileBudget::reserve(uint64_t bytes)
{
    uint64_t held = m_held.load();
    do {
        if (bytes > m_limit || held > m_limit - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

namespace {

// A tile's reply, decompressed block and points are several megabytes each, freed within moments
// on the loader and render threads: the allocator keeps such freed memory in its arenas for
// reuse, and with several threads decoding, the process would hold far more than the tiles do.
// Handing the free pages back keeps what the process holds near what the budget counts.
void returnFreedMemory()
{
    // Under a sanitizer glibc's arenas are not the allocator, and trimming them from several
    // decompress threads at once can crash.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

} // namespace

Resource::LoadState CloudPointTileData::onLoad(Resource::Job& job)
{
    endPending();
    const bool loaded = readTile(job.data);
    // The reply would otherwise stay with the job until the tile is uploaded; only the disk
    // cache, which stores it after the decode, still needs it, and then it stays counted.
    if (!loaded || !job.cacheAfterDecode)
        job.data.clear();
    const uint64_t reply = uint64_t(std::max(0, job.data.size()));
    holdExactly(loaded ? points.size() + reply : 0);
    returnFreedMemory();
    return answer(loaded);
}

void CloudPointTileData::onLoadFailed()
{
    endPending();
    holdExactly(0);
    Resource::logFailedAnswer(*this, "The point-cloud tile", url);
}

bool CloudPointTileData::readTile(Resource::ResourceData& stream)
{
    uint32_t uncompressSize = 0;
    uint32_t compressSize = 0;
    if (!GRIDAL_READ_FIELD(stream, &uncompressSize) || !GRIDAL_READ_FIELD(stream, &compressSize))
        return false;
    if (compressSize > kMaxCompressedSize || uncompressSize > kMaxUncompressedSize) {
        Foundation::logWarning("The point-cloud tile %s is refused: it declares %u compressed and %u decompressed "
                               "bytes, more than a tile may have (%u and %u).",
                               Resource::Downloader::loggableUrl(url).c_str(), compressSize, uncompressSize,
                               kMaxCompressedSize, kMaxUncompressedSize);
        return false;
    }
    // The reply and its decompressed block count against the budget while the tile is decoded,
    // as its points do until the tile goes: together never more than the budget. A tile asked
    // for by the layer has reserved the most it can need already.
    const uint64_t transient = uint64_t(std::max(0, stream.size())) + uncompressSize;
    if (!holdAtLeast(transient)) {
        Foundation::logWarning("Point-cloud tiles already hold %llu of %llu bytes: a tile reply that needs %llu "
                               "bytes to decode is refused.",
                               static_cast<unsigned long long>(budget->held()),
                               static_cast<unsigned long long>(budget->limit()),
                               static_cast<unsigned long long>(transient));
        return false;
    }
    // The block must be there whole: a size beyond the reply is a broken or hostile reply.
    Resource::ResourceData block;
    if (compressSize > stream.remaining() || !stream.decompress(block, compressSize, uncompressSize)) {
        Foundation::logLine(Foundation::LogLevel::Error, kTileLoadPrototype, "failed to uncompress stream.");
        return false;
    }
    if (!readBlock(block, uncompressSize, transient))
        return false;
    Platform::Matrix4 matrix = Platform::Matrix4::identity();
    for (int axis = 0; axis < 3; ++axis) {
        matrix.at(axis, axis) = scale[axis];
        matrix.at(axis, 3) = translate[axis];
    }
    localMatrix = matrix;
    return true;
}

bool CloudPointTileData::readBlock(Resource::ResourceData& block, uint32_t uncompressSize, uint64_t transient)
{
    struct Field {
        double* to;
        const char* name;
    } const header[10] = {
        {&planeNormal[0], "&_plane.n.x"}, {&planeNormal[1], "&_plane.n.y"}, {&planeNormal[2], "&_plane.n.z"},
        {&planeOffset, "&_plane.d"},      {&translate[0], "&_translate.x"}, {&translate[1], "&_translate.y"},
        {&translate[2], "&_translate.z"}, {&scale[0], "&_scale.x"},         {&scale[1], "&_scale.y"},
        {&scale[2], "&_scale.z"},
    };
    for (const Field& field : header)
        if (!Resource::readField(block, field.to, sizeof(double), field.name))
            return false;
    for (int axis = 0; axis < 3; ++axis) {
        box[axis] = translate[axis];
        box[axis + 3] = translate[axis] + scale[axis];
    }
    uint32_t count = 0;
    if (!GRIDAL_READ_FIELD(block, &count))
        return false;
    pointCount = 0;
    std::vector<uint8_t>().swap(points);
    if (count == 0)
        return true;
    // The point array is sized from the count: a count the block cannot hold is refused before
    // anything is allocated, as a short read of the points.
    if (uint64_t(count) * kPointRecordSize + kBlockHeaderSize > uint64_t(uncompressSize) ||
        uint64_t(count) * kPointRecordSize > block.remaining()) {
        logShortRead("&(*fltPtr)");
        return false;
    }
    const uint64_t bytes = uint64_t(count) * kVertexSize;
    if (!holdExactly(transient + bytes)) {
        Foundation::logWarning("Point-cloud tiles already hold %llu of %llu bytes: a tile of %u points is refused.",
                               static_cast<unsigned long long>(budget->held()),
                               static_cast<unsigned long long>(budget->limit()), count);
        return false;
    }
    // Every field of every point is there (checked above): copied straight from the block.
    points.assign(size_t(count) * kVertexSize, 0);
    const uint8_t* positions = block.data() + block.tell();
    const uint8_t* colours = positions + size_t(count) * 12;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = &points[size_t(i) * kVertexSize];
        record[0] = colours[size_t(i) * 3];
        record[1] = colours[size_t(i) * 3 + 1];
        record[2] = colours[size_t(i) * 3 + 2];
        record[3] = 255;
        std::memcpy(record + 4, positions + size_t(i) * 12, 12);
    }
    // Intensity, classification, return number and number of returns are read and dropped.
    block.seek(static_cast<int32_t>(uint64_t(count) * kPointRecordSize), 1);
    pointCount = count;
    return true;
}

bool CloudPointTileData::activate()
{
    kind = Render::kKindMeshPoints;
    Render::IDevice* device = currentDevice();
    if (parts.empty())
        parts.emplace_back();
    parts.resize(1);
    Render::MeshPart& part = parts.front();
    if (device) {
        ownerDevice = device;
        if (pointCount > 0)
            part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(points.size()), points.data(), false);
    }
    const bool made = part.vertexBuffers[0] != 0;
    part.firstVertex = 0;
    part.endVertex = made ? static_cast<int32_t>(pointCount) : 0;
    // The point shader draws the index count as its number of points.
    part.indexCount = part.endVertex;
    part.indexBuffer = 0;
    part.texture = 0;
    part.material.shaderName = Render::ShaderNames::point;
    part.material.shaderIndex = -1;
    part.material.cullMode = 0;
    part.material.depthTest = 1;
    part.material.depthWrite = 1;
    // Intersection points show through the cloud.
    part.material.pointSize = intersect ? 8.0f : 5.0f;
    part.material.depthFunction = intersect ? 0 : 5;
    for (int axis = 0; axis < 3; ++axis) {
        part.boundsMin[axis] = 0.0f;
        part.boundsMax[axis] = 1.0f;
    }
    std::vector<uint8_t>().swap(points);
    // From now on the tile holds its points in the device's buffer only (a reply the disk cache
    // kept goes with the job as the upload ends).
    holdExactly(uint64_t(pointCount) * kVertexSize);
    returnFreedMemory();
    return true;
}

bool CloudPointTileData::deactivate()
{
    if (isActive())
        releaseParts(*this, false);
    return true;
}

Resource::LoadState CloudPointTileIntersectData::onLoad(Resource::Job& job)
{
    Resource::ResourceData& stream = job.data;
    if (!GRIDAL_READ_FIELD(stream, &_numberOfSample) || _numberOfSample == 0)
        return Resource::LoadStateNextSource;
    if (!GRIDAL_READ_FIELD(stream, &_truncated))
        return Resource::LoadStateNextSource;
    intersect = true;
    return answer(readTile(stream));
}

} // namespace CloudPoint
