// Reading feature tile blobs. Two passes over the chunks: the first only measures, so that
// every pool is reserved once; the second reads the records straight into their pools. Every
// count and offset from the blob is checked against the bytes left and the pools' bounds
// before it is used: a broken or hostile blob fails with the name of the field at fault.
#include "Features/FeatureData.h"

#include "Foundation/Log.h"
#include "Resource/ResourceData.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace Features {

const char* const FeatureData::kDeletedFeatureId = "lazy-deleted-feature-859fb02e-a154-4b66-af9f-4b6cab03a61d";

namespace {

using Resource::ResourceData;

constexpr uint32_t kMetaBlockChunk = 256;
constexpr uint32_t kNamesChunk = 257;
constexpr uint32_t kFeaturesChunk = 258;
// Fixed bytes of the smallest record: type, flags, index, layer, the three counts of points,
// node flags and text, alignment, rotation, the child, metadata and id counts.
constexpr uint64_t kSmallestRecord = 46;
constexpr uint64_t kAnchorBytes = 24;
constexpr uint64_t kPointBytes = 24;
constexpr uint64_t kMetadataEntryBytes = 16;
constexpr uint32_t kMaxEntries = 65535;

// Out of the readers' hot paths: a failure happens once per blob at most.
[[gnu::cold]] [[gnu::noinline]] bool fail(const char* field)
{
    Foundation::logWarning("Failed to read in stream, cannot read %s.\n", field);
    return false;
}

} // namespace

// Reads fields straight from the stream's bytes (the reader's hot path: one bounds check and
// a fixed-size copy per field) and moves the stream on by what it consumed when it goes. A read
// never consumes part of a field.
class BlobCursor {
public:
    explicit BlobCursor(ResourceData& stream)
        : m_stream(stream),
          m_begin(stream.remaining() > 0 ? stream.data() + stream.tell() : nullptr),
          m_at(m_begin),
          m_end(m_begin ? m_begin + stream.remaining() : nullptr)
    {
    }
    ~BlobCursor() { m_stream.seek(static_cast<int32_t>(m_at - m_begin), 1); }
    BlobCursor(const BlobCursor&) = delete;
    BlobCursor& operator=(const BlobCursor&) = delete;

    bool read(void* destination, uint64_t n, const char* field)
    {
        if (n > remaining())
            return fail(field);
        if (n > 0)
            std::memcpy(destination, m_at, static_cast<size_t>(n));
        m_at += n;
        return true;
    }
    template <class T>
    bool field(T& out, const char* name)
    {
        return read(&out, sizeof(T), name);
    }
    // The next `n` bytes in place, or null (the field named) when they are not all there.
    const uint8_t* take(uint64_t n, const char* field)
    {
        if (n > remaining()) {
            fail(field);
            return nullptr;
        }
        const uint8_t* at = m_at;
        m_at += n;
        return at;
    }
    // Moves `n` bytes on; a move past the end stops at the end, where the next read fails.
    void skip(uint64_t n) { m_at = n < remaining() ? m_at + n : m_end; }
    uint64_t remaining() const { return static_cast<uint64_t>(m_end - m_at); }

private:
    ResourceData& m_stream;
    const uint8_t* m_begin;
    const uint8_t* m_at;
    const uint8_t* m_end;
};

namespace {

// The field named as the decoder writes it.
#define CURSOR_FIELD(cursor, dest) (cursor).field(*(dest), #dest)

bool read(ResourceData& stream, void* destination, uint32_t n, const char* field)
{
    return Resource::readField(stream, destination, n, field);
}

// The stream form of `BlobCursor::skip`, for chunks skipped by their size.
void skip(ResourceData& stream, uint64_t n)
{
    if (n >= stream.remaining())
        stream.seek(0, 2);
    else
        stream.seek(static_cast<int32_t>(n), 1);
}

// A length or count read from the blob: not negative, and its `unit`-byte entries fit in what
// is left of the stream.
bool readLength(BlobCursor& stream, int32_t& n, uint64_t unit, const char* field)
{
    if (!stream.field(n, field))
        return false;
    if (n < 0 || static_cast<uint64_t>(n) * unit > stream.remaining())
        return fail(field);
    return true;
}

bool readEntryCount(BlobCursor& stream, uint32_t& n, uint64_t unit, const char* field)
{
    if (!stream.field(n, field))
        return false;
    if (n > kMaxEntries || static_cast<uint64_t>(n) * unit > stream.remaining())
        return fail(field);
    return true;
}

// The record count of a features chunk: so many records of the smallest size must fit in the
// bytes left, or the count is a lie that would reserve memory for nothing.
bool readFeatureCount(ResourceData& stream, uint32_t dataVersion, uint32_t& featureCount)
{
    if (!GRIDAL_READ_FIELD(stream, &featureCount))
        return false;
    const uint64_t smallest = kSmallestRecord + (dataVersion >= 3 ? kAnchorBytes : 0);
    if (featureCount * smallest > stream.remaining())
        return fail("&featureCount");
    return true;
}

// The value as kept in memory (single precision), or false when it is not finite there.
bool toSingle(double value, float& out)
{
    // False for NaN too; a value within FLT_MAX never rounds to infinity.
    if (!(std::fabs(value) <= static_cast<double>(FLT_MAX)))
        return false;
    out = static_cast<float>(value);
    return true;
}

bool readSingle(BlobCursor& stream, float& out, const char* field)
{
    double value = 0.0;
    if (!stream.field(value, field))
        return false;
    if (!toSingle(value, out))
        return fail(field);
    return true;
}

bool readPoint(BlobCursor& stream, double out[3])
{
    static const char* const names[3] = {"&x", "&y", "&z"};
    for (int c = 0; c < 3; ++c) {
        float value = 0.0f;
        if (!readSingle(stream, value, names[c]))
            return false;
        out[c] = static_cast<double>(value);
    }
    return true;
}

// A string that starts inside the block and ends with a NUL inside it.
bool isBlockString(const std::string& block, uint32_t offset)
{
    return offset < block.size() && std::memchr(block.data() + offset, '\0', block.size() - offset) != nullptr;
}

std::string poolString(const std::string& pool, int32_t position)
{
    if (position < 0 || static_cast<size_t>(position) >= pool.size())
        return std::string();
    return std::string(pool.c_str() + position, strnlen(pool.c_str() + position, pool.size() - position));
}

} // namespace

FeatureData::FeatureData()
{
    mStringIDStr.assign(kDeletedFeatureId);
    mStringIDStr.push_back('\0');
}

bool FeatureData::readBlob(ResourceData& stream)
{
    char magic[8];
    if (!read(stream, magic, sizeof magic, "magic"))
        return false;
    // An XML answer (a server's error page) or foreign bytes: another source may do better.
    if (std::memcmp(magic, "<?xml", 5) == 0 || std::memcmp(magic, "orvxblob", 8) != 0)
        return false;
    uint32_t dataVersion = 0;
    if (!GRIDAL_READ_FIELD(stream, &dataVersion))
        return false;
    if (dataVersion != 2 && dataVersion != 3)
        return false;
    mDataVersion = dataVersion;
    uint32_t dummyInt32 = 0;
    if (!GRIDAL_READ_FIELD(stream, &dummyInt32))
        return false;

    const int32_t firstChunk = stream.tell();
    m_sums = Sums();
    if (!sizeChunks(stream, dataVersion))
        return false;
    // Every sum is bounded by the blob's length: the sizing pass checked each count against it.
    mPoints.reserve(mPoints.size() + m_sums.points);
    mNodeFlags.reserve(mNodeFlags.size() + m_sums.points);
    mTextStr.reserve(mTextStr.size() + m_sums.text + 1);
    mChildLists.reserve(mChildLists.size() + m_sums.children);
    mMetaKeys.reserve(mMetaKeys.size() + m_sums.metadata);
    mMetaValues.reserve(mMetaValues.size() + m_sums.metadata);
    mStringIDStr.reserve(mStringIDStr.size() + m_sums.ids);

    stream.seek(firstChunk, 0);
    for (;;) {
        uint32_t type = 0;
        if (!stream.read(&type, sizeof type))
            break;
        uint32_t size = 0;
        if (!GRIDAL_READ_FIELD(stream, &size))
            return false;
        if (type == kMetaBlockChunk) {
            if (size > stream.remaining())
                return fail("&(mMetaStr[0])");
            mMetaStr.resize(size);
            if (size > 0 && !read(stream, &mMetaStr[0], size, "&(mMetaStr[0])"))
                return false;
        } else if (type == kNamesChunk) {
            if (!readNames(stream))
                return false;
        } else if (type == kFeaturesChunk) {
            uint32_t featureCount = 0;
            if (!readFeatureCount(stream, dataVersion, featureCount))
                return false;
            // A later features chunk replaces the records of an earlier one whole.
            mFeatures.assign(featureCount, Feature());
            // One cursor for the chunk's records: the stream moves on when it goes.
            BlobCursor cursor(stream);
            for (uint32_t i = 0; i < featureCount; ++i) {
                if (!readFeature(cursor, i, dataVersion))
                    return false;
            }
        } else {
            skip(stream, size);
        }
    }
    return checkMetadataOffsets();
}

bool FeatureData::sizeChunks(ResourceData& stream, uint32_t dataVersion)
{
    for (;;) {
        uint32_t type = 0;
        if (!stream.read(&type, sizeof type))
            return true;
        uint32_t size = 0;
        if (!GRIDAL_READ_FIELD(stream, &size))
            return false;
        if (type == kFeaturesChunk) {
            if (!sizeFeatures(stream, dataVersion))
                return false;
        } else if (type == kNamesChunk) {
            uint32_t count = 0;
            if (!read(stream, &count, sizeof count, "&size"))
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t nameIndex = 0;
                if (!GRIDAL_READ_FIELD(stream, &nameIndex))
                    return false;
            }
        } else if (type == kMetaBlockChunk && size > stream.remaining()) {
            return fail("&(mMetaStr[0])");
        } else {
            skip(stream, size);
        }
    }
}

bool FeatureData::sizeFeatures(ResourceData& stream, uint32_t dataVersion)
{
    uint32_t featureCount = 0;
    if (!readFeatureCount(stream, dataVersion, featureCount))
        return false;
    BlobCursor cursor(stream);
    for (uint32_t i = 0; i < featureCount; ++i) {
        cursor.skip(13);
        int32_t points = 0;
        if (!readLength(cursor, points, kPointBytes, "&nfeaturepoints"))
            return false;
        cursor.skip(points * kPointBytes);
        int32_t nodeFlags = 0;
        if (!readLength(cursor, nodeFlags, 1, "&numberOfNodeFlags"))
            return false;
        if (nodeFlags != points)
            return fail("&numberOfNodeFlags");
        cursor.skip(static_cast<uint64_t>(nodeFlags));
        uint8_t alignment = 0;
        if (!cursor.read(&alignment, sizeof alignment, "&alignment"))
            return false;
        int32_t textSize = 0;
        if (!readLength(cursor, textSize, 1, "&textSize"))
            return false;
        cursor.skip(static_cast<uint64_t>(textSize));
        double rad = 0.0;
        if (!cursor.read(&rad, sizeof rad, "&rad"))
            return false;
        if (dataVersion >= 3)
            cursor.skip(kAnchorBytes);
        uint32_t children = 0;
        if (!readEntryCount(cursor, children, 4, "&nChildren"))
            return false;
        cursor.skip(children * 4ull);
        uint32_t metadata = 0;
        if (!readEntryCount(cursor, metadata, kMetadataEntryBytes, "&nMetadata"))
            return false;
        cursor.skip(metadata * kMetadataEntryBytes);
        int32_t idSize = 0;
        if (!readLength(cursor, idSize, 1, "&idSize"))
            return false;
        cursor.skip(static_cast<uint64_t>(idSize));

        m_sums.points += static_cast<uint64_t>(points);
        m_sums.children += children;
        m_sums.metadata += metadata;
        if (textSize > 0)
            m_sums.text += static_cast<uint64_t>(textSize) + 1;
        if (idSize > 0)
            m_sums.ids += static_cast<uint64_t>(idSize) + 1;
    }
    return true;
}

bool FeatureData::readNames(ResourceData& stream)
{
    uint32_t count = 0;
    if (!read(stream, &count, sizeof count, "&size"))
        return false;
    if (count * 4ull > stream.remaining())
        return fail("&nameIndex");
    mNames.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameIndex = 0;
        if (!GRIDAL_READ_FIELD(stream, &nameIndex))
            return false;
        // Names resolve against the string block as it stands now.
        if (!isBlockString(mMetaStr, nameIndex))
            return fail("&nameIndex");
        mNames[i] = mMetaStr.c_str() + nameIndex;
    }
    return true;
}


bool FeatureData::readFeature(BlobCursor& cursor, uint32_t position, uint32_t dataVersion)
{
    if (position >= mFeatures.size())
        return false;
    Feature& feature = mFeatures[position];

    uint32_t type = 0;
    if (!CURSOR_FIELD(cursor, &type))
        return false;
    feature.type = static_cast<uint8_t>(type);
    uint8_t flags = 0;
    if (!CURSOR_FIELD(cursor, &flags))
        return false;
    // Version 2 defines only the drawn and line bits.
    feature.flags = static_cast<uint16_t>((dataVersion >= 3 ? flags : (flags & 0x03)) | kFeatureFromBlob);
    if (!CURSOR_FIELD(cursor, &feature.index))
        return false;
    uint32_t layer = 0;
    if (!CURSOR_FIELD(cursor, &layer))
        return false;
    feature.layer = static_cast<uint8_t>(layer);

    int32_t nPoints = 0;
    if (!readLength(cursor, nPoints, kPointBytes, "&feature.nPoints"))
        return false;
    // A record names a part of a pool only once that part is whole: a blob that fails half way
    // leaves no record pointing past its pools.
    const size_t pointsAt = mPoints.size();
    if (nPoints > 0) {
        // All points in place at once: the length check has seen that they are there.
        const uint8_t* bytes = cursor.take(static_cast<uint64_t>(nPoints) * kPointBytes, "&x");
        if (!bytes)
            return false;
        static const char* const names[3] = {"&x", "&y", "&z"};
        for (int32_t i = 0; i < nPoints; ++i, bytes += kPointBytes) {
            double stored[3];
            std::memcpy(stored, bytes, sizeof stored);
            float c[3];
            for (size_t k = 0; k < 3; ++k) {
                if (!toSingle(stored[k], c[k])) {
                    mPoints.resize(pointsAt);
                    return fail(names[k]);
                }
            }
            mPoints.push_back({static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])});
        }
    }

    int32_t numberOfNodeFlags = 0;
    // Node flags run parallel to the point pool: one per point, no more, no fewer.
    bool flagsRead = readLength(cursor, numberOfNodeFlags, 1, "&numberOfNodeFlags");
    if (flagsRead && numberOfNodeFlags != nPoints)
        flagsRead = fail("&numberOfNodeFlags");
    if (flagsRead && numberOfNodeFlags > 0) {
        const uint8_t* bytes = cursor.take(static_cast<uint64_t>(numberOfNodeFlags), "&f");
        if (bytes)
            mNodeFlags.insert(mNodeFlags.end(), bytes, bytes + numberOfNodeFlags);
        flagsRead = bytes != nullptr;
    }
    if (!flagsRead) {
        mPoints.resize(pointsAt);
        return false;
    }
    feature.pointCount = nPoints;
    feature.firstPoint = nPoints > 0 ? static_cast<int32_t>(pointsAt) : -1;

    if (!CURSOR_FIELD(cursor, &feature.alignment))
        return false;
    int32_t textSize = 0;
    if (!readLength(cursor, textSize, 1, "&textSize"))
        return false;
    if (textSize > 0) {
        const uint8_t* text = cursor.take(static_cast<uint64_t>(textSize), "&mTextStr[feature.textBufferIndex]");
        if (!text)
            return false;
        if (!mTextStr.empty())
            mTextStr.push_back('\0');
        feature.textBufferIndex = static_cast<int32_t>(mTextStr.size());
        mTextStr.append(reinterpret_cast<const char*>(text), static_cast<size_t>(textSize));
    }

    if (!readSingle(cursor, feature.rotation, "&rad"))
        return false;
    if (dataVersion >= 3) {
        double anchor[3];
        if (!readPoint(cursor, anchor))
            return false;
        for (int c = 0; c < 3; ++c)
            feature.anchor[c] = static_cast<float>(anchor[c]);
    }

    uint32_t nChildren = 0;
    if (!readEntryCount(cursor, nChildren, 4, "&nChildren"))
        return false;
    if (nChildren > 0) {
        const char* const field = "&mChildLists[feature.childlistIndex]";
        const uint8_t* bytes = cursor.take(nChildren * 4ull, field);
        if (!bytes)
            return false;
        const size_t childrenAt = mChildLists.size();
        mChildLists.resize(childrenAt + nChildren);
        std::memcpy(&mChildLists[childrenAt], bytes, nChildren * 4ull);
        for (size_t i = childrenAt; i < mChildLists.size(); ++i) {
            // Stored as uint32: a position beyond the int range reads negative here.
            if (mChildLists[i] < 0 || static_cast<uint32_t>(mChildLists[i]) >= mFeatures.size()) {
                mChildLists.resize(childrenAt);
                return fail(field);
            }
        }
        feature.childlistIndex = static_cast<int32_t>(childrenAt);
        feature.childCount = static_cast<uint16_t>(nChildren);
    }

    uint32_t nMetadata = 0;
    if (!readEntryCount(cursor, nMetadata, kMetadataEntryBytes, "&nMetadata"))
        return false;
    if (nMetadata > 0) {
        // Entries of key, value, checksum, type and padding; the count check has seen them all.
        const uint8_t* entry = cursor.take(nMetadata * kMetadataEntryBytes, "&key");
        if (!entry)
            return false;
        feature.firstMetadata = static_cast<int32_t>(mMetaKeys.size());
        feature.metadataCount = static_cast<uint16_t>(nMetadata);
        for (uint32_t i = 0; i < nMetadata; ++i, entry += kMetadataEntryBytes) {
            uint32_t key = 0, val = 0;
            std::memcpy(&key, entry, sizeof key);
            std::memcpy(&val, entry + 4, sizeof val);
            // Offsets above the largest int cannot lie in any string block: keep them visible
            // as out of range for the check at the end of the blob.
            mMetaKeys.push_back(key > INT32_MAX ? -1 : static_cast<int32_t>(key));
            mMetaValues.push_back(val > INT32_MAX ? -1 : static_cast<int32_t>(val));
        }
    }

    int32_t idSize = 0;
    if (!readLength(cursor, idSize, 1, "&idSize"))
        return false;
    if (idSize > 0) {
        const uint8_t* id = cursor.take(static_cast<uint64_t>(idSize), "&mStringIDStr[feature.stringIDBufferIndex]");
        if (!id)
            return false;
        feature.stringIDBufferIndex = static_cast<int32_t>(mStringIDStr.size());
        mStringIDStr.append(reinterpret_cast<const char*>(id), static_cast<size_t>(idSize));
        mStringIDStr.push_back('\0');
    }
    return true;
}

// Metadata offsets are checked once the whole blob is read: the string block they point into
// may come after the features.
bool FeatureData::checkMetadataOffsets() const
{
    for (size_t i = 0; i < mMetaKeys.size(); ++i) {
        if (mMetaKeys[i] < 0 || !isBlockString(mMetaStr, static_cast<uint32_t>(mMetaKeys[i])))
            return fail("&key");
        if (mMetaValues[i] < 0 || !isBlockString(mMetaStr, static_cast<uint32_t>(mMetaValues[i])))
            return fail("&val");
    }
    return true;
}

std::string FeatureData::text(const Feature& feature) const
{
    return poolString(mTextStr, feature.textBufferIndex);
}

std::string FeatureData::stringId(const Feature& feature) const
{
    return poolString(mStringIDStr, feature.stringIDBufferIndex);
}

std::string FeatureData::layerName(const Feature& feature) const
{
    return feature.layer < mNames.size() ? mNames[feature.layer] : std::string();
}

std::string FeatureData::metaString(int32_t offset) const
{
    return poolString(mMetaStr, offset);
}

uint64_t FeatureData::memoryBytes() const
{
    uint64_t bytes = sizeof(FeatureData);
    bytes += mFeatures.capacity() * sizeof(Feature);
    bytes += mPoints.capacity() * sizeof(mPoints[0]) + mNodeFlags.capacity();
    bytes += (mChildLists.capacity() + mMetaKeys.capacity() + mMetaValues.capacity()) * sizeof(int32_t);
    bytes += mMetaStr.capacity() + mTextStr.capacity() + mStringIDStr.capacity();
    for (const std::string& name : mNames)
        bytes += sizeof(name) + name.capacity();
    return bytes;
}

} // namespace Features
