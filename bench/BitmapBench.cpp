// Tile decoding through Foundation::Bitmap against libpng and libjpeg called directly on
// the same 256 x 256 files; prints chain / library throughput from interleaved rounds.
#include "Foundation/Bitmap.h"
#include "Ratio.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Foundation::Bitmap tilePixels()
{
    Foundation::Bitmap b;
    b.create(256, 256, 1, 0);
    uint32_t noise = 12345;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = &b.pixels[(static_cast<size_t>(y) * 256 + x) * 3];
            p[0] = static_cast<uint8_t>(x + (noise >> 28));
            p[1] = static_cast<uint8_t>(y ^ x);
            p[2] = static_cast<uint8_t>(((x / 32 + y / 32) & 1) ? 200 : 90);
        }
    return b;
}

const Bytes& pngTile()
{
    static const Bytes png = [] {
        Bytes out;
        tilePixels().encodePNG(out);
        return out;
    }();
    return png;
}

const Bytes& jpegTile()
{
    static const Bytes jpeg = [] {
        const Foundation::Bitmap b = tilePixels();
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = 256;
        info.image_height = 256;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < 256) {
            JSAMPROW row = const_cast<JSAMPROW>(&b.pixels[info.next_scanline * 256u * 3u]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        Bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    }();
    return jpeg;
}

bool decodeChain(const Bytes& data)
{
    Foundation::Bitmap b;
    return b.decodeByFormat(data.data(), static_cast<uint32_t>(data.size()), false) == 1;
}

bool decodePngDirect(const Bytes& data)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return false;
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool decodeJpegDirect(const Bytes& data)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
    Bytes pixels(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &pixels[stride * info.output_scanline];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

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
    printRatios();
    return 0;
}
