// PVRTC keeps two low-resolution colour images (A and B, one texel per block) and a
// per-texel modulation weight between them. A texel's A and B are bilinear blends of the
// four blocks whose centres surround it, so decoding reads neighbouring blocks too,
// wrapping at the image edges. Blocks are stored in Morton order.
#include "Render/OpenGL2.0/PvrtcDecoder.h"

#include <algorithm>

namespace Render {
namespace OGL20 {

namespace {

struct Colour {
    int r, g, b, a;
};

int bits5To8(int v) { return (v << 3) | (v >> 2); }
int bits4To5(int v) { return (v << 1) | (v >> 3); }
int bits3To5(int v) { return (v << 2) | (v >> 1); }
int alpha3To8(int v)
{
    const int a4 = v << 1;
    return (a4 << 4) | a4;
}

// Colour A: the low half of the colour word (bit 0 is the block's modulation mode).
Colour colourA(uint32_t word)
{
    if (word & 0x8000u)
        return {bits5To8((word >> 10) & 31), bits5To8((word >> 5) & 31), bits5To8(bits4To5((word >> 1) & 15)), 255};
    return {bits5To8(bits4To5((word >> 8) & 15)), bits5To8(bits4To5((word >> 4) & 15)),
            bits5To8(bits3To5((word >> 1) & 7)), alpha3To8((word >> 12) & 7)};
}

// Colour B: the high half of the colour word.
Colour colourB(uint32_t word)
{
    if (word & 0x80000000u)
        return {bits5To8((word >> 26) & 31), bits5To8((word >> 21) & 31), bits5To8((word >> 16) & 31), 255};
    return {bits5To8(bits4To5((word >> 24) & 15)), bits5To8(bits4To5((word >> 20) & 15)),
            bits5To8(bits4To5((word >> 16) & 15)), alpha3To8((word >> 28) & 7)};
}

bool isPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

const int kWeights[4] = {0, 3, 5, 8};

class Image {
public:
    Image(const uint8_t* data, int blocksX, int blocksY, bool twoBits)
        : m_data(data), m_blocksX(blocksX), m_blocksY(blocksY), m_blockWidth(twoBits ? 8 : 4), m_twoBits(twoBits)
    {
    }

    int width() const { return m_blocksX * m_blockWidth; }
    int height() const { return m_blocksY * 4; }

    void decodeTexel(int x, int y, uint8_t* out) const
    {
        const int bw = m_blockWidth;
        // Blends of A and B from the four blocks around the texel.
        const int px = x - bw / 2;
        const int py = y - 2;
        const int bx = floorDiv(px, bw);
        const int by = floorDiv(py, 4);
        const int wx = px - bx * bw;
        const int wy = py - by * 4;
        const int weights[4] = {(bw - wx) * (4 - wy), wx * (4 - wy), (bw - wx) * wy, wx * wy};
        const uint32_t words[4] = {colourWord(bx, by), colourWord(bx + 1, by), colourWord(bx, by + 1),
                                   colourWord(bx + 1, by + 1)};
        int a[4] = {0, 0, 0, 0};
        int b[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const Colour ca = colourA(words[i]);
            const Colour cb = colourB(words[i]);
            a[0] += ca.r * weights[i];
            a[1] += ca.g * weights[i];
            a[2] += ca.b * weights[i];
            a[3] += ca.a * weights[i];
            b[0] += cb.r * weights[i];
            b[1] += cb.g * weights[i];
            b[2] += cb.b * weights[i];
            b[3] += cb.a * weights[i];
        }
        const int total = bw * 4;
        bool punchThrough = false;
        const int m = modulation(x, y, punchThrough);
        for (int c = 0; c < 4; ++c) {
            const int av = (a[c] + total / 2) / total;
            const int bv = (b[c] + total / 2) / total;
            out[c] = static_cast<uint8_t>((av * (8 - m) + bv * m + 4) / 8);
        }
        if (punchThrough)
            out[3] = 0;
    }

private:
    uint32_t word(int bx, int by, int offset) const
    {
        bx = ((bx % m_blocksX) + m_blocksX) % m_blocksX;
        by = ((by % m_blocksY) + m_blocksY) % m_blocksY;
        const uint8_t* p = m_data + static_cast<size_t>(morton(bx, by)) * 8 + offset;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    uint32_t modulationWord(int bx, int by) const { return word(bx, by, 0); }
    uint32_t colourWord(int bx, int by) const { return word(bx, by, 4); }

    // y bits take the even positions, x bits the odd ones; the longer side's extra bits follow.
    uint32_t morton(int x, int y) const
    {
        const int shorter = std::min(m_blocksX, m_blocksY);
        uint32_t index = 0;
        int shift = 0;
        for (int bit = 1; bit < shorter; bit <<= 1, ++shift) {
            if (y & bit)
                index |= 1u << (2 * shift);
            if (x & bit)
                index |= 1u << (2 * shift + 1);
        }
        const uint32_t rest = static_cast<uint32_t>(m_blocksX > m_blocksY ? x : y) >> shift;
        return index | (rest << (2 * shift));
    }

    int modulation(int x, int y, bool& punchThrough) const
    {
        x = ((x % width()) + width()) % width();
        y = ((y % height()) + height()) % height();
        const int bx = x / m_blockWidth;
        const int by = y / 4;
        const int lx = x % m_blockWidth;
        const int ly = y % 4;
        const uint32_t mod = modulationWord(bx, by);
        const bool modeBit = colourWord(bx, by) & 1;
        if (!m_twoBits) {
            const int value = static_cast<int>((mod >> (2 * (ly * 4 + lx))) & 3);
            if (!modeBit)
                return kWeights[value];
            if (value == 2)
                punchThrough = true;
            return value == 0 ? 0 : value == 3 ? 8 : 4;
        }
        if (!modeBit)
            return ((mod >> (ly * 8 + lx)) & 1) ? 8 : 0;
        if (((lx ^ ly) & 1) == 0)
            return kWeights[stored2(mod, lx, ly)];
        // Texels between the stored ones average their neighbours.
        int interpolation = 1; // horizontal and vertical
        if (mod & 1)
            interpolation = (mod & (1u << 20)) ? 3 : 2; // vertical only : horizontal only
        // The neighbours of an interpolated texel always sit on stored positions.
        bool unused = false;
        const int left = modulation(x - 1, y, unused);
        const int right = modulation(x + 1, y, unused);
        const int up = modulation(x, y - 1, unused);
        const int down = modulation(x, y + 1, unused);
        if (interpolation == 1)
            return (left + right + up + down + 2) / 4;
        if (interpolation == 2)
            return (left + right + 1) / 2;
        return (up + down + 1) / 2;
    }

    // The 2-bit value of a stored texel; two of the 16 give up their low bit to flags.
    static int stored2(uint32_t mod, int lx, int ly)
    {
        const uint32_t original = mod;
        if (original & 1)
            mod = (mod & (1u << 21)) ? (mod | (1u << 20)) : (mod & ~(1u << 20));
        mod = (mod & 2) ? (mod | 1u) : (mod & ~1u);
        const int index = ly * 4 + lx / 2;
        return static_cast<int>((mod >> (2 * index)) & 3);
    }

    const uint8_t* m_data;
    int m_blocksX;
    int m_blocksY;
    int m_blockWidth;
    bool m_twoBits;
};

} // namespace

size_t PvrtcDecoder::encodedSize(int32_t width, int32_t height, bool twoBitsPerPixel)
{
    const size_t w = static_cast<size_t>(std::max(width, twoBitsPerPixel ? 16 : 8));
    const size_t h = static_cast<size_t>(std::max(height, 8));
    return twoBitsPerPixel ? w * h / 4 : w * h / 2;
}

bool PvrtcDecoder::decode(const uint8_t* data, size_t size, int32_t width, int32_t height, bool twoBitsPerPixel,
                          std::vector<uint8_t>& rgba)
{
    if (!data || !isPowerOfTwo(width) || !isPowerOfTwo(height) || width > 16384 || height > 16384)
        return false;
    if (size < encodedSize(width, height, twoBitsPerPixel))
        return false;
    const int fullWidth = std::max(width, twoBitsPerPixel ? 16 : 8);
    const int fullHeight = std::max(height, 8);
    const Image image(data, fullWidth / (twoBitsPerPixel ? 8 : 4), fullHeight / 4, twoBitsPerPixel);
    rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.decodeTexel(x, y, &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4]);
    return true;
}

} // namespace OGL20
} // namespace Render
