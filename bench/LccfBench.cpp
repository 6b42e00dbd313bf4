// Decoding one TruView depth face of 1024 x 1024 samples (16-bit depth, 8-bit corrections)
// against raw zlib inflating the same three planes into buffers of the same sizes and making
// the same per-column angle tables; prints the ratio. The decoder's own work beyond that is the
// header and the size checks.
#include "Pano/TruViewDepth.h"
#include "Ratio.h"

#include "LccfWriter.h"
#include "RegisteredBenchmarks.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string& faceFile()
{
    static const std::string file = [] {
        const double half[3] = {6.0, 4.0, 1.5};
        tools::LccfFace face = tools::boxRoomFace(2, 1024, half);
        face.correctionBits = 8;
        face.columns.resize(face.depth.size());
        face.rows.resize(face.depth.size());
        uint32_t state = 12345;
        for (size_t i = 0; i < face.depth.size(); ++i) {
            state = state * 1103515245u + 12345u;
            face.columns[i] = 120 + (state >> 16) % 17;
            face.rows[i] = 120 + (state >> 8) % 17;
        }
        return tools::writeLccf(face);
    }();
    return file;
}

bool engineDecode(const std::string& file)
{
    Pano::TruViewFaceReader reader;
    return reader.decode(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

constexpr int kFaceSize = 1024;

// The three planes' offset, inflated and stored sizes from the 84-byte header, inflated by hand,
// and the angle of each column's centre and the angle it spans, as the decoder keeps them.
bool plainInflate(const std::string& file)
{
    std::vector<double> angles(kFaceSize), steps(kFaceSize);
    const double g = kFaceSize / 2.0;
    for (int k = kFaceSize / 2; k < kFaceSize; ++k) {
        const double angle = std::atan((k - g + 0.5) / g);
        angles[k] = angle;
        angles[kFaceSize - 1 - k] = -angle;
        steps[k] = steps[kFaceSize - 1 - k] = 2.0 * (angle - std::atan((k - g) / g));
    }
    benchmark::DoNotOptimize(angles.data());
    benchmark::DoNotOptimize(steps.data());
    for (int plane = 0; plane < 3; ++plane) {
        uint32_t sizes[3];
        std::memcpy(sizes, file.data() + 44 + 12 * plane, 12);
        std::vector<uint8_t> out(sizes[1]);
        uLongf length = sizes[1];
        if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(file.data()) + sizes[0], sizes[2]) != Z_OK)
            return false;
        benchmark::DoNotOptimize(out.data());
    }
    return true;
}

void BM_Decode(benchmark::State& state)
{
    const std::string& file = faceFile();
    for (auto _ : state)
        if (!engineDecode(file))
            state.SkipWithError("the face did not decode");
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainInflate(benchmark::State& state)
{
    const std::string& file = faceFile();
    for (auto _ : state)
        if (!plainInflate(file))
            state.SkipWithError("the planes did not inflate");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    const std::string& file = faceFile();
    if (!engineDecode(file) || !plainInflate(file)) {
        std::fprintf(stderr, "the face does not decode\n");
        return 1;
    }
    constexpr int kFaces = 5;
    benchratio::header(("one 1024 x 1024 LCCF face, " + std::to_string(file.size()) + " bytes").c_str());
    benchratio::compare(
        "decode / inflate + angle tables", kFaces,
        [&] {
            for (int i = 0; i < kFaces; ++i)
                benchmark::DoNotOptimize(engineDecode(file));
        },
        [&] {
            for (int i = 0; i < kFaces; ++i)
                benchmark::DoNotOptimize(plainInflate(file));
        });
    return 0;
}
