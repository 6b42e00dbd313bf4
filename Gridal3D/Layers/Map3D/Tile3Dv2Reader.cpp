// Reading version-2 tile files: the header, the body inflated through a 4096-byte window, and
// the objects with their texture records, vertex blocks and index records.
#include "Map3D/Tile3Dv2Reader.h"

#include "Foundation/Log.h"
#include "Foundation/ZlibUncompress.h"
#include "Resource/ResourceData.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Map3D {

namespace {

// Version 0x0101 is accepted with any file type, 0x0100 only with kType0100. The version also
// decides how wide the index counts are.
constexpr uint16_t kVersion0100 = 0x0100;
constexpr uint16_t kVersion0101 = 0x0101;
constexpr uint16_t kType0100 = 0x1705;
constexpr uint32_t kWindowSize = 4096;
// Long runs (indices, image bytes) are read in pieces of this many bytes, so a count that
// claims more than the body holds fails at its end instead of allocating up front.
constexpr uint32_t kChunk = 65536;

void fieldFailed(const char* field)
{
    Foundation::logWarning("Failed to read in stream, cannot read %s.", field);
}

// The decompressed body, read front to back through one window.
class Body {
public:
    // The input is not copied and must outlive this object. If zlib cannot start, the object
    // counts as broken and the first read that needs bytes fails, so the constructor has no error
    // to report.
    Body(const uint8_t* input, uint32_t inputSize, uint32_t size) : m_size(size)
    {
        m_zlib.next_in = const_cast<Bytef*>(input);
        m_zlib.avail_in = inputSize;
        m_open = inflateInit(&m_zlib) == Z_OK;
        m_broken = !m_open;
    }
    ~Body()
    {
        // refill() closes the stream itself at its end, and m_open keeps it from being closed
        // twice.
        if (m_open)
            inflateEnd(&m_zlib);
    }
    // A copy would share zlib's internal state, and both destructors would end it.
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Counted against the size the header declares, not against what zlib delivers; a body that
    // ends early fails in refill().
    uint32_t left() const { return m_size - m_position; }

    // Exactly n bytes or a warning naming the field.
    bool read(void* destination, uint32_t n, const char* field)
    {
        // Checked before anything is copied, which also keeps m_position from passing m_size.
        if (n > left())
            return fail(field);
        uint8_t* out = static_cast<uint8_t*>(destination);
        // A read may cross windows: with 4 bytes left and 10 wanted, 4 are copied, the window is
        // refilled, and the other 6 follow.
        while (n > 0) {
            if (m_windowPos == m_windowFill && !refill())
                return fail(field);
            const uint32_t take = std::min(n, m_windowFill - m_windowPos);
            std::memcpy(out, m_window + m_windowPos, take);
            m_windowPos += take;
            m_position += take;
            out += take;
            n -= take;
        }
        return true;
    }

    // The next n bytes where the window holds them all, stepped over; null otherwise (nothing read).
    const uint8_t* take(uint32_t n)
    {
        // Never refills, so the caller must be ready for null. The pointer looks into the window
        // and holds only until the next refill overwrites it.
        if (n > left() || m_windowFill - m_windowPos < n)
            return nullptr;
        const uint8_t* at = m_window + m_windowPos;
        m_windowPos += n;
        m_position += n;
        return at;
    }

    // How many items of n bytes the window holds whole (within the body).
    uint32_t wholeItems(uint32_t n) const { return std::min(left(), m_windowFill - m_windowPos) / n; }

    // `count` items of `itemSize` bytes appended to `out`, in pieces.
    template <typename T>
    bool readArray(std::vector<T>& out, uint32_t count, const char* field)
    {
        // Multiplied in 64 bits: 0x80000000 two-byte items would wrap to 0 in 32 bits and pass the
        // test.
        if (static_cast<uint64_t>(count) * sizeof(T) > left())
            return fail(field);
        out.clear();
        uint32_t done = 0;
        while (done < count) {
            const uint32_t piece = std::min<uint32_t>(count - done, kChunk / sizeof(T));
            // For 16-bit items a piece is 32768 items, so 70000 indices arrive as 32768, 32768 and
            // 4464.
            out.resize(done + piece);
            if (!read(out.data() + done, piece * static_cast<uint32_t>(sizeof(T)), field))
                return false;
            done += piece;
        }
        return true;
    }

private:
    bool fail(const char* field)
    {
        fieldFailed(field);
        return false;
    }

    // Call only when the window is used up, as the new bytes overwrite it from the start.
    bool refill()
    {
        if (m_ended || m_broken)
            return false;
        m_zlib.next_out = m_window;
        m_zlib.avail_out = kWindowSize;
        const int result = inflate(&m_zlib, Z_NO_FLUSH);
        // Worked out before the result is looked at, since the call that reports the end of the
        // stream can also deliver its last bytes.
        m_windowFill = kWindowSize - m_zlib.avail_out;
        m_windowPos = 0;
        if (result == Z_STREAM_END) {
            m_ended = true;
            inflateEnd(&m_zlib);
            m_open = false;
        } else if (result != Z_OK) {
            // Input cut short ends here too: zlib can make no progress and returns something other
            // than Z_OK.
            m_broken = true;
        }
        // Bytes that came along with an end or an error are still handed out; the next refill then
        // fails.
        return m_windowFill > 0;
    }

    z_stream m_zlib{};
    uint8_t m_window[kWindowSize];
    // m_windowPos <= m_windowFill <= kWindowSize holds at all times. The unsigned differences
    // between them rely on it, and the fill of 0 at the start keeps the uninitialised window from
    // being read.
    uint32_t m_windowFill = 0;
    uint32_t m_windowPos = 0;
    uint32_t m_size;
    // Bytes handed out so far, across all windows.
    uint32_t m_position = 0;
    bool m_open = false;
    bool m_ended = false;
    bool m_broken = false;
};

// A vertex record already known to be whole in the window.
struct Record {
    // Has the same read() as Body, so one readVertex() serves both. Nothing is checked here: the
    // caller must have made sure that the whole record is present.
    const uint8_t* at;
    bool read(void* destination, uint32_t n, const char*)
    {
        std::memcpy(destination, at, n);
        at += n;
        return true;
    }
};

// The bytes are copied as they lie, so wider values are taken in the byte order of the machine.
template <typename Source, typename T>
bool readValue(Source& body, T& value, const char* field)
{
    return body.read(&value, sizeof(T), field);
}

// Decoded vertices are written little-endian in memory, as the renderer reads them.
template <typename T>
void put(uint8_t* out, T value)
{
    // Copied rather than assigned through a pointer, as a 14-byte stride does not keep four-byte
    // values aligned.
    std::memcpy(out, &value, sizeof(T));
}

// Spreads 0 to 65535 evenly from low to high, both ends included: with a box from 10 to 20, 13107
// is one fifth of the way and gives 12.
float dequantise(float low, float high, uint16_t q)
{
    return low + (high - low) * static_cast<float>(q) / 65535.0f;
}

// 0 becomes -1 and 65535 becomes 1. No word gives exactly 0, as the range has no middle value:
// 32767 and 32768 fall just either side.
float normalComponent(uint16_t q)
{
    return static_cast<float>(q) / 65535.0f * 2.0f - 1.0f;
}

Foundation::Matrix4f translation(float x, float y)
{
    Foundation::Matrix4f m = Foundation::Matrix4f::identity();
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

Foundation::Matrix4f scaling(float x, float y)
{
    Foundation::Matrix4f m = Foundation::Matrix4f::identity();
    m.m[0] = x;
    m.m[5] = y;
    return m;
}

// translate(0, 1) x scale(1, -1) x translate(umin, vmin) x scale(range / 65535) x translate(32768):
// from the signed stored coordinates to (u, 1 - v).
Foundation::Matrix4f packedTextureMatrix(float umin, float umax, float vmin, float vmax)
{
    // Traced for a v range of 0 to 1: a stored -32768 becomes 0 after the translation, stays 0
    // through the scaling, turns into 0 in the flip and ends as 1. A stored 32767 ends as 0.
    Foundation::Matrix4f m = translation(0.0f, 1.0f);
    const Foundation::Matrix4f steps[] = {scaling(1.0f, -1.0f), translation(umin, vmin),
                                          scaling((umax - umin) / 65535.0f, (vmax - vmin) / 65535.0f),
                                          translation(32768.0f, 32768.0f)};
    // Each step is multiplied on the right, so the last one listed acts first on a coordinate.
    for (const Foundation::Matrix4f& step : steps)
        Foundation::Matrix4f::multiply(m, m, step);
    return m;
}

bool finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// The quantised words of one vertex attribute, in file order.
template <typename Source, size_t N>
bool readWords(Source& body, uint16_t (&q)[N])
{
    for (uint16_t& value : q)
        if (!readValue(body, value, "&value"))
            return false;
    return true;
}

// Three quantised words into three floats, each converted by its axis.
template <typename Source, typename Convert>
bool readTriple(Source& body, uint8_t* out, Convert convert)
{
    // All three words are read before the first float is written, so a failed read leaves `out`
    // untouched.
    uint16_t q[3];
    if (!readWords(body, q))
        return false;
    put(out, convert(0, q[0]));
    put(out + 4, convert(1, q[1]));
    put(out + 8, convert(2, q[2]));
    return true;
}

// The block's box, copied: the vertex bytes written could otherwise alias it for the compiler.
struct Box {
    // Lowest and highest per axis side by side, as in the file: axis 1 uses v[2] and v[3].
    float v[6];
};

template <typename Source>
bool readPositions(Source& body, const Box& box, uint8_t* out)
{
    return readTriple(body, out,
                      [&box](int axis, uint16_t q) { return dequantise(box.v[2 * axis], box.v[2 * axis + 1], q); });
}

// The axis is ignored, as normals share one range of -1 to 1 instead of the block's box.
template <typename Source>
bool readNormal(Source& body, uint8_t* out)
{
    return readTriple(body, out, [](int, uint16_t q) { return normalComponent(q); });
}

template <typename Source>
bool readTexturePair(Source& body, uint8_t* out)
{
    uint16_t q[2];
    if (!readWords(body, q))
        return false;
    // Shifted to fit a signed 16-bit value: 0 becomes -32768, 32768 becomes 0 and 65535 becomes
    // 32767. packedTextureMatrix() adds the 32768 back.
    put(out, static_cast<int16_t>(static_cast<int32_t>(q[0]) - 32768));
    put(out + 2, static_cast<int16_t>(static_cast<int32_t>(q[1]) - 32768));
    return true;
}

// Reads one record's fields in file order and writes the layout that forBlockType() describes.
// `out` must have room for its vertexSize, and the bytes consumed must equal fileRecordSize(), or
// a run of records would drift out of step.
template <typename Source>
bool readVertex(Source& body, uint8_t type, const Box& box, uint8_t* out)
{
    switch (type) {
    case 1:
        // Ten bytes become sixteen: the texture pair stays packed in 4, and the position grows
        // from 6 to 12.
        return readTexturePair(body, out) && readPositions(body, box, out + 4);
    case 3: {
        uint32_t colour;
        if (!readValue(body, colour, "&value32"))
            return false;
        put(out, colour);
        return readPositions(body, box, out + 4);
    }
    case 4: {
        float values[5];
        for (float& value : values)
            if (!readValue(body, value, "&*ptrFloat++"))
                return false;
        // These are plain floats from the file and can hold NaN or infinity, which a quantised
        // word cannot.
        if (!finite(values, 5))
            return false;
        // v is flipped here, 0.25 becoming 0.75, because this type gets no packed texture matrix
        // that would do it.
        values[1] = 1.0f - values[1];
        std::memcpy(out, values, sizeof values);
        return true;
    }
    // Sixteen bytes become 28: colour 4, normal 6 to 12, position 6 to 12. Type 6 has the same
    // shape with a texture pair in place of the colour.
    case 5: {
        uint32_t colour;
        if (!readValue(body, colour, "&color"))
            return false;
        put(out, colour);
        return readNormal(body, out + 4) && readPositions(body, box, out + 16);
    }
    case 6:
        return readTexturePair(body, out) && readNormal(body, out + 4) && readPositions(body, box, out + 16);
    case 7:
        // The file holds nothing for the first four bytes; zeros fill them so that types 5, 6 and
        // 7 share one stride.
        put(out, uint32_t{0});
        return readNormal(body, out + 4) && readPositions(body, box, out + 16);
    case 8: {
        uint32_t colour, normal;
        if (!readValue(body, colour, "&color") || !readValue(body, normal, "&normal"))
            return false;
        put(out, colour);
        put(out + 4, normal);
        // The position stays as three 16-bit words, so the record takes 14 bytes in the file and
        // in memory alike.
        return body.read(out + 8, 6, "&value");
    }
    default:
        return false;
    }
}

// Bytes per vertex in the file, not in memory: type 1 takes 10 here and 16 once decoded. A change
// in readVertex() has to be matched here.
uint32_t fileRecordSize(uint8_t type)
{
    switch (type) {
    case 4: return 20;
    case 5:
    case 6: return 16;
    case 7: return 12;
    case 8: return 14;
    default: return 10;
    }
}

// Runs in a fixed order: decode, shrink to powers of two if asked, then pack 24-bit images of
// format 1 into 16 bits, so scaling works on the full colour depth. A failing step rejects the
// image, and with it the tile.
bool decodeImage(std::vector<uint8_t>& bytes, const Tile3Dv2ReadOptions& options, Foundation::Bitmap& image)
{
    if (!image.decodeByFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), true))
        return false;
    if (options.powerOfTwoTextures && !image.isPowerOfTwo() && !image.downscaleToPowerOfTwo())
        return false;
    if (image.format == 1 && image.bitsPerPixel == 24 && !image.convertToRGB565())
        return false;
    return true;
}

void placeholderImage(const float colour[4], Foundation::Bitmap& image)
{
    image.create(16, 16, 2, 0);
    // Clamped so that a colour outside 0 to 1 cannot overflow the conversion.
    const auto scaled = [&colour](int channel, float factor) {
        // Truncates: 0.5 x 255 = 127.5 is stored as 127.
        return static_cast<uint8_t>(static_cast<int>(std::clamp(colour[channel], 0.0f, 1.0f) * factor));
    };
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            // The outermost pixels are darker: a channel of 1.0 gives 220 there and 255 inside.
            // Alpha is the same all over.
            const bool border = row == 0 || row == 15 || column == 0 || column == 15;
            const float factor = border ? 220.0f : 255.0f;
            uint8_t* pixel = image.pixels.data() + (row * 16 + column) * 4;
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = scaled(channel, factor);
            pixel[3] = scaled(3, 255.0f);
        }
}

// Appends one texture per record until a type byte of 0. The position in the list is the number
// index records use.
bool readTextures(Body& body, const Tile3Dv2ReadOptions& options, Tile3Dv2Data& out)
{
    for (;;) {
        uint8_t type;
        if (!readValue(body, type, "&type"))
            return false;
        if (type == 0)
            return true;
        Tile3Dv2Texture texture;
        if (type == 1 || type == 10) {
            uint32_t size;
            if (!readValue(body, size, "&size"))
                return false;
            // An empty image adds no texture, so the records after it move down by one number.
            if (size == 0)
                continue;
            // Tested here as well as in readArray() so that the warning names the size, not the
            // data.
            if (size > body.left()) {
                fieldFailed("&size");
                return false;
            }
            std::vector<uint8_t> bytes;
            if (!body.readArray(bytes, size, "&(data[0])") || !decodeImage(bytes, options, texture.image))
                return false;
            texture.hasImage = true;
            texture.blend = type == 10;
        } else if (type == 3) {
            const char* names[4] = {"&color.x", "&color.y", "&color.z", "&color.w"};
            for (int i = 0; i < 4; ++i)
                if (!readValue(body, texture.colour[i], names[i]))
                    return false;
            // Has to come before the placeholder is made, as clamping does not remove NaN and the
            // conversion to an integer needs a real number.
            if (!finite(texture.colour, 4))
                return false;
            if (options.placeholderTextures) {
                Foundation::logWarning("Performance warning: generating placeholder texture");
                placeholderImage(texture.colour, texture.image);
                texture.hasImage = true;
                // The first pixel speaks for the whole image because alpha is uniform. It is
                // tested after rounding: 0.999 is stored as 254 and blends.
                texture.blend = texture.image.pixels[3] < 255;
            } else {
                texture.blend = texture.colour[3] < 1.0f;
            }
        } else {
            // The length of an unknown record cannot be told, so there is no way to step over it.
            return false;
        }
        out.textures.push_back(std::move(texture));
    }
}

// Needs origin and extent to be set, which readObject() does before reading blocks. Taking the
// minimum and maximum of each corner copes with a negative extent.
void growBounds(Tile3Dv2Data& out, const double corner[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        const double world = out.origin[axis] + out.extent[axis] * corner[axis];
        out.boundsMin[axis] = std::min(out.boundsMin[axis], world);
        out.boundsMax[axis] = std::max(out.boundsMax[axis], world);
    }
}

void mirrorSecondAxis(Tile3Dv2Block& block, const Tile3Dv2Layout& layout)
{
    // The code below negates a float, and quantised positions are not floats.
    if (layout.quantised())
        return;
    for (uint32_t v = 0; v < block.vertexCount; ++v) {
        // Four bytes past the first coordinate lies the second.
        uint8_t* at = block.vertices.data() + static_cast<size_t>(v) * layout.vertexSize + layout.positionOffset + 4;
        float y;
        std::memcpy(&y, at, 4);
        y = -y;
        std::memcpy(at, &y, 4);
    }
    // Negation swaps the ends: a box from 2 to 5 becomes -5 to -2. Without the swap the minimum
    // would exceed the maximum.
    const double low = block.boxMin[1];
    block.boxMin[1] = -block.boxMax[1];
    block.boxMax[1] = -low;
}

// Each block is type, box, texture range for types 1, 4 and 6, vertex count and vertices. A type
// byte of 0 ends the list.
bool readBlocks(Body& body, bool mirror, Tile3Dv2Data& out)
{
    for (;;) {
        uint8_t type;
        if (!readValue(body, type, "&type"))
            return false;
        if (type == 0)
            return true;
        // Such a type takes up only its own byte; the next byte is read as a type again.
        if (type == 2 || type > 8)
            continue;
        // One layout draws the whole tile: a block of another type would be read with the
        // wrong stride.
        if (!out.blocks.empty() && type != out.layout.blockType)
            return false;
        out.layout = Tile3Dv2Layout::forBlockType(type);
        float box[6];
        float range[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        uint16_t count;
        if (!body.read(box, sizeof box, "vminmax"))
            return false;
        // Type 4 carries a range too. It is not used further down but must be read to keep the
        // place in the body.
        if ((type == 1 || type == 4 || type == 6) && !body.read(range, sizeof range, "tminmax"))
            return false;
        if (!readValue(body, count, "&nverts"))
            return false;
        // Vertices are scaled by the box, so a value in it that is not finite would spread to each
        // of them.
        if (count == 0 || !finite(box, 6))
            return false;
        Tile3Dv2Block block;
        block.type = type;
        block.vertexCount = count;
        // The 16-bit count bounds this allocation: at most 65535 x 28 bytes, under 2 MB.
        block.vertices.resize(static_cast<size_t>(count) * out.layout.vertexSize);
        const uint32_t recordSize = fileRecordSize(type);
        const size_t vertexSize = out.layout.vertexSize;
        Box quantised;
        std::copy(box, box + 6, quantised.v);
        uint8_t* vertices = block.vertices.data();
        // With 10-byte records a full 4096-byte window holds 409 whole ones and 6 bytes over.
        // Record 410 takes those 6 and 4 from the next window. The field-by-field path is also the
        // one that refills an empty window, as take() does not.
        for (uint32_t i = 0; i < count;) {
            // The records whole in the window are decoded straight from it, as one run; one
            // that straddles its end is read field by field.
            const uint32_t whole = std::min(body.wholeItems(recordSize), count - i);
            if (whole == 0) {
                if (!readVertex(body, type, quantised, vertices + i * vertexSize))
                    return false;
                ++i;
                continue;
            }
            // Cannot be null: wholeItems() has already limited the run to the window and to the
            // body.
            const uint8_t* bytes = body.take(whole * recordSize);
            for (const uint32_t end = i + whole; i < end; ++i, bytes += recordSize) {
                Record record{bytes};
                if (!readVertex(record, type, quantised, vertices + i * vertexSize))
                    return false;
            }
        }
        // The file pairs lowest and highest per axis; here they are parted into two corners.
        for (int axis = 0; axis < 3; ++axis) {
            block.boxMin[axis] = box[2 * axis];
            block.boxMax[axis] = box[2 * axis + 1];
        }
        // The file order is umin, umax, vmin, vmax, hence the swapped middle two.
        if (type == 1 || type == 6) {
            // umin, vmin, umax, vmax
            block.textureRange[0] = range[0];
            block.textureRange[1] = range[2];
            block.textureRange[2] = range[1];
            block.textureRange[3] = range[3];
            block.textureMatrix = packedTextureMatrix(range[0], range[1], range[2], range[3]);
        }
        // Comes after decoding, as it works on floats, and before the bounds grow, so that they
        // take in the flipped box.
        if (mirror)
            mirrorSecondAxis(block, out.layout);
        growBounds(out, block.boxMax);
        growBounds(out, block.boxMin);
        out.blocks.push_back(std::move(block));
    }
}

// The lowest and highest of n indices in one pass, eight at a time where the processor has the
// vector instructions: compared as signed values (the top bit flipped), as the unsigned 16-bit
// minimum and maximum are not in its base instruction set.
void indexRange(const uint16_t* indices, size_t n, uint16_t& lowest, uint16_t& highest)
{
    // Starting inside out, an empty list gives lowest 65535 and highest 0, so callers test for
    // emptiness first.
    int16_t low = INT16_MAX, high = INT16_MIN;
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        // Flipping the top bit keeps the order under signed comparison: 0 becomes -32768, 40000
        // becomes 7232 and 65535 becomes 32767. Unflipped, 40000 would read as -25536 and sort
        // below 0.
        const __m128i flip = _mm_set1_epi16(INT16_MIN);
        __m128i lows = _mm_set1_epi16(INT16_MAX), highs = _mm_set1_epi16(INT16_MIN);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), flip);
            lows = _mm_min_epi16(lows, v);
            highs = _mm_max_epi16(highs, v);
        }
        alignas(16) int16_t l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
        // Each of the eight lanes holds its own extremes, which are folded into one pair here.
        for (int k = 0; k < 8; ++k) {
            low = std::min(low, l[k]);
            high = std::max(high, h[k]);
        }
    }
#endif
    // Takes what the vector loop left, 4 of 20 indices for example, or the whole list where there
    // is no such loop.
    for (; i < n; ++i) {
        const int16_t biased = static_cast<int16_t>(indices[i] ^ 0x8000u);
        low = std::min(low, biased);
        high = std::max(high, biased);
    }
    // The same flip undoes itself and restores the unsigned values.
    lowest = static_cast<uint16_t>(static_cast<uint16_t>(low) ^ 0x8000u);
    highest = static_cast<uint16_t>(static_cast<uint16_t>(high) ^ 0x8000u);
}

// Makes one part per record. It must run after readTextures() and readBlocks(), whose lists the
// record's numbers are checked against.
bool readIndexRecords(Body& body, bool wideCounts, Tile3Dv2Data& out)
{
    for (;;) {
        uint8_t type;
        if (!readValue(body, type, "&type"))
            return false;
        if (type == 0)
            return true;
        uint32_t blockNumber, textureNumber;
        // Type 1 holds its numbers in one byte each and reaches 255; type 2 uses two bytes each.
        if (type == 1) {
            uint8_t b[2];
            if (!readValue(body, b[0], "&b") || !readValue(body, b[1], "&b"))
                return false;
            blockNumber = b[0];
            textureNumber = b[1];
        } else if (type == 2) {
            uint16_t b[2];
            if (!readValue(body, b[0], "&b") || !readValue(body, b[1], "&b"))
                return false;
            blockNumber = b[0];
            textureNumber = b[1];
        } else {
            return false;
        }
        // A wrong block number fails the tile, while a texture number that is too high is only
        // clamped further down.
        if (blockNumber >= out.blocks.size())
            return false;
        uint32_t count;
        const char* countField = wideCounts ? "&indicesCount" : "&indicesCount16";
        if (wideCounts) {
            if (!readValue(body, count, countField))
                return false;
        } else {
            uint16_t narrow;
            if (!readValue(body, narrow, countField))
                return false;
            count = narrow;
        }
        if (count == 0)
            return false;
        // Tested ahead of readArray() so that the warning names the count.
        if (static_cast<uint64_t>(count) * 2 > body.left()) {
            fieldFailed(countField);
            return false;
        }
        Tile3Dv2Part part;
        if (!body.readArray(part.indices, count, "&(indexBuffer[0])"))
            return false;
        // A trailing partial triangle is never drawn.
        part.indices.resize(part.indices.size() / 3 * 3);
        const uint32_t vertexCount = out.blocks[blockNumber].vertexCount;
        // A count of 1 or 2 leaves no triangle. The part is kept all the same, and activate() then
        // makes no index buffer for it.
        if (!part.indices.empty()) {
            uint16_t lowest = 0, highest = 0;
            indexRange(part.indices.data(), part.indices.size(), lowest, highest);
            // An index at or past the vertex count would address memory behind the block's
            // vertices, so one such index fails the tile.
            if (highest >= vertexCount)
                return false;
            part.minIndex = lowest;
            part.maxIndex = highest;
        }
        part.block = static_cast<uint16_t>(blockNumber);
        // With 3 textures, number 7 becomes 2. With none, the part keeps its initial texture
        // value.
        if (!out.textures.empty())
            part.texture = static_cast<int32_t>(std::min<size_t>(textureNumber, out.textures.size() - 1));
        // Chosen by the record's type as well as the layout: a type-2 record is not parametric
        // even in a quantised tile.
        part.parametric = type == 1 && out.layout.quantised() && !out.blocks.empty();
        out.parts.push_back(std::move(part));
    }
}

// One length byte and then that many characters, so at most 255. An empty text counts as a
// failure.
bool readText(Body& body, std::string& text, const char* lengthField, const char* textField)
{
    uint8_t length;
    if (!readValue(body, length, lengthField))
        return false;
    if (length == 0) {
        fieldFailed(textField);
        return false;
    }
    text.resize(length);
    return body.read(text.data(), length, textField);
}

bool readObject(Body& body, bool wideCounts, const Tile3Dv2ReadOptions& options, Tile3Dv2Data& out)
{
    uint32_t length;
    uint16_t category, type;
    uint8_t revision;
    if (!readValue(body, length, "&length") || !readValue(body, category, "&category") ||
        !readValue(body, type, "&type"))
        return false;
    // Objects of another category or type fail the tile; they are not skipped.
    if (category != 0 || type != 0)
        return false;
    if (!readText(body, out.description, "&descriptionLength", "&mDescription[0]") ||
        !readText(body, out.copyright, "&copyrightLength", "&mCopyright[0]") ||
        !readValue(body, revision, "&revision"))
        return false;
    // Three floats of origin, then three of extent. They place each local coordinate in the world,
    // so all six must be finite.
    float frame[6];
    for (float& value : frame)
        if (!readValue(body, value, "&val"))
            return false;
    if (!finite(frame, 6))
        return false;
    for (int axis = 0; axis < 3; ++axis) {
        out.origin[axis] = frame[axis];
        out.extent[axis] = frame[3 + axis];
    }
    // Narrow counts mean a version-0x0100 file, the only kind that is mirrored.
    const bool mirror = options.mirrorVersion0100 && !wideCounts;
    // The three lists follow one another in the body without lengths, each closed by a zero type
    // byte, so this order is fixed and the first failure ends the object.
    return readTextures(body, options, out) && readBlocks(body, mirror, out) &&
           readIndexRecords(body, wideCounts, out);
}

} // namespace

// Describes a vertex as decoded, not as stored: vertexSize and positionOffset must agree with what
// readVertex() writes. Type 6 puts 4 bytes of texture pair and 12 of normal ahead of its position,
// hence offset 16.
Tile3Dv2Layout Tile3Dv2Layout::forBlockType(uint8_t type)
{
    Tile3Dv2Layout layout;
    layout.blockType = type;
    switch (type) {
    case 3: layout.kind = 2; layout.vertexSize = 16; layout.positionOffset = 4; break;
    case 4: layout.kind = 0; layout.vertexSize = 20; layout.positionOffset = 8; break;
    case 5:
    case 6:
    case 7: layout.kind = 4; layout.vertexSize = 28; layout.positionOffset = 16; break;
    case 8: layout.kind = 19; layout.vertexSize = 14; layout.positionOffset = 8; break;
    default: layout.kind = 1; layout.vertexSize = 16; layout.positionOffset = 4; break;
    }
    return layout;
}

// The box starts inside out, so the first corner given to growBounds() sets both ends.
Tile3Dv2Data::Tile3Dv2Data()
{
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = FLT_MAX;
        boundsMax[axis] = -FLT_MAX;
    }
}

// Pass an empty `out`, as the readers append to its lists. After a false return it may hold part
// of a tile.
bool readTile3Dv2(Resource::ResourceData& stream, const Tile3Dv2ReadOptions& options, Tile3Dv2Data& out)
{
    uint16_t type, version, year;
    uint8_t month, day, hour, minute, second;
    uint32_t uncompressedSize, compressedSize;
    if (!GRIDAL_READ_FIELD(stream, &type) || !GRIDAL_READ_FIELD(stream, &version))
        return false;
    if (!(version == kVersion0101 || (version == kVersion0100 && type == kType0100))) {
        Foundation::logWarning("Invalid tile file type or version for v2.");
        return false;
    }
    // The date and time are read only to reach the two sizes behind them.
    if (!GRIDAL_READ_FIELD(stream, &year) || !GRIDAL_READ_FIELD(stream, &month) ||
        !GRIDAL_READ_FIELD(stream, &day) || !GRIDAL_READ_FIELD(stream, &hour) ||
        !GRIDAL_READ_FIELD(stream, &minute) || !GRIDAL_READ_FIELD(stream, &second) ||
        !GRIDAL_READ_FIELD(stream, &uncompressedSize) || !GRIDAL_READ_FIELD(stream, &compressedSize))
        return false;
    // Without this test zlib would be told of more input than the stream holds.
    if (compressedSize > stream.remaining()) {
        Foundation::logWarning("compressed size is too big.");
        return false;
    }
    if (uncompressedSize > Foundation::kMaxZlibOutputSize) {
        fieldFailed("&uncompressedSize");
        return false;
    }
    // Taken before the seek, which moves the stream past the compressed bytes. Body reads them
    // where they lie, so the stream's data must stay in place until the loop is done.
    const uint8_t* input = stream.data() + stream.tell();
    stream.seek(static_cast<int32_t>(compressedSize), 1);
    Body body(input, compressedSize, uncompressedSize);
    uint16_t objectCount;
    if (!readValue(body, objectCount, "&objectCount"))
        return false;
    // Objects add to the same lists, so block and texture numbers count from the first object on.
    // A count of 0 succeeds with no parts, which Tile3Dv2Loader::load() then rejects.
    for (uint32_t i = 0; i < objectCount; ++i) {
        if (!readObject(body, version == kVersion0101, options, out)) {
            Foundation::logWarning("Failed to read tile, object parsing failed.");
            return false;
        }
    }
    return true;
}

} // namespace Map3D
