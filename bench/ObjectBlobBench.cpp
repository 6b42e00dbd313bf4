// Decode of a binary object file of 999,999 kind-7 points through the inflate window, against
// zlib's one-call uncompress of the same body into one buffer; prints the ratio and the peak
// heap of both (the decoder's peak includes the decoded list, the baseline's only raw bytes).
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
        "object file, 999999 kind-7 points (decode / one-call uncompress)", kPoints,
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
                std::vector<uint8_t> out(bodySize);
                uLongf outSize = bodySize;
                ok = ok && uncompress(out.data(), &outSize, file.data() + 16, uLong(file.size() - 16)) == Z_OK;
            });
        },
        benchratio::Timing::ThreadCpu, 7);
    // The decoder's side also holds the job's copy of the file, as a real load does.
    std::printf("peak heap: decoder %.1f MB (of it the file copy %.1f MB), uncompress %.1f MB\n",
                enginePeak / 1e6, file.size() / 1e6, baselinePeak / 1e6);
    if (!ok) {
        std::printf("a side failed to decode\n");
        return 1;
    }
    return 0;
}
