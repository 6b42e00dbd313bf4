// libFuzzer target over fonts: loading (every table check) and rendering a short text with
// the glyphs, metrics and kerning the font gives. Seeded from the DejaVu fonts (see README).
#include "Foundation/Bitmap.h"
#include "Resource/Font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    Foundation::Font font;
    if (!font.load(data, size))
        return 0;
    Foundation::Bitmap bitmap;
    font.renderText("Wave AV\xc3\xa9\n\xe2\x82\xac 7", 24.0f, bitmap);
    return 0;
}
