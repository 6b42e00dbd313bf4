// The built-in fill patterns.
#include "Features/FillPatterns.h"

#include "Orvex/ThreadSlots.h"

#include <atomic>

namespace Features {

namespace {

// Alpha of the 16 x 16 patterns drawn by rows: '#' 255, '+' 191, 'o' 127, ':' 95, '.' 0.
const char* const kDiagonalDash1[16] = {
    "###o.......o####", "##o.......o#####", "#o.......o######", "o.......:#######",
    "........o######o", "........:o####o.", ".........:o##o..", "..........:o:...",
    "...:o:..........", "..o###:.........", ".o#####:........", "o######o........",
    "#######:.......o", "######o.......o#", "#####o.......o##", "####o.......o###"};
// Slants the opposite way to kDiagonalDash1. It is nearly that table with its rows in reverse
// order, but a few edge texels differ, such as row 10 here against row 5 there, so neither table
// can be generated from the other without changing the image.
const char* const kDiagonalDash2[16] = {
    "####o.......o###", "#####o.......o##", "######o.......o#", "#######:.......o",
    "o######o........", ".o#####:........", "..o###:.........", "...:o:..........",
    "..........:o:...", ".........:###o..", "........:#####o.", "........o######o",
    "o.......:#######", "#o.......o######", "##o.......o#####", "###o.......o####"};
const char* const kDiamondGrid[16] = {
    "##o..........o##", "###o........o###", "o###o......o###o", ".o###o....o###o.",
    "..o###o..o###o..", "...o###oo###o...", "....o######o....", ".....o####o.....",
    ".....o####o.....", "....o######o....", "...o###oo###o...", "..o###o..o###o..",
    ".o###o....o###o.", "o###o......o###o", "###o........o###", "##o..........o##"};
const char* const kDiamondCheck[16] = {
    "o..............o", "#o............o#", "##o..........o##", "###o........o###",
    "####o......o####", "#####o....o#####", "######o..o######", "#######oo#######",
    "#######oo#######", "######o..o######", "#####o....o#####", "####o......o####",
    "###o........o###", "##o..........o##", "#o............o#", "o..............o"};
// Rows 0, 1, 14 and 15 are empty, as are two columns at either side, so repeated dots stand four
// texels apart both ways.
const char* const kDiamondDots[16] = {
    "................", "................", ".......oo.......", "......o##o......",
    ".....o####o.....", "....o######o....", "...o########o...", "..o##########o..",
    "..o##########o..", "...o########o...", "....o######o....", ".....o####o.....",
    "......o##o......", ".......oo.......", "................", "................"};
const char* const kTriangles[16] = {
    "................", "................", "................", ".......##.......",
    "......+##+......", ".....:####:.....", ".....+####+.....", "....o######o....",
    "...:########:...", "...+########+...", "..o##########o..", "..############..",
    "..############..", "................", "................", "................"};
const char* const kCircles[16] = {
    "................", "................", "................", ".....:+##+:.....",
    "....o######o....", "...:########:...", "...+########+...", "...##########...",
    "...##########...", "...+########+...", "...:########:...", "....o######o....",
    ".....:+##+:.....", "................", "................", "................"};

// A character outside the legend falls to the default and becomes transparent, just as '.' does.
uint8_t alphaOf(char c)
{
    switch (c) {
    case '#': return 255;
    case '+': return 191;
    case 'o': return 127;
    case ':': return 95;
    default: return 0;
    }
}

// The alpha of pattern `number` at (column, row).
uint8_t patternAlpha(int number, int c, int r)
{
    // Both ends of the range are included.
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    switch (number) {
    case 0: return r == 0 ? 255 : 0;
    case 1: return c == 0 ? 255 : 0;
    // Two dashes of three texels, staggered by half the tile: row 0 has its gap at column 3 and
    // row 2 at column 1. The row 2 dash covers columns 2, 3 and 0, so it is whole only when the
    // texture repeats.
    case 2: return (r == 0 && c != 3) || (r == 2 && c != 1) ? 255 : 0;
    case 3: return (c == 2 && r != 2) || (c == 0 && r != 0) ? 255 : 0;
    case 4: {
        // c + r is constant along a diagonal, so k picks the stripe: seven opaque texels around
        // the wrap with a half-alpha texel at either edge. Column 10, row 5 gives 15 and alpha
        // 255; column 10, row 9 gives 19 % 16 = 3 and alpha 127.
        const int k = (c + r) % 16;
        return in(k, 12, 15) || in(k, 0, 2) ? 255 : (k == 3 || k == 11 ? 127 : 0);
    }
    case 5: {
        // c - r can be negative and % keeps the sign, so 16 is added before the second modulo.
        // Column 2, row 5 gives -3, then 13, which is alpha 255.
        const int k = ((c - r) % 16 + 16) % 16;
        return in(k, 13, 15) || in(k, 0, 3) ? 255 : (k == 4 || k == 12 ? 127 : 0);
    }
    case 6: return alphaOf(kDiagonalDash1[r][c]);
    case 7: return alphaOf(kDiagonalDash2[r][c]);
    case 8: return c == 0 || r == 3 ? 255 : 0;
    case 9: return (c + r) == 1 ? 255 : 0;
    case 10: return alphaOf(kDiamondGrid[r][c]);
    case 11: return alphaOf(kDiamondCheck[r][c]);
    case 12: return in(c, 1, 2) && in(r, 1, 2) ? 255 : 0;
    case 13: return alphaOf(kDiamondDots[r][c]);
    case 14: return alphaOf(kTriangles[r][c]);
    default: return alphaOf(kCircles[r][c]);
    }
}

// The side is one period of the pattern and has to agree with the coordinates patternAlpha tests:
// pattern 8 draws its line at row 3, so a side below 4 would lose it. The patterns read from
// tables need 16.
int patternSide(int number)
{
    switch (number) {
    case 0: case 1: case 9: return 2;
    case 2: case 3: case 8: case 12: return 4;
    default: return 16;
    }
}

std::atomic<bool> g_made{false};
Render::TextureId g_textures[kFillPatternCount] = {};

} // namespace

// A number out of range returns before the outputs are touched, so the caller's size and buffer
// keep their old contents.
bool fillPatternImage(int number, int& width, int& height, std::vector<uint8_t>& rgba)
{
    if (number < 0 || number >= kFillPatternCount)
        return false;
    width = height = patternSide(number);
    // Clearing the buffer first lets the loop skip texels of alpha 0; those stay zero in colour as
    // well.
    rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const uint8_t a = patternAlpha(number, c, r);
            if (a == 0)
                continue;
            uint8_t* p = &rgba[(static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = a;
        }
    }
    return true;
}

void createPatternTextures()
{
    Render::IDevice* device = ::currentDevice();
    // The device is tested before the flag is set, so a call made without a device does not use up
    // the single creation and a later call can still make the textures.
    if (!device || g_made.exchange(true))
        return;
    for (int n = 0; n < kFillPatternCount; ++n) {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        fillPatternImage(n, width, height, rgba);
        // Each image is one period, so it depends on the repeat flag to cover a polygon larger
        // than the tile.
        g_textures[n] = device->createTexture(Render::kTexture2D, width, height, Render::PixelFormats::RGBA8,
                                              Render::TextureFlags::Repeat);
        device->uploadTexture(g_textures[n], 0, rgba.data(), 1);
    }
}

// The range test also covers the negative values Style keeps in polyPattern for no pattern (-1)
// and for a texture given by name (-2); both give 0.
Render::TextureId patternTexture(int number)
{
    return number >= 0 && number < kFillPatternCount ? g_textures[number] : 0;
}

} // namespace Features
