// Build-time generator of the build banner's 8 x 8 font: rasterises DejaVu Sans Mono through
// stb_truetype into 256 cells stacked vertically (glyph n in rows 8n to 8n + 7, one byte a
// pixel, 255 inked, 0 clear) and writes them as a C++ table, so nothing is read at run time.
// Usage: banner-font <font.ttf> <output.cpp>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <font.ttf> <output.cpp>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    if (file.empty() || !stbtt_InitFont(&font, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0))) {
        std::fprintf(stderr, "%s: cannot read the font %s\n", argv[0], argv[1]);
        return 1;
    }
    // Capitals six rows high on a baseline under row 6, descenders in row 7.
    const float scale = stbtt_ScaleForMappingEmToPixels(&font, 8.5f);
    const int baseline = 6;

    std::vector<unsigned char> table(256 * 64, 0);
    // Printable ASCII only: the other cells stay blank.
    for (int c = 33; c < 127; ++c) {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        unsigned char glyph[16 * 16] = {};
        stbtt_MakeCodepointBitmap(&font, glyph, 16, 16, 16, scale, scale, c);
        const int width = x1 - x0;
        const int left = (8 - width) / 2;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int row = baseline + y0 + y;
                const int column = left + x;
                if (glyph[y * 16 + x] < 80 || row < 0 || row >= 8 || column < 0 || column >= 8)
                    continue;
                table[static_cast<size_t>((c * 8 + row) * 8 + column)] = 255;
            }
        }
    }

    std::ofstream out(argv[2]);
    out << "// Generated at build time from DejaVu Sans Mono; do not edit.\n"
           "#include <cstdint>\n\nnamespace Render {\nnamespace OGL20 {\n\n"
           "extern const uint8_t kBannerFont[16384];\nconst uint8_t kBannerFont[16384] = {\n";
    for (size_t i = 0; i < table.size(); ++i)
        out << static_cast<int>(table[i]) << (i % 32 == 31 ? ",\n" : ",");
    out << "};\n\n} // namespace OGL20\n} // namespace Render\n";
    return out ? 0 : 1;
}
