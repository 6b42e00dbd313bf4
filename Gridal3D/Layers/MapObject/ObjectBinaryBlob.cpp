/*
 * Fetches a compressed binary object file and decodes it into lists of points, groups, lines and
 * polygons, with an adapter that shows the vector layer its lines and polygons. A request queues a
 * handler with the resource manager; onLoad checks the magic and version, and decode inflates the
 * body and walks its chunks, passing each known kind to its reader. The readers share the
 * handler's lists and its defaults, which fill in what a record does not store, so the defaults
 * must be set before the request is queued. Any failed read ends the decode with
 * LoadStateNextSource, and records read before it stay in the lists. The adapter copies records
 * only once the handler is active.
 */
#include "MapObject/ObjectBinaryBlob.h"

#include "Foundation/Log.h"
#include "MapObject/ObjectBlobReader.h"
#include "Resource/InflateStream.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <cstring>

namespace MapObject {

using Resource::InflateStream;

namespace {

// The format's own count limits: a count outside them ends its chunk (stored files rely on it).
constexpr uint32_t kMaxPoints = 999999;
constexpr uint32_t kMaxTypedPoints = 99999;

// Smallest size in the body of one record of each kind.
constexpr uint64_t kPointSize[8] = {0, 24, 0, 0, 32, 0, 0, 33};
// Id, name length, one byte of name, lod and six floats: 37 bytes. The name counts as one byte
// because readGroups refuses an empty one.
constexpr uint64_t kGroupMinSize = 4 + 4 + 1 + 4 + 6 * 4;
// Id, name length, type length and point count, 16 bytes when both strings and the point list are
// empty.
constexpr uint64_t kPolyMinSize = 4 + 4 + 4 + 4;
constexpr uint64_t kLineMinSize = kPolyMinSize;
// A triangulated polygon adds its index count and at least one 16-bit index, 22 bytes in all,
// since readPolys refuses a count of zero.
constexpr uint64_t kTriangulatedPolyMinSize = kPolyMinSize + 4 + 2;
constexpr uint64_t kPairSize = 16;

// Always answers false, so a reader can log the field and give up in one return statement.
bool fail(const char* field)
{
    Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
    return false;
}

// Gives the list `count` new records when the body can hold them. When it cannot, the list
// starts empty and grows record by record (`record`), so the read that meets the body's end
// fails with its own field and nothing is allocated for records that are not there.
template <class T>
void sizeList(std::vector<T>& list, uint64_t count, uint64_t minSize, const InflateStream& body)
{
    // Clearing first means a later chunk of the same kind replaces the records of an earlier one
    // instead of adding to them.
    list.clear();
    // Counts come from 32-bit fields and the sizes are small, so the 64-bit product cannot wrap.
    // For example, 1000 points of kind 7 need 33000 bytes; with fewer left the list stays empty.
    if (count * minSize <= body.remaining())
        list.resize(count);
}

// Adds at most one record, so callers must go through the indices upward from 0. Growing can move
// the list, so a reference holds only until the next call.
template <class T>
T& record(std::vector<T>& list, size_t i)
{
    if (i >= list.size())
        list.emplace_back();
    return list[i];
}

bool readString(InflateStream& body, std::string& out, uint32_t length, const char* field)
{
    out.clear();
    if (length == 0)
        return true;
    // Checked before the resize, so a length larger than the rest of the body fails without
    // allocating that much.
    if (length > body.remaining())
        return fail(field);
    out.resize(length);
    return Resource::readField(body, &out[0], length, field);
}

// Longitude and latitude pairs of a line or polygon.
template <class P>
bool readPairs(InflateStream& body, std::vector<P>& pairs, uint32_t pointsCount)
{
    // Serves both point types, as it touches only longitude and latitude; other fields keep their
    // defaults for the caller to fill.
    sizeList(pairs, pointsCount, kPairSize, body);
    for (size_t i = 0; i < pointsCount; ++i) {
        P* point = &record(pairs, i);
        if (!GRIDAL_READ_FIELD(body, &point->longitude) || !GRIDAL_READ_FIELD(body, &point->latitude))
            return false;
    }
    return true;
}

} // namespace

ObjectBinaryBlob::ObjectBinaryBlob(const std::string& baseUrl, int32_t defaultGroupId)
    : defaultGroupId(defaultGroupId), baseUrl(baseUrl)
{
}

Foundation::SharedPtr<ObjectBinaryBlob> ObjectBinaryBlob::request(const std::string& url, int32_t ownerId,
                                                                  const std::string& baseUrl, int32_t defaultGroupId,
                                                                  double defaultHeight, double clipDistance)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return {};
    Foundation::SharedPtr<ObjectBinaryBlob> blob(new ObjectBinaryBlob(baseUrl, defaultGroupId));
    // Set before the handler is queued: decoding may run on another thread and copies
    // defaultHeight into the records.
    blob->defaultHeight = defaultHeight;
    blob->clipDistance = clipDistance;
    blob->url = url;
    Resource::QueryOptions options;
    options.url = url;
    // Each call loads the file for itself: a merged request would hand a second caller the
    // first one's handler, with the first one's base URL, group, height and clip distance.
    options.flags = Resource::QueryOptions::FlagNoMerge;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(blob, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    // The same address means our own handler was queued. An empty answer goes on to the cast
    // below, which gives null for it, and so ends as an empty pointer too.
    if (served.get() == blob.get())
        return blob;
    // A merged request answers the handler already queued for the file; it must be one of ours.
    if (!dynamic_cast<ObjectBinaryBlob*>(served.get()))
        return {};
    return Foundation::SharedPtr<ObjectBinaryBlob>::staticCast(served);
}

Resource::LoadState ObjectBinaryBlob::onLoad(Resource::Job& job)
{
    Resource::ResourceData& data = job.data;
    char magic[4];
    if (!Resource::readField(data, magic, 4, "magic"))
        return Resource::LoadStateNextSource;
    // The four bytes have no terminator, so they are compared by length and not as a string.
    if (std::memcmp(magic, "orBL", 4) != 0)
        return Resource::LoadStateNextSource;
    uint32_t version = 0;
    if (!GRIDAL_READ_FIELD(data, &version) || version != 0)
        return Resource::LoadStateNextSource;
    // Must be set before decode, because readGroups uses it to turn the boxes over. Calling decode
    // directly leaves the flag as it was, false by default.
    mirrorY = true;
    return decode(data);
}

Resource::LoadState ObjectBinaryBlob::decode(Resource::ResourceData& data)
{
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    if (!GRIDAL_READ_FIELD(data, &uncompressedSize) || !GRIDAL_READ_FIELD(data, &compressedSize))
        return Resource::LoadStateNextSource;
    // Inflate must never read past the loaded bytes.
    if (compressedSize > data.remaining()) {
        fail("&compressedSize");
        return Resource::LoadStateNextSource;
    }
    // The body is inflated as it is read: the stream starts at the current offset of the loaded
    // data, just after the two sizes.
    InflateStream body;
    body.open(data.data() + data.tell(), compressedSize, uncompressedSize);
    // Chunks follow each other until one of type 0. A body that runs out before that fails on the
    // next chunk header, so a file without its end mark does not count as loaded.
    for (;;) {
        uint32_t type = 0;
        uint32_t size = 0;
        if (!GRIDAL_READ_FIELD(body, &type) || !GRIDAL_READ_FIELD(body, &size))
            return Resource::LoadStateNextSource;
        bool read = true;
        // The stored size is used only to skip. For the kinds with a reader, the record counts
        // decide where the chunk ends, so a reader must consume exactly the fields of its records
        // or the next header is read from the wrong place.
        switch (type) {
        case 0:
            body.skip(size);
            return Resource::LoadStateLoaded;
        case 1:
        case 4:
        case 7:
            read = readPoints(body, type);
            break;
        case 2:
            read = readGroups(body);
            break;
        case 3:
            read = readLines(body);
            break;
        case 5:
        case 6:
            read = readPolys(body, type == 6);
            break;
        default:
            // An unknown kind is stepped over by its size, so the chunks after it can still be
            // read.
            body.skip(size);
            break;
        }
        if (!read)
            return Resource::LoadStateNextSource;
    }
}

// Reads the three point layouts into one list. All start with id and group and hold a position;
// kind 4 puts a type string and a rotation before the position, and kind 7 puts a height and an
// altitude mode after it.
bool ObjectBinaryBlob::readPoints(InflateStream& body, uint32_t kind)
{
    uint32_t pointCount = 0;
    if (!GRIDAL_READ_FIELD(body, &pointCount))
        return false;
    if (pointCount < 1 || pointCount > (kind == 4 ? kMaxTypedPoints : kMaxPoints))
        return true;
    sizeList(points, pointCount, kPointSize[kind], body);
    for (size_t i = 0; i < pointCount; ++i) {
        Point* p = &record(points, i);
        if (!GRIDAL_READ_FIELD(body, &p->id) || !GRIDAL_READ_FIELD(body, &p->groupId))
            return false;
        // In the file, -1 stands for the group given with the request.
        if (p->groupId == -1)
            p->groupId = defaultGroupId;
        if (kind == 4) {
            uint32_t size = 0;
            if (!GRIDAL_READ_FIELD(body, &size) || !readString(body, p->type, size, "&(p->type[0])") ||
                !GRIDAL_READ_FIELD(body, &p->rotation))
                return false;
        }
        if (!GRIDAL_READ_FIELD(body, &p->longitude) || !GRIDAL_READ_FIELD(body, &p->latitude))
            return false;
        if (kind == 7) {
            if (!GRIDAL_READ_FIELD(body, &p->height) || !GRIDAL_READ_FIELD(body, &p->altitudeMode))
                return false;
        } else {
            // Kinds 1 and 4 store no height, so the requested default applies, with altitude mode
            // 1.
            p->height = defaultHeight;
            p->altitudeMode = 1;
        }
    }
    return true;
}

bool ObjectBinaryBlob::readGroups(InflateStream& body)
{
    int32_t groupCount = 0;
    if (!GRIDAL_READ_FIELD(body, &groupCount))
        return false;
    // The count is signed here, so a negative value ends the chunk like zero, before the cast to
    // unsigned could turn it into a huge number.
    if (groupCount < 1)
        return true;
    sizeList(groups, uint64_t(groupCount), kGroupMinSize, body);
    for (size_t i = 0; i < size_t(groupCount); ++i) {
        Group* group = &record(groups, i);
        uint32_t size = 0;
        if (!GRIDAL_READ_FIELD(body, &group->id) || !GRIDAL_READ_FIELD(body, &size))
            return false;
        if (size == 0)
            return fail("&(group->name[0])");
        // The value is not kept; it is read to move the stream on to the box.
        uint32_t lod = 0;
        if (!readString(body, group->name, size, "&(group->name[0])") || !GRIDAL_READ_FIELD(body, &lod))
            return false;
        // The file's order is the three minimums and then the three maximums, stored as floats and
        // widened to double.
        double* box[6] = {&group->minX, &group->minY, &group->minZ, &group->maxX, &group->maxY, &group->maxZ};
        for (double* value : box) {
            float v = 0.0f;
            if (!GRIDAL_READ_FIELD(body, &v))
                return false;
            *value = double(v);
        }
        if (mirrorY) {
            // Negating an interval swaps its ends, so the old minimum is saved before it is
            // overwritten: 2 to 5 becomes -5 to -2, and minY stays the smaller one.
            const double minY = group->minY;
            group->minY = -group->maxY;
            group->maxY = -minY;
        }
    }
    return true;
}

bool ObjectBinaryBlob::readLines(InflateStream& body)
{
    int32_t lineCount = 0;
    if (!GRIDAL_READ_FIELD(body, &lineCount))
        return false;
    if (lineCount < 1)
        return true;
    sizeList(lines, uint64_t(lineCount), kLineMinSize, body);
    for (size_t i = 0; i < size_t(lineCount); ++i) {
        Line* line = &record(lines, i);
        // Line records carry no group of their own, so each takes the request's default.
        line->groupId = defaultGroupId;
        uint32_t len = 0;
        uint32_t pointsCount = 0;
        // The reads run left to right and stop at the first failure, so their order is the file's
        // layout. The variable len holds the name length and is then reused for the type length.
        if (!GRIDAL_READ_FIELD(body, &line->id) || !GRIDAL_READ_FIELD(body, &len) ||
            !readString(body, line->name, len, "&(line->name[0])") || !GRIDAL_READ_FIELD(body, &len) ||
            !readString(body, line->type, len, "&(line->type[0])") || !GRIDAL_READ_FIELD(body, &pointsCount) ||
            !readPairs(body, line->points, pointsCount))
            return false;
        // Only longitude and latitude are stored for a line's points; height and mode are filled
        // in afterwards.
        for (Point& point : line->points) {
            point.height = defaultHeight;
            point.altitudeMode = 1;
        }
    }
    return true;
}

// Kinds 5 and 6 fill the same list and differ only in the index list that follows each polygon's
// points in kind 6.
bool ObjectBinaryBlob::readPolys(InflateStream& body, bool triangulated)
{
    int32_t polyCount = 0;
    if (!GRIDAL_READ_FIELD(body, &polyCount))
        return false;
    if (polyCount < 1)
        return true;
    sizeList(polys, uint64_t(polyCount), triangulated ? kTriangulatedPolyMinSize : kPolyMinSize, body);
    for (size_t i = 0; i < size_t(polyCount); ++i) {
        Poly* poly = &record(polys, i);
        poly->groupId = defaultGroupId;
        uint32_t len = 0;
        uint32_t pointsCount = 0;
        if (!GRIDAL_READ_FIELD(body, &poly->id) || !GRIDAL_READ_FIELD(body, &len) ||
            !readString(body, poly->name, len, "&(poly->name[0])") || !GRIDAL_READ_FIELD(body, &len) ||
            !readString(body, poly->type, len, "&(poly->type[0])") || !GRIDAL_READ_FIELD(body, &pointsCount) ||
            !readPairs(body, poly->points, pointsCount))
            return false;
        if (!triangulated)
            continue;
        uint32_t triCount = 0;
        if (!GRIDAL_READ_FIELD(body, &triCount))
            return false;
        // The count is of 16-bit indices, not of triangles: 6 indices take 12 bytes. The product
        // is taken in 64 bits, since 0x80000000 * 2 would wrap to 0 in 32 bits and pass. Zero is
        // refused, as the read below needs a first element.
        if (triCount == 0 || uint64_t(triCount) * 2 > body.remaining())
            return fail("&(poly->indices[0])");
        poly->indices.resize(triCount);
        if (!Resource::readField(body, &(poly->indices[0]), triCount * 2, "&(poly->indices[0])"))
            return false;
    }
    return true;
}

namespace {

// What the vector layer sees of a binary object file: its lines (at the file's default height)
// and polygons, taken over once the file is active.
class VectorLayerBlobReader : public IObjectBlobReader {
public:
    VectorLayerBlobReader(Foundation::SharedPtr<ObjectBinaryBlob> blob, int32_t id) : m_blob(std::move(blob)), m_id(id) {}

    // Without a handler, as after cancel, the reader reports failure.
    int32_t loadState() const override { return m_blob ? m_blob->getState() : kFailed; }
    int32_t requestId() const override { return m_id; }
    // Empty until the handler is active; the first call after that fills the list. The reference
    // points at the reader's own list, which cancel empties.
    const std::vector<Line>& lines() const override
    {
        takeOver();
        return m_lines;
    }
    const std::vector<Poly>& polys() const override
    {
        takeOver();
        return m_polys;
    }
    void cancel() override
    {
        if (m_blob) {
            // The manager may already be gone, in which case only the reader's own state is
            // dropped.
            if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
                manager->cancel(m_blob);
        }
        m_blob = {};
        m_lines.clear();
        m_polys.clear();
    }

private:
    // Const because the accessors call it, which is why the fields it fills are mutable. It
    // copies, so the handler's own lists stay intact; type and group are not passed on.
    void takeOver() const
    {
        // Returning before the flag is set lets a call made too early be tried again later, while
        // the flag keeps a second successful call from adding every record twice.
        if (m_taken || !m_blob || m_blob->getState() != kActive)
            return;
        m_taken = true;
        for (const ObjectBinaryBlob::Line& source : m_blob->lines) {
            Line line;
            line.name = source.name;
            line.id = source.id;
            line.points.reserve(source.points.size());
            for (const ObjectBinaryBlob::Point& point : source.points)
                line.points.push_back({point.longitude, point.latitude, point.height});
            m_lines.push_back(std::move(line));
        }
        for (const ObjectBinaryBlob::Poly& source : m_blob->polys) {
            Poly poly;
            poly.name = source.name;
            poly.id = source.id;
            poly.points.reserve(source.points.size());
            for (const ObjectBinaryBlob::Poly::Point& point : source.points)
                poly.points.push_back({point.longitude, point.latitude});
            // Stays empty for polygons that came without triangles.
            poly.indices = source.indices;
            m_polys.push_back(std::move(poly));
        }
    }

    Foundation::SharedPtr<ObjectBinaryBlob> m_blob;
    int32_t m_id;
    mutable bool m_taken = false;
    mutable std::vector<Line> m_lines;
    mutable std::vector<Poly> m_polys;
};

// The file's own address serves as base URL, and the default height of 0 becomes the height of all
// line points. The id is not sent with the request; the reader only keeps it for the layer to
// match its answer.
Foundation::SharedPtr<IObjectBlobReader> requestForVectorLayer(const std::string& url, int32_t ownerId, int32_t id)
{
    Foundation::SharedPtr<ObjectBinaryBlob> blob =
        ObjectBinaryBlob::request(url, ownerId, url, -1, 0.0, std::numeric_limits<double>::max());
    if (!blob)
        return {};
    return vectorLayerReader(std::move(blob), id);
}

} // namespace

Foundation::SharedPtr<IObjectBlobReader> vectorLayerReader(Foundation::SharedPtr<ObjectBinaryBlob> blob, int32_t id)
{
    return Foundation::SharedPtr<IObjectBlobReader>(new VectorLayerBlobReader(std::move(blob), id));
}

void installObjectBlobRequester()
{
    setObjectBlobRequester(&requestForVectorLayer);
}

} // namespace MapObject
