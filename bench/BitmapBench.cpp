// Tile decoding through Foundation::Bitmap against libpng and libjpeg called directly on
// the same 256 x 256 files; prints chain / library throughput from interleaved rounds.
#include "Foundation/Bitmap.h"
#include "Ratio.h"
#include "TileImages.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

using benchtiles::Bytes;
using benchtiles::jpegTile;
using benchtiles::pngTile;

// The bitmap is created and destroyed inside the call, so its allocation and release are timed
// along with the decode. Only a return of exactly 1 counts as success.
bool decodeChain(const Bytes& data)
{
    Foundation::Bitmap b;
    return b.decodeByFormat(data.data(), static_cast<uint32_t>(data.size()), false) == 1;
}

// The libraries' decoders into a fresh buffer each call, as the chain allocates its bitmap.
bool decodePngDirect(const Bytes& data)
{
    Bytes pixels;
    return benchtiles::decodePng(data, pixels);
}

bool decodeJpegDirect(const Bytes& data)
{
    Bytes pixels;
    return benchtiles::decodeJpeg(data, pixels);
}

// The tile is fetched inside the timed loop here and in the libpng benchmark alike, so that cost
// falls on both sides of the pair.
void BM_PngTileChain(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeChain(pngTile()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PngTileChain);

void BM_PngTileLibpng(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodePngDirect(pngTile()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PngTileLibpng);

void BM_JpegTileChain(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeChain(jpegTile()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JpegTileChain);

void BM_JpegTileLibjpeg(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJpegDirect(jpegTile()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JpegTileLibjpeg);

void printRatios()
{
    benchratio::header("256x256 tiles decoded, bitmap chain / library called directly");
    constexpr int kRound = 100;
    // Builds one side of a comparison: a callable that decodes the same tile kRound times. The
    // function pointer is copied, but the tile is captured by reference, so it must outlive the
    // compare call that runs the callable.
    auto round = [](bool (*decode)(const Bytes&), const Bytes& data) {
        return [decode, &data] {
            for (int i = 0; i < kRound; ++i)
                benchmark::DoNotOptimize(decode(data));
        };
    };
    benchratio::compare("PNG: chain / libpng", kRound, round(decodeChain, pngTile()), round(decodePngDirect, pngTile()));
    benchratio::compare("JPEG: chain / libjpeg", kRound, round(decodeChain, jpegTile()),
                        round(decodeJpegDirect, jpegTile()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks and apart from them, so a benchmark filter on the
    // command line does not skip the ratios.
    printRatios();
    return 0;
}
