// LCCF face decoding, the point of a face pixel, and the six requests of a depth set.
#include "Pano/TruViewDepth.h"

#include "Foundation/Log.h"
#include "Resource/Job.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace Pano {

namespace {

// Little-endian fields of the header; a field that does not fit before the end reads as 0.
class HeaderReader {
public:
    // Keeps a bare pointer, so the bytes must outlive the reader; decode uses it only within one
    // call.
    HeaderReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T>
    T read(size_t offset) const
    {
        // Zeroed first, so a field past the end reads as 0. The copy goes through memcpy because
        // some fields, such as those at offsets 42 and 75, are not aligned for their type.
        T value{};
        if (offset + sizeof(T) <= m_size)
            std::memcpy(&value, m_data + offset, sizeof(T));
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// 2^k, or 0 when k lies outside 0 to 31.
uint32_t power2(int32_t k)
{
    // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined. prepare does
    // ask for powers 32 and -1.
    return k >= 0 && k <= 31 ? (1u << k) : 0u;
}

// Samples are packed without padding between rows, and only the whole plane is rounded up to a
// byte: n = 3 with 5 bits is 45 bits, so 6 bytes. The 64-bit product keeps a large n from
// overflowing. Zero bits give zero bytes.
uint64_t planeBytes(int32_t n, int32_t bits)
{
    return (static_cast<uint64_t>(n) * static_cast<uint64_t>(n) * static_cast<uint64_t>(bits) + 7) / 8;
}

} // namespace

// Clears the values but lets the vectors keep their capacity; release is the one that gives the
// memory back.
void TruViewFaceDecoder::reset()
{
    n = depthBits = correctionBits = 0;
    depthRange = 0.0;
    depthSteps = correctionBias = correctionSteps = 0;
    halfSize = 0.0;
    angles.clear();
    angleSteps.clear();
    for (std::vector<uint8_t>& buffer : m_buffers)
        buffer.clear();
    m_valid = false;
}

// Assigning fresh vectors frees the storage, which clear() would not. The face stops answering
// samples and points, since m_valid goes false while n and the other header values stay.
void TruViewFaceDecoder::release()
{
    angles = std::vector<double>();
    angleSteps = std::vector<double>();
    for (std::vector<uint8_t>& buffer : m_buffers)
        buffer = std::vector<uint8_t>();
    m_valid = false;
}

bool TruViewFaceDecoder::prepare()
{
    // The sizes come from the file: refuse what no real face has before allocating anything.
    if (n < 1 || n > kMaxSize || depthBits < 2 || depthBits > 32 ||
        !(correctionBits == 0 || (correctionBits >= 2 && correctionBits <= 32)))
        return false;
    // Summed in 64 bits and checked against the limit before the buffers are sized. With no
    // correction bits the last two planes are empty.
    const uint64_t sizes[3] = {planeBytes(n, depthBits), planeBytes(n, correctionBits), planeBytes(n, correctionBits)};
    if (sizes[0] + sizes[1] + sizes[2] > kMaxPlaneBytes)
        return false;
    for (int i = 0; i < 3; ++i)
        m_buffers[i].assign(sizes[i], 0);
    depthRange = maximumDepth - minimumDepth;
    // Sample 0 means no depth, so 1 to 2^bits - 1 span the range in 2^bits - 2 steps; at least 2
    // bits keep this above zero. For 32 bits power2 gives 0 and the unsigned subtraction wraps to
    // 2^32 - 2, the right count.
    depthSteps = power2(depthBits) - 2u;
    // Without correction bits the bias is 0 and the step count has no meaning; pointAt then reads
    // neither.
    correctionBias = power2(correctionBits - 1);
    correctionSteps = power2(correctionBits) - 2u;
    halfSize = n / 2.0;
    angles.assign(n, 0.0);
    angleSteps.assign(n, 0.0);
    const double g = halfSize;
    const double m = g - 0.5;
    // Works out the upper half and mirrors it with the sign changed. For n = 4 the centres of
    // pixels 2 and 3 lie at 0.25 and 0.75 of the half size, giving atan(0.25) and atan(0.75), and
    // pixels 1 and 0 get the negatives. With an odd n the middle pixel mirrors onto itself at
    // angle 0.
    for (int32_t k = n / 2; k < n; ++k) {
        const double angle = std::atan((k - m) / g);
        angles[k] = angle;
        angles[n - 1 - k] = -angle;
        // Twice the angle from the pixel's inner edge to its centre, taken as the pixel's angular
        // width. It shrinks towards the border of the face, so it is kept per pixel.
        const double step = 2.0 * (angle - std::atan((k - m - 0.5) / g));
        angleSteps[k] = step;
        angleSteps[n - 1 - k] = step;
    }
    return true;
}

// Compares the header's plane table with the sizes that n and the bit counts imply, before prepare
// allocates anything. The ranges are checked first because planeBytes casts to unsigned, where a
// negative count would become huge.
bool TruViewFaceDecoder::planesPresent(size_t size) const
{
    if (n < 1 || n > kMaxSize || depthBits < 0 || depthBits > 32 || correctionBits < 0 || correctionBits > 32)
        return false;
    const uint64_t sizes[3] = {planeBytes(n, depthBits), planeBytes(n, correctionBits), planeBytes(n, correctionBits)};
    for (int i = 0; i < 3; ++i) {
        // Each table row holds the offset in the file, the inflated size and the stored size. They
        // are widened to 64 bits so that offset + stored cannot wrap around.
        const uint64_t offset = planes[i][0], inflated = planes[i][1], stored = planes[i][2];
        // Deflate packs at most about 1032 bytes into one: fewer stored bytes cannot hold the plane.
        if (inflated != sizes[i] || offset + stored > size || stored * 1032u + 64u < inflated)
            return false;
    }
    return true;
}

// Needs prepare to have sized the buffer first. On failure the buffer may be partly written;
// decode then leaves the face invalid.
bool TruViewFaceDecoder::inflatePlane(int index, const uint8_t* data, size_t size)
{
    const uint64_t offset = planes[index][0];
    const uint64_t inflated = planes[index][1];
    const uint64_t stored = planes[index][2];
    std::vector<uint8_t>& buffer = m_buffers[index];
    // A larger inflated size would overrun the plane; a smaller one leaves it part empty.
    if (inflated != buffer.size())
        return false;
    if (offset + stored > size)
        return false;
    // A face without correction bits has two empty planes, and there is nothing to inflate for
    // them.
    if (buffer.empty())
        return true;
    // uncompress takes the buffer's capacity in `length` and returns the bytes written there. A
    // stream that ends early can still report Z_OK, so the length is compared afterwards.
    uLongf length = static_cast<uLongf>(buffer.size());
    if (uncompress(buffer.data(), &length, data + offset, static_cast<uLong>(stored)) != Z_OK)
        return false;
    return length == buffer.size();
}

// Runs in a fixed order: signature and version, header fields, plane table, allocation, inflation.
// A failure at any step returns false with m_valid still false, so the face answers no samples or
// points.
bool TruViewFaceDecoder::decode(const uint8_t* data, size_t size)
{
    // Drops the earlier face's memory as well as its values; a decoder reused on bad data then
    // holds nothing of the old face.
    release();
    reset();
    const HeaderReader header(data, size);
    if (size < 4 || std::memcmp(data, "LCCF", 4) != 0)
        return false;
    // The bounds leave a small margin around 1.0 and 1.2, because the version is a float and 1.2
    // has no exact binary form.
    version = header.read<float>(4);
    if (!(version >= 0.9999f && static_cast<double>(version) <= 1.2001000476837158))
        return false;
    faceType = header.read<int32_t>(8);
    // A header cut short reads as zeros here, and planesPresent then refuses n = 0.
    n = header.read<int32_t>(12);
    depthBits = header.read<int32_t>(16);
    correctionBits = header.read<int32_t>(20);
    minimumDepth = header.read<double>(24);
    maximumDepth = header.read<double>(32);
    // Plane order in the file: depth, column, row (1.0/1.1); depth, row, column (1.2).
    size_t planeOffsets[3];
    if (version <= 1.1001f) {
        planeOffsets[0] = 44;
        planeOffsets[1] = 56;
        planeOffsets[2] = 68;
        convention = header.read<uint32_t>(80);
    } else {
        // In this layout the convention comes before the plane table and the table rows are 13
        // bytes apart instead of 12. Column stays at index 1 and row at index 2, as pointAt
        // expects.
        convention = header.read<uint32_t>(42);
        planeOffsets[0] = 50;
        planeOffsets[1] = 75;
        planeOffsets[2] = 63;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            planes[i][j] = header.read<uint32_t>(planeOffsets[i] + 4 * j);
    if (!planesPresent(size)) {
        Foundation::logError("TruView face: the planes the header declares are not in the %zu bytes given", size);
        return false;
    }
    if (!prepare())
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!inflatePlane(i, data, size))
            return false;
    }
    // Set last, so that a face with only some planes inflated is never read.
    m_valid = true;
    return true;
}

// Reads one sample bit by bit, highest bit first, so it may straddle bytes. With 12 bits, sample 1
// starts at bit 12: the low half of byte 1 gives its top 4 bits and byte 2 the other 8. There is
// no bounds check; callers must keep the index below n * n.
uint32_t TruViewFaceDecoder::sample(const std::vector<uint8_t>& plane, uint64_t index, int32_t bits)
{
    uint64_t bit = index * static_cast<uint64_t>(bits);
    uint32_t value = 0;
    for (int32_t i = 0; i < bits; ++i, ++bit)
        value = (value << 1) | ((plane[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return value;
}

uint32_t TruViewFaceDecoder::depthSample(int32_t column, int32_t row) const
{
    if (!m_valid || column < 0 || row < 0 || column >= n || row >= n)
        return 0;
    return sample(m_buffers[0], static_cast<uint64_t>(column) + static_cast<uint64_t>(row) * n, depthBits);
}

// Turns a pixel into a point around the panorama's centre: depth along the ray, the ray's two
// angles, then the axes of the face. False means the pixel has no point, and `out` is then
// unchanged.
bool TruViewFaceDecoder::pointAt(int32_t column, int32_t row, double out[3]) const
{
    if (!m_valid || column < 0 || row < 0 || column >= n || row >= n)
        return false;
    const uint64_t p = static_cast<uint64_t>(column) + static_cast<uint64_t>(row) * n;
    const uint32_t raw = sample(m_buffers[0], p, depthBits);
    if (raw == 0)
        return false;
    // Maps sample 1 to the minimum depth and the largest sample to the maximum. With 2 bits there
    // are 2 steps, so samples 1, 2 and 3 give the minimum, the middle and the maximum.
    const double depth = minimumDepth + depthRange * (raw - 1.0) / depthSteps;
    if (!(depth > 0.0))
        return false;
    double alpha = angles[column];
    double beta = angles[row];
    // The corrections shift the ray within its pixel. With 8 bits the bias is 128 and there are
    // 254 steps: sample 128 leaves the angle alone, while 1 and 255 move it by half a pixel width
    // either way.
    if (correctionBits > 0) {
        const int64_t cc = static_cast<int64_t>(sample(m_buffers[1], p, correctionBits)) - correctionBias;
        const int64_t cr = static_cast<int64_t>(sample(m_buffers[2], p, correctionBits)) - correctionBias;
        alpha += angleSteps[column] * static_cast<double>(cc) / correctionSteps;
        beta += angleSteps[row] * static_cast<double>(cr) / correctionSteps;
    }
    const double A = std::tan(alpha);
    const double B = std::tan(beta);
    // Depth is measured along the ray, not along the face's axis, so it is divided by the length
    // of (A, B, 1). For A = 1, B = 0 and depth 10, both a and c are about 7.07, and a, b and c
    // together have length 10 again.
    const double c = depth / std::sqrt(A * A + 1.0 + B * B);
    const double a = A * c;
    const double b = B * c;
    // A non-zero convention turns the axes: where convention 0 gives (x, y, z), it gives (x, z,
    // -y). The six cases keep to this, so a change to one half of a case needs the matching change
    // in the other.
    const bool nonZero = convention != 0;
    switch (faceType) {
    case 0:
        out[0] = -c, out[1] = nonZero ? -b : a, out[2] = nonZero ? -a : -b;
        break;
    case 1:
        out[0] = a, out[1] = nonZero ? -b : c, out[2] = nonZero ? -c : -b;
        break;
    case 2:
        out[0] = c, out[1] = nonZero ? -b : -a, out[2] = nonZero ? a : -b;
        break;
    case 3:
        out[0] = -a, out[1] = nonZero ? -b : -c, out[2] = nonZero ? c : -b;
        break;
    case 4:
        out[0] = a, out[1] = nonZero ? c : b, out[2] = nonZero ? -b : c;
        break;
    case 5:
        out[0] = a, out[1] = nonZero ? -c : -b, out[2] = nonZero ? b : -c;
        break;
    default:
        // decode does not check the face type, so an unknown one is turned down here.
        return false;
    }
    return true;
}

bool TruViewFaceSet::addFace(int32_t face, const uint8_t* data, size_t size)
{
    // Decoded before it is stored, and never changed afterwards.
    auto reader = std::make_shared<TruViewFaceReader>();
    const bool decoded = reader->decode(data, size);
    // The lock is taken only after decoding, so loader threads can decode several faces at once
    // and lookups do not wait for them. A face that failed to decode is stored too; it counts in
    // faceCount but yields no points.
    Threading::ScopedLock lock(m_mutex);
    m_faces[face] = std::move(reader);
    return decoded;
}

// u and v run from 0 up to, but not including, 1 across the face. With n = 256, u = 0.5 is column
// 128, while u = 1 gives column 256 and is refused.
bool TruViewFaceSet::pointAt(int32_t face, double u, double v, double out[3])
{
    if (!std::isfinite(u) || !std::isfinite(v))
        return false;
    std::shared_ptr<const TruViewFaceDecoder> decoder;
    {
        Threading::ScopedLock lock(m_mutex);
        auto found = m_faces.find(face);
        if (found == m_faces.end())
            return false;
        // The shared pointer is copied under the lock and used outside it: a face replaced
        // meanwhile stays alive until this lookup ends.
        decoder = found->second;
    }
    const double n = decoder->n;
    const double column = std::trunc(n * u);
    const double row = std::trunc(n * v);
    // Tested as doubles, before the casts, since a huge u or v would not fit an int32_t. A failed
    // face whose n is 0 ends here as well.
    if (column < 0.0 || row < 0.0 || column >= n || row >= n)
        return false;
    return decoder->pointAt(static_cast<int32_t>(column), static_cast<int32_t>(row), out);
}

size_t TruViewFaceSet::faceCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_faces.size();
}

// Empty data and a face that does not decode both pass on to the next source. The face number must
// have been set before the request, as create does, because it picks the slot in the shared set.
Resource::LoadState DepthResourceData::onLoad(Resource::Job& job)
{
    std::vector<uint8_t> bytes;
    job.data.copyTo(bytes);
    if (bytes.empty())
        return Resource::LoadStateNextSource;
    return m_faces->addFace(face, bytes.data(), bytes.size()) ? Resource::LoadStateLoaded
                                                              : Resource::LoadStateNextSource;
}

TruViewDepthFaceRequest::TruViewDepthFaceRequest(int32_t face_, const std::string& url_, int32_t ownerId_,
                                                 const Foundation::SharedPtr<DepthResourceData>& handler_)
    : face(face_), handler(handler_), url(url_), ownerId(ownerId_)
{
}

// Links the face to the set that waits for it. The parent and its count of pending children are
// set before the manager gets the handler, since loading may begin on another thread from then on.
void TruViewDepthFaceRequest::request(const Foundation::SharedPtr<Resource::Handler>& parent)
{
    handler->ownerId.store(ownerId);
    handler->parent = parent;
    parent->pendingChildren.fetch_add(1);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    Resource::QueryOptions options;
    options.url = url;
    // Stored in the disk cache, not looked up in the main one; never merged, so the face lands
    // in the set that asked for it.
    options.flags = Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagSkipMainCache |
                    Resource::QueryOptions::FlagNoMerge;
    handler = manager->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

// Withdraws the face's request and cuts its link to the parent. releaseRequests relies on this to
// take a set apart.
TruViewDepthFaceRequest::~TruViewDepthFaceRequest()
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
    // The face's link to its set would otherwise keep both alive.
    handler->parent.reset();
}

// The url must bring its own separator at the end: "pano/", face 2 and resolution 512 give
// "pano/Pnt_2_512.DAT".
std::string TruViewDepthResourceData::faceUrl(const std::string& url, int32_t face, int32_t resolution)
{
    return url + "Pnt_" + std::to_string(face) + "_" + std::to_string(resolution) + ".DAT";
}

// Starts the six requests and returns at once, with the faces arriving later in m_faces. The set
// holds its requests, they hold the handlers, and each handler holds the set as its parent. This
// ring keeps them alive until releaseRequests breaks it, so dropping the returned pointer is not
// enough.
Foundation::SharedPtr<TruViewDepthResourceData> TruViewDepthResourceData::create(int32_t compositeId,
                                                                                  const std::string& url,
                                                                                  int32_t resolution)
{
    Foundation::SharedPtr<TruViewDepthResourceData> set(new TruViewDepthResourceData());
    set->ownerId.store(compositeId);
    for (int32_t f = 0; f < 6; ++f) {
        // The handler shares the face store itself, so a finished face is written there without
        // going through the set.
        Foundation::SharedPtr<DepthResourceData> handler(new DepthResourceData(set->m_faces));
        handler->face = f;
        set->m_requests[f] = std::make_shared<TruViewDepthFaceRequest>(f, faceUrl(url, f, resolution), compositeId,
                                                                        handler);
        set->m_requests[f]->request(Foundation::SharedPtr<Resource::Handler>(set));
    }
    return set;
}

// A failed set gives up its faces too, which breaks the ring of references described at create.
void TruViewDepthResourceData::onLoadFailed()
{
    releaseRequests();
}

// Destroying each request cancels its face and drops the handler's reference to this set. The
// caller must hold a reference of its own, or the set could be freed during the loop. A second
// call finds empty pointers and does nothing.
void TruViewDepthResourceData::releaseRequests()
{
    for (std::shared_ptr<TruViewDepthFaceRequest>& request : m_requests)
        request.reset();
}

// The owner's end of the ring: it cancels the set itself, then releases the faces. m_data still
// holds a reference throughout, so the set outlives both steps. The release also runs when the
// manager is already gone.
TruViewDepthSet::~TruViewDepthSet()
{
    if (!m_data)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(Foundation::SharedPtr<Resource::Handler>(m_data));
    m_data->releaseRequests();
}

} // namespace Pano
