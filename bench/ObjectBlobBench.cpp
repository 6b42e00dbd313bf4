// Decode of a binary object file of 999,999 kind-7 points through the inflate window, against
// a plain reader: the job's copy of the file, zlib's one-call uncompress of the body into one
// buffer, then the chunks walked and the points copied into the same point list. Prints the
// ratio and the peak heap of both (both hold the file copy and the decoded list; the plain
// reader also the whole inflated body).
#include "MapObject/ObjectBinaryBlob.h"
#include "Resource/Job.h"
#include "support/ObjectBlobWriter.h"

#include "Ratio.h"

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};

void track(long long delta)
{
    const long long now = g_inUse.fetch_add(delta) + delta;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

// The replacements below pair malloc with free; GCC sees only the inlined halves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    track(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

void operator delete(void* p) noexcept
{
    if (p)
        track(-static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

// The plain reader's side: the same list of points from the same file, read by hand.
bool plainDecode(const std::vector<uint8_t>& source, uint32_t bodySize, std::vector<MapObject::ObjectBinaryBlob::Point>& points)
{
    const std::vector<uint8_t> file(source);
    std::vector<uint8_t> body(bodySize);
    uLongf size = bodySize;
    if (uncompress(body.data(), &size, file.data() + 16, uLong(file.size() - 16)) != Z_OK)
        return false;
    auto read = [&](size_t at, auto& value) {
        if (at + sizeof value > size)
            return false;
        std::memcpy(&value, body.data() + at, sizeof value);
        return true;
    };
    size_t at = 0;
    for (;;) {
        uint32_t type = 0, length = 0;
        if (!read(at, type) || !read(at + 4, length))
            return false;
        at += 8;
        if (type == 0)
            return true;
        if (type != 7) {
            at += length;
            continue;
        }
        uint32_t count = 0;
        if (!read(at, count))
            return false;
        at += 4;
        points.resize(count);
        for (MapObject::ObjectBinaryBlob::Point& p : points) {
            if (!read(at, p.id) || !read(at + 4, p.groupId) || !read(at + 8, p.longitude) ||
                !read(at + 16, p.latitude) || !read(at + 24, p.height) || !read(at + 32, p.altitudeMode))
                return false;
            if (p.groupId == -1)
                p.groupId = 0; // the blob's default group
            at += 33;
        }
    }
}

int main()
{
    constexpr uint32_t kPoints = 999999;
    testsupport::BlobBytes body;
    {
        std::vector<testsupport::BlobPoint> points(kPoints);
        for (uint32_t i = 0; i < kPoints; ++i) {
            points[i].id = static_cast<int32_t>(i);
            points[i].longitude = 10.0 + (i % 1000) * 1e-4;
            points[i].latitude = 50.0 + (i / 1000) * 1e-4;
            points[i].height = (i % 97) * 0.5;
            points[i].altitudeMode = 2;
        }
        body.chunk(7, testsupport::blobPoints(7, points)).end();
    }
    const std::vector<uint8_t> file = testsupport::objectBlobFile(body.bytes());
    const uint32_t bodySize = static_cast<uint32_t>(body.size());
    body = testsupport::BlobBytes();

    long long enginePeak = 0;
    long long baselinePeak = 0;
    const auto measured = [](long long& peak, const auto& work) {
        const long long before = g_inUse.load();
        g_peak.store(before);
        work();
        peak = std::max(peak, g_peak.load() - before);
    };
    bool ok = true;
    benchratio::compare(
        "object file, 999999 kind-7 points (decode / plain reader)", kPoints,
        [&] {
            measured(enginePeak, [&] {
                Resource::Job job;
                job.data.assign(file);
                MapObject::ObjectBinaryBlob blob("", 0);
                ok = ok && blob.onLoad(job) == Resource::LoadStateLoaded && blob.points.size() == kPoints;
            });
        },
        [&] {
            measured(baselinePeak, [&] {
                std::vector<MapObject::ObjectBinaryBlob::Point> points;
                ok = ok && plainDecode(file, bodySize, points) && points.size() == kPoints;
            });
        },
        benchratio::Timing::ThreadCpu, 7);
    // Both sides hold a copy of the file, as a real load does.
    std::printf("peak heap: decoder %.1f MB (of it the file copy %.1f MB), plain reader %.1f MB\n",
                enginePeak / 1e6, file.size() / 1e6, baselinePeak / 1e6);
    if (!ok) {
        std::printf("a side failed to decode\n");
        return 1;
    }
    return 0;
}
