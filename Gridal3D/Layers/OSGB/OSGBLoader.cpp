// Reading, activating and ray-testing binary scene-graph tile files.
#include "OSGB/OSGBLoader.h"

#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Resource/Job.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace OSGB {

namespace {

// Both words are compared before anything else is used. A file written in the other byte order
// shows them byte-swapped and is turned down by the same test.
constexpr uint32_t kMagicLow = 0x6C910EA1u;
constexpr uint32_t kMagicHigh = 0x1AFB4545u;
// Other versions only cause a warning and are still read. The thresholds below decide which fields
// are expected.
constexpr uint32_t kTunedVersion = 91;
// From this version on, arrays and primitive sets are stored as objects with a class name and a
// block of their own. Before it they are a bare id or type followed by the data.
constexpr uint32_t kNewArraysVersion = 113;
constexpr uint32_t kImageClassVersion = 95;
constexpr uint32_t kSwizzleVersion = 98;
constexpr uint32_t kBracketSizesBit = 0x4;
constexpr uint32_t kTextureFlags = 0xc;
// Largest float, held as a double. Boxes start inverted, minimum at +kEmptyBox and maximum at
// -kEmptyBox, so the first vertex replaces both sides through plain min and max.
constexpr double kEmptyBox = 3.4028234663852886e38;

// The file cannot be read on: the load fails.
struct LoadFailure {};
// A field the reader does not understand: the enclosing record is skipped by its block size
// when the file records block sizes, else the load fails.
struct Unsupported {};

// Bounded reads over the job's bytes: a read past the end fails the load.
class Cursor {
public:
    // The bytes are borrowed, not copied, so they must outlive the cursor and any pointer got from
    // take().
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t position() const { return m_position; }
    // The position cannot exceed the size, because take() and seek() check before they move. The
    // subtraction therefore cannot wrap around.
    size_t left() const { return m_size - m_position; }
    void seek(size_t position)
    {
        // Seeking is forward only. If the fields of a block have already been read past its
        // recorded end, going back would read the same bytes twice as different records, so the
        // load fails instead.
        if (position > m_size || position < m_position)
            throw LoadFailure();
        m_position = position;
    }
    const uint8_t* take(size_t n)
    {
        // Comparing with left() rather than adding `n` to the position keeps a huge `n` from
        // overflowing the sum and passing the test.
        if (n > left())
            throw LoadFailure();
        const uint8_t* at = m_data + m_position;
        m_position += n;
        return at;
    }
    // The next `n` bytes into `out`; an empty array (whose data may be null) copies nothing.
    void copy(void* out, size_t n)
    {
        const uint8_t* from = take(n);
        if (n > 0)
            std::memcpy(out, from, n);
    }
    template <typename T> T value()
    {
        // Fields follow each other without alignment, so the value is copied out rather than read
        // through a cast pointer. It is taken in the byte order of the machine.
        T out;
        std::memcpy(&out, take(sizeof(T)), sizeof(T));
        return out;
    }
    uint8_t byte() { return value<uint8_t>(); }
    bool flag() { return byte() != 0; }
    uint32_t u32() { return value<uint32_t>(); }
    int32_t i32() { return value<int32_t>(); }
    float f32() { return value<float>(); }
    double f64() { return value<double>(); }
    void skip(size_t n) { take(n); }
    // A count of elements of at least `elementSize` bytes each, bounded by the bytes left.
    uint32_t count(size_t elementSize)
    {
        // The product is formed in 64 bits. With n = 0x40000001 and 4-byte elements, 32 bits would
        // give 4 and pass, while the true product exceeds 4 GB. Callers size vectors and loops by
        // the result, so this test also bounds their memory and work.
        const uint32_t n = u32();
        if (static_cast<uint64_t>(n) * elementSize > left())
            throw LoadFailure();
        return n;
    }
    std::string string()
    {
        // A string is a signed 32-bit length followed by that many bytes, without a terminator. A
        // negative length consumes just the length field and gives an empty string; one beyond the
        // bytes left fails the load.
        const int32_t n = i32();
        if (n < 0) {
            Foundation::logError("readString() error, negative string size read.");
            return std::string();
        }
        const uint8_t* at = take(static_cast<size_t>(n));
        return std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

void expectClear(bool flag)
{
    // The flag announces an optional field that this reader has no code for. Its size is unknown,
    // so reading on would misplace all fields after it.
    if (flag)
        throw Unsupported();
}

uint32_t crc32Of(const std::string& text)
{
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Reads the records by recursive descent and writes the results straight into the loader. The
// format has no field tags: the order and width of the reads are the format, so even a read whose
// value is dropped must stay in its place. Block ends are kept on a stack, which lets node() step
// over a record it cannot finish.
class Reader {
public:
    Reader(OSGBLoader& loader, Cursor& in) : m_loader(loader), m_in(in) {}

    bool header()
    {
        if (m_in.u32() != kMagicLow || m_in.u32() != kMagicHigh) {
            Foundation::logError("not same endian");
            return false;
        }
        m_in.u32();
        m_loader.fileVersion = m_in.u32();
        if (m_loader.fileVersion != kTunedVersion)
            Foundation::logWarning("OSGBLoader: untested file version %u", m_loader.fileVersion);
        const uint32_t attributes = m_in.u32();
        // Attributes of 4 turn block sizes on and pass the test below; 5 has a further bit set and
        // is refused. This must be known before the first record, since open() consumes a size
        // field only when it is set.
        m_loader.bracketSizes = (attributes & kBracketSizesBit) != 0;
        // Custom domains and schema data bring fields this reader does not know.
        if (attributes & ~kBracketSizesBit)
            return false;
        if (m_in.string() != "0") {
            Foundation::logError("OSGB: compression not supported");
            return false;
        }
        return true;
    }

    // A node record; false when it failed. Unsupported content is skipped by its block when
    // block sizes are recorded, else the whole load fails.
    bool node(int depth)
    {
        // Each level of nesting in the file is a level of recursion here, so the cap protects the
        // call stack. It throws LoadFailure, which the handlers of the enclosing nodes do not
        // catch, so the whole load ends.
        if (depth > OSGBLoader::kMaxDepth)
            throw LoadFailure();
        const std::string className = m_in.string();
        // Taken before the record opens a block, so its own outermost block will stand at this
        // index of m_ends. The two counts after it mark what to cut back to if the record is
        // skipped.
        const size_t openBlocks = m_ends.size();
        const size_t openParts = m_loader.geometryParts.size();
        const size_t openChildren = m_loader.children.size();
        try {
            if (className == "osg::PagedLOD")
                pagedLod(depth);
            else if (className == "osg::Group")
                group(depth);
            else if (className == "osg::Geode")
                geode(depth);
            else if (className == "osg::PositionAttitudeTransform")
                transform(depth);
            else if (className == "osg::Geometry")
                return geometry();
            else {
                Foundation::logWarning("OSGB: unsupported class: %s", className.c_str());
                // Without block sizes this throws Unsupported, which the handler below turns into
                // a failed load.
                skipObject();
                return false;
            }
            return true;
        } catch (const Unsupported&) {
            // If the record had not opened a block yet, there is no end to seek to and the place
            // of the next record is unknown.
            if (!m_loader.bracketSizes || m_ends.size() <= openBlocks)
                throw LoadFailure();
            // The outermost block of this record is the target, not the innermost. With openBlocks
            // = 2 and four ends on the stack at the throw, reading resumes at m_ends[2] and the
            // stack is cut back to two entries, ready for the next sibling.
            m_in.seek(m_ends[openBlocks]);
            m_ends.resize(openBlocks);
            // Nothing of a skipped record is kept.
            m_loader.geometryParts.resize(openParts);
            m_loader.children.resize(openChildren);
            return false;
        }
    }

private:
    void open()
    {
        // Without block sizes the file has no size field here, so nothing may be consumed.
        if (!m_loader.bracketSizes)
            return;
        const int32_t size = m_in.i32();
        // A block size counts the bytes after its own field.
        if (size < 0 || static_cast<size_t>(size) > m_in.left())
            throw LoadFailure();
        // With the size field at byte 100 and a size of 20, the position is now 104 and the end
        // pushed is 124.
        m_ends.push_back(m_in.position() + static_cast<size_t>(size));
    }
    void close()
    {
        // Only the stack entry goes; the cursor does not move. The fields read inside the block
        // must therefore have consumed it exactly, or a seek must have gone to its end.
        if (m_loader.bracketSizes && !m_ends.empty())
            m_ends.pop_back();
    }
    // An object of a class the reader does not know: stepped over by its block size.
    void skipObject()
    {
        // Thrown before a byte is read: without a size there is no way to tell where the object
        // ends.
        if (!m_loader.bracketSizes)
            throw Unsupported();
        open();
        m_in.seek(m_ends.back());
        m_ends.pop_back();
    }

    // The callback flags of a state set, material or texture: a set one brings a callback object
    // this reader cannot read, so the rest of the enclosing block is stepped over (what was read
    // of the record so far stays); without block sizes the load fails.
    bool callbacksStepOverBlock(int count)
    {
        bool set = false;
        // The flag is read on the left of `||` so that it is consumed on each pass. The other way
        // round, a set flag would stop the later ones from being read and shift all that follows.
        for (int i = 0; i < count; ++i)
            set = m_in.flag() || set;
        if (!set)
            return false;
        if (!m_loader.bracketSizes || m_ends.empty())
            throw Unsupported();
        // The end stays on the stack, so a caller that gets true must read no more fields of the
        // block and still call close().
        m_in.seek(m_ends.back());
        return true;
    }

    // The fields that group, geode, transform and paged records share. The block is opened first,
    // so that a set flag further down can still be stepped over by node().
    void preamble()
    {
        open();
        m_in.u32();
        m_in.string();
        m_in.u32();
        for (int i = 0; i < 6; ++i)
            expectClear(m_in.flag());
        m_in.flag();
        m_in.u32();
        expectClear(m_in.flag());
    }

    void childList(int depth)
    {
        if (!m_in.flag())
            return;
        // A child takes at least four bytes, the length of its class name, which bounds the loop
        // by the bytes left.
        const uint32_t n = m_in.count(4);
        open();
        // The result of node() is ignored on purpose: a skipped child leaves the cursor at its
        // end, and its siblings are still read.
        for (uint32_t i = 0; i < n; ++i)
            node(depth + 1);
        close();
    }

    void group(int depth)
    {
        preamble();
        childList(depth);
    }

    void geode(int depth)
    {
        preamble();
        m_in.flag();
        // Unlike in childList(), the count follows whatever the flag before it says.
        const uint32_t n = m_in.count(4);
        open();
        for (uint32_t i = 0; i < n; ++i)
            node(depth + 1);
        close();
    }

    void transform(int depth)
    {
        preamble();
        childList(depth);
        m_in.u32();
        // The children come before the position in the file, so they cannot be moved while they
        // are read. load() adds the position once the whole tree is done. Another transform
        // overwrites these values; they do not add up.
        for (double& component : position)
            component = m_in.f64();
        // The remaining ten doubles have no effect here, but must be consumed to reach the next
        // record.
        m_in.skip(10 * sizeof(double));
    }

    void pagedLod(int depth)
    {
        preamble();
        m_in.u32();
        bool hasCentre = m_in.flag();
        double centre[3] = {0.0, 0.0, 0.0}, radius = 0.0;
        if (hasCentre) {
            for (double& component : centre)
                component = m_in.f64();
            radius = m_in.f64();
        }
        m_in.u32();
        if (m_in.flag()) {
            const uint32_t n = m_in.count(8);
            open();
            m_in.skip(static_cast<size_t>(n) * 8);
            close();
        }
        // The inner flag exists in the file only when the outer one is set.
        if (m_in.flag())
            expectClear(m_in.flag());
        m_in.u32();
        m_in.byte();
        if (m_in.flag()) {
            ChildRecord child;
            for (int axis = 0; axis < 3; ++axis) {
                // The box is the cube around the bounding sphere: a centre of 10 and a radius of 3
                // give 7 to 13 on that axis. Without a centre the box is left inverted, that is,
                // empty.
                child.boxMin[axis] = hasCentre ? centre[axis] - radius : kEmptyBox;
                child.boxMax[axis] = hasCentre ? centre[axis] + radius : -kEmptyBox;
            }
            child.key = m_loader.key;
            // The key starts as a copy of this tile's key, one level deeper. The names below then
            // replace x and y.
            child.key.level = m_loader.key.level + 1;
            const uint32_t names = m_in.count(4);
            open();
            // The whole list yields a single child record: each name that is not empty replaces
            // the key and file name set by the one before it.
            for (uint32_t i = 0; i < names; ++i) {
                std::string name = m_in.string();
                if (name.empty())
                    continue;
                const uint32_t crc = crc32Of(name);
                // The name's checksum stands in for grid coordinates. A checksum of 0x12345678
                // gives x = 0x5678 (22136) and y = 0x1234 (4660), so the same name leads to the
                // same key under the same parent level.
                child.key.x = static_cast<int32_t>(crc & 0xFFFFu);
                child.key.y = static_cast<int32_t>(crc >> 16);
                child.fileName = std::move(name);
            }
            close();
            const uint32_t priorities = m_in.count(8);
            open();
            m_in.skip(static_cast<size_t>(priorities) * 8);
            close();
            // Packed after the loop, because it needs the final x, y and level.
            child.key.key = Platform::TileKey::pack(child.key.x, child.key.y, child.key.level);
            m_loader.children.push_back(std::move(child));
        }
        childList(depth);
    }

    // Three floats an element (two for texture coordinates), newer layout.
    std::vector<float> newerArray(int components)
    {
        m_in.string();
        open();
        m_in.u32();
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
        m_in.u32();
        m_in.byte();
        m_in.byte();
        std::vector<float> values = floats(components);
        close();
        return values;
    }
    std::vector<float> floats(int components)
    {
        // The count is in elements, not floats: 100 elements of 3 components need 1200 bytes left
        // and give 300 floats.
        const uint32_t n = m_in.count(sizeof(float) * components);
        std::vector<float> values(static_cast<size_t>(n) * components);
        m_in.copy(values.data(), values.size() * sizeof(float));
        return values;
    }
    // The older layout's array body: id, type and count; only `expectedType` is understood.
    std::vector<float> olderArray(uint32_t expectedType, int components, const char* what)
    {
        m_in.u32();
        const uint32_t type = m_in.u32();
        // The type decides the size of an element, so with another type the data cannot even be
        // stepped over. A null `what` leaves out the log message.
        if (type != expectedType) {
            if (what)
                Foundation::logError("OSGB Unsupported %s type: %u", what, type);
            throw Unsupported();
        }
        return floats(components);
    }

    void indexList(std::vector<uint32_t>& indices)
    {
        const uint32_t n = m_in.count(4);
        // The list is resized and filled from its start, so a further index list replaces the
        // earlier one instead of extending it.
        indices.resize(n);
        m_in.copy(indices.data(), static_cast<size_t>(n) * 4);
    }

    void primitiveSet(std::vector<uint32_t>& indices, bool& any)
    {
        if (m_loader.fileVersion >= kNewArraysVersion) {
            const std::string className = m_in.string();
            if (className != "osg::DrawElementsUInt") {
                skipObject();
                return;
            }
            open();
            m_in.u32();
            m_in.string();
            m_in.u32();
            expectClear(m_in.flag());
            m_in.u32();
            m_in.u32();
            indexList(indices);
            close();
            // Set even when the list read was empty; geometryFields() uses it to choose the
            // starting value of minIndex.
            any = true;
            return;
        }
        const uint32_t type = m_in.u32();
        m_in.u32();
        if (type == 54) {
            indexList(indices);
            any = true;
        }
    }

    // Reads a geometry into a new part; false (part dropped) when it has nothing to draw.
    bool geometry()
    {
        open();
        m_in.u32();
        // The part is added before its fields are read, because geometryFields() fills it through
        // back(). If the fields throw Unsupported, the pop below is not reached and node() removes
        // the part by cutting the vector back.
        m_loader.geometryParts.emplace_back();
        const bool kept = geometryFields();
        close();
        if (!kept)
            m_loader.geometryParts.pop_back();
        return kept;
    }

    bool geometryFields()
    {
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
        uint32_t stateSetId = 0;
        if (m_in.flag())
            stateSetId = stateSet();
        m_loader.geometryParts.back().stateSetId = stateSetId;
        m_in.skip(10);
        std::vector<uint32_t> indices;
        bool anyIndices = false;
        const uint32_t sets = m_in.count(4);
        for (uint32_t i = 0; i < sets; ++i)
            primitiveSet(indices, anyIndices);
        const bool newer = m_loader.fileVersion >= kNewArraysVersion;
        std::vector<float> positions, coordinates;
        const bool hasVertices = m_in.flag();
        if (hasVertices) {
            if (newer) {
                positions = newerArray(3);
            } else {
                if (m_in.flag())
                    positions = olderArray(16, 3, "vertex");
                expectClear(m_in.flag());
                m_in.u32();
                m_in.u32();
            }
        }
        for (int i = 0; i < 4; ++i)
            expectClear(m_in.flag());
        if (newer) {
            const uint32_t n = m_in.count(4);
            for (uint32_t i = 0; i < n; ++i)
                coordinates = newerArray(2);
            if (m_in.u32() != 0)
                throw Unsupported();
        } else {
            if (m_in.flag()) {
                const uint8_t units = m_in.byte();
                if (units != 0) {
                    m_in.skip(4);
                    coordinates = olderArray(15, 2, nullptr);
                }
                expectClear(m_in.flag());
                m_in.u32();
                m_in.u32();
            }
            m_in.byte();
            m_in.byte();
        }
        const size_t vertexCount = positions.size() / 3;
        const size_t coordinateCount = coordinates.size() / 2;
        // A mismatch is logged but the geometry is kept. pack() gives vertices without a
        // coordinate the packed value 0 and ignores surplus coordinates.
        if (coordinateCount != vertexCount)
            Foundation::logError("OSGB unequal texCoord and vertexCoord array size is not supported");
        // Tested only now, after all fields have been read, so that the cursor stands at the end
        // of the record and its siblings can follow.
        if (!hasVertices)
            return false;
        GeometryPart& part = m_loader.geometryParts.back();
        // The minimum starts at the top so that the first index lowers it. A geometry without an
        // index list gets the range 0 to 0.
        part.minIndex = anyIndices ? 0xFFFFFFFFu : 0;
        part.maxIndex = 0;
        for (uint32_t index : indices) {
            part.minIndex = std::min(part.minIndex, index);
            part.maxIndex = std::max(part.maxIndex, index);
        }
        // Indices are drawn as 16 bits and must name a vertex.
        if (!indices.empty() && (part.maxIndex > 0xFFFFu || part.maxIndex >= vertexCount)) {
            Foundation::logWarning("OSGB: geometry dropped, index %u outside its %zu vertices", part.maxIndex,
                                   vertexCount);
            return false;
        }
        // Narrowing to 16 bits loses nothing, since the largest index was just checked against
        // 0xFFFF.
        part.indices.assign(indices.begin(), indices.end());
        pack(part, positions, coordinates);
        return true;
    }

    void pack(GeometryPart& part, const std::vector<float>& positions, const std::vector<float>& coordinates)
    {
        const size_t vertexCount = positions.size() / 3;
        const size_t coordinateCount = coordinates.size() / 2;
        // A vertex takes 16 bytes: two signed 16-bit texture coordinates at offset 0 and three
        // floats of position at offset 4. activate() and intersectRay() rely on this layout.
        part.vertices.resize(vertexCount * 16);
        for (size_t i = 0; i < vertexCount; ++i) {
            int16_t packed[2] = {0, 0};
            if (i < coordinateCount) {
                const double s = coordinates[i * 2], t = coordinates[i * 2 + 1];
                // Maps 0..1 onto the signed 16-bit range: s = 0 gives -32768 and s = 1 gives
                // 32767. Values outside wrap by their low 16 bits, so s = 2 gives 98302, kept as
                // 32766. The texture matrix set in the constructor undoes the mapping.
                packed[0] = static_cast<int16_t>(static_cast<uint16_t>(truncated(s * 65535.0 - 32768.0)));
                // The vertical coordinate is flipped, so t = 1 packs to -32768 and t = 0 to 32767.
                packed[1] = static_cast<int16_t>(static_cast<uint16_t>(truncated((1.0 - t) * 65535.0 - 32768.0)));
            }
            uint8_t* out = part.vertices.data() + i * 16;
            std::memcpy(out, packed, 4);
            std::memcpy(out + 4, &positions[i * 3], 12);
            for (int axis = 0; axis < 3; ++axis) {
                const double value = positions[i * 3 + axis];
                // These bounds are relative to the file; activate() adds the translation.
                m_loader.boundsMin[axis] = std::min(m_loader.boundsMin[axis], value);
                m_loader.boundsMax[axis] = std::max(m_loader.boundsMax[axis], value);
            }
        }
    }
    // The integer part, kept as its low 32 bits; out-of-range and non-finite values give 0.
    static uint32_t truncated(double value)
    {
        // Converting a double that int32_t cannot hold is undefined behaviour in C++, so such
        // values are caught first.
        if (!std::isfinite(value) || std::fabs(value) >= 2147483648.0)
            return 0;
        // Going through the signed type keeps negative values: -32768.0 becomes 0xFFFF8000, whose
        // low 16 bits read back as -32768. A direct conversion of a negative double to unsigned
        // would be undefined.
        return static_cast<uint32_t>(static_cast<int32_t>(value));
    }

    uint32_t stateSet()
    {
        const std::string className = m_in.string();
        if (className != "osg::StateSet") {
            skipObject();
            // Gives the same id as a geometry without a state set.
            return 0;
        }
        open();
        const uint32_t id = m_in.u32();
        // The fields are present only where an id first occurs; later uses carry just the id and
        // share the stored record. Reading fields again for a known id would consume bytes of the
        // next record.
        if (m_loader.stateSets.find(id) == m_loader.stateSets.end()) {
            StateSetRecord record;
            stateSetFields(record);
            // Stored only after all fields were read, so a throw halfway leaves no partial record
            // under this id.
            m_loader.stateSets.emplace(id, std::move(record));
        }
        close();
        return id;
    }

    void stateSetFields(StateSetRecord& record)
    {
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
        expectClear(m_in.flag());
        if (m_in.flag())
            attributeList(record);
        if (m_in.flag())
            perUnit([&](uint32_t m) { m_in.skip(static_cast<size_t>(m) * 8); });
        if (m_in.flag())
            perUnit([&](uint32_t m) {
                for (uint32_t i = 0; i < m; ++i) {
                    if (m_in.string() == "osg::Texture2D")
                        texture(record);
                    else
                        skipObject();
                    // This word follows each entry, whether the texture was read or stepped over.
                    m_in.u32();
                }
            });
        expectClear(m_in.flag());
        m_in.u32();
        m_in.u32();
        m_in.u32();
        m_in.string();
        m_in.flag();
        // The result can be ignored because these are the last fields of the block. stateSet()
        // closes it either way.
        callbacksStepOverBlock(2);
    }

    // Texture units, each a count m of at least eight bytes an entry and, when m is not 0, a block
    // of m entries read by `entries`.
    template <typename Entries> void perUnit(Entries entries)
    {
        const uint32_t units = m_in.count(4);
        open();
        for (uint32_t unit = 0; unit < units; ++unit) {
            const uint32_t m = m_in.count(8);
            // An empty unit has no block in the file. Calling open() here would take the next
            // unit's count for a block size.
            if (m == 0)
                continue;
            open();
            entries(m);
            close();
        }
        close();
    }

    void attributeList(StateSetRecord& record)
    {
        const uint32_t n = m_in.count(8);
        // As with texture units, an empty list has no block to open.
        if (n == 0)
            return;
        open();
        for (uint32_t i = 0; i < n; ++i) {
            if (m_in.string() == "osg::Material")
                material(record);
            else
                skipObject();
            m_in.u32();
        }
        close();
    }

    void material(StateSetRecord& record)
    {
        open();
        m_in.u32();
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
        if (callbacksStepOverBlock(2)) {
            // The cursor is already at the end of the block, but its entry must still leave the
            // stack, or the caller's close() would remove the wrong one.
            close();
            return;
        }
        m_in.u32();
        for (int which = 0; which < 4; ++which) {
            // A colour whose flag is clear counts as opaque white.
            float front[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            if (m_in.flag()) {
                m_in.byte();
                for (float& component : front)
                    component = m_in.f32();
                // Four more floats follow the front colour and are not used.
                m_in.skip(16);
            }
            // Of the four colours only the second is kept, but the others must be read to get past
            // them.
            if (which == 1)
                std::copy(front, front + 4, record.colour);
        }
        if (m_in.flag())
            m_in.skip(9);
        close();
    }

    void texture(StateSetRecord& record)
    {
        open();
        m_in.u32();
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
        if (callbacksStepOverBlock(2)) {
            close();
            return;
        }
        for (int i = 0; i < 5; ++i)
            if (m_in.flag())
                m_in.u32();
        m_in.f32();
        m_in.skip(4);
        m_in.skip(4 * sizeof(double));
        m_in.u32();
        m_in.u32();
        for (int i = 0; i < 3; ++i)
            expectClear(m_in.flag());
        m_in.flag();
        m_in.u32();
        m_in.u32();
        m_in.f32();
        // Both optional fields depend on the version: version 91 has neither, 95 has the first and
        // 98 has both. Reading one that is absent would shift the rest of the texture.
        if (m_loader.fileVersion >= kImageClassVersion)
            expectClear(m_in.flag());
        if (m_loader.fileVersion >= kSwizzleVersion && m_in.flag())
            m_in.string();
        if (m_in.flag())
            image(record.image);
        m_in.u32();
        m_in.u32();
        close();
    }

    void image(Foundation::Bitmap& out)
    {
        if (m_loader.fileVersion >= kImageClassVersion)
            m_in.string();
        m_in.u32();
        m_in.string();
        m_in.u32();
        const uint32_t storage = m_in.u32();
        // Storage 1 holds an encoded image and storage 0 raw pixels. Storage 2 and 3 add no data
        // that is read here, so the bitmap stays empty. For any other value the layout is unknown.
        if (storage == 1) {
            const uint32_t size = m_in.count(1);
            const uint8_t* bytes = m_in.take(size);
            Foundation::Bitmap decoded;
            // A failed decode costs only the image: its bytes were already consumed by take(), so
            // the rest of the texture is still read in step.
            if (decoded.decodeByFormat(bytes, size, false)) {
                if (decoded.channels == 1 && decoded.bitsPerPixel == 8)
                    decoded.greyToRGB();
                if (decoded.format == 1 && decoded.bitsPerPixel == 24)
                    decoded.convertToRGB565();
                out.moveFrom(decoded);
            }
        } else if (storage == 0) {
            inlineImage(out);
        } else if (storage != 2 && storage != 3) {
            throw Unsupported();
        }
        m_in.string();
        m_in.u32();
        expectClear(m_in.flag());
    }

    void inlineImage(Foundation::Bitmap& out)
    {
        m_in.u32();
        const uint32_t width = m_in.u32();
        const uint32_t height = m_in.u32();
        m_in.u32();
        const uint32_t internalFormat = m_in.u32();
        m_in.u32();
        const uint32_t dataType = m_in.u32();
        m_in.u32();
        m_in.u32();
        const uint32_t size = m_in.count(1);
        const uint8_t* pixels = m_in.take(size);
        // Mipmap levels bring data whose layout this reader does not know.
        if (m_in.u32() != 0) {
            Foundation::logError("OSGB Embedded mipmaps not supported");
            throw Unsupported();
        }
        const bool rgb = internalFormat == 6407, rgba = internalFormat == 6408;
        if (dataType != 5121 || !(rgb || rgba)) {
            Foundation::logError("OSGB inline image format not supported dataType (%u) internal format (%u) ",
                                 dataType, internalFormat);
            // Returns rather than throws, because all fields of the image have been consumed. The
            // geometry is kept without this texture.
            return;
        }
        const uint64_t channels = rgb ? 3 : 4;
        // An image without pixels (a side of 0) is none.
        if (size == 0 || static_cast<uint64_t>(width) * height * channels != size)
            return;
        Foundation::Bitmap bitmap;
        if (!bitmap.create(static_cast<int>(width), static_cast<int>(height), rgb ? 1 : 2, 0))
            return;
        std::memcpy(bitmap.pixels.data(), pixels, size);
        out.moveFrom(bitmap);
    }

public:
    // The position of the file's position-attitude transform (the last one read), 0 without one.
    double position[3] = {0.0, 0.0, 0.0};

private:
    // Both are references, so the loader and the cursor must outlive the reader.
    OSGBLoader& m_loader;
    Cursor& m_in;
    // End positions of the open blocks, when block sizes are recorded.
    std::vector<size_t> m_ends;
};

// Nearest hit of a ray with indexed triangles; `position(i)` gives vertex i.
template <typename Position>
void nearestHit(const std::vector<uint16_t>& indices, Position position, const double origin[3],
                const double direction[3], double& best, double hit[3], double normal[3])
{
    // Up to two indices left over at the end make no triangle and are ignored. `best` is both
    // input and output, so calls for several parts in a row leave the nearest hit over all of
    // them.
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        const float* a = position(indices[i]);
        const float* b = position(indices[i + 1]);
        const float* c = position(indices[i + 2]);
        float e1[3], e2[3], n[3], w0[3];
        for (int axis = 0; axis < 3; ++axis) {
            e1[axis] = b[axis] - a[axis];
            e2[axis] = c[axis] - a[axis];
            // The subtraction is done in double and only the difference is narrowed, which keeps
            // precision when the origin's coordinates are large.
            w0[axis] = static_cast<float>(origin[axis] - a[axis]);
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double facing = n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2];
        // A ray almost parallel to the plane is left out. So is a triangle without area, whose
        // normal is zero, which keeps the division by the normal's length further down from
        // dividing by zero.
        if (std::fabs(facing) < 1e-7)
            continue;
        // From (0,0,10) along (0,0,-1) to a triangle in the plane z = 0 with n = (0,0,1), facing
        // is -1 and t is 10. The direction need not be of unit length.
        const double t = -(n[0] * w0[0] + n[1] * w0[1] + n[2] * w0[2]) / facing;
        // Hits behind the origin are dropped. The sign of `facing` is not tested, so triangles are
        // hit from both sides.
        if (t < 0.0)
            continue;
        double p[3], w[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] = origin[axis] + t * direction[axis];
            w[axis] = p[axis] - a[axis];
        }
        auto dot = [](const auto* x, const auto* y) { return double(x[0]) * y[0] + double(x[1]) * y[1] + double(x[2]) * y[2]; };
        const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
        const double w1 = dot(w, e1), w2 = dot(w, e2);
        const double denominator = d12 * d12 - d11 * d22;
        if (denominator == 0.0)
            continue;
        // s and r are the shares of e1 and e2 that lead from `a` to the hit. With e1 = (1,0,0), e2
        // = (0,1,0) and w = (0.25,0.25,0) the denominator is -1 and both come out as 0.25, which
        // is inside, since neither is negative and their sum is at most 1.
        const double s = (d12 * w2 - d22 * w1) / denominator;
        const double r = (d12 * w1 - d11 * w2) / denominator;
        // A small tolerance keeps rays through shared edges from slipping between triangles.
        constexpr double kEdge = 1e-6;
        if (s < -kEdge || r < -kEdge || s + r > 1.0 + kEdge)
            continue;
        // Measured between points instead of taken from t, so it is a true length whatever the
        // length of the direction.
        const double distance = std::sqrt((p[0] - origin[0]) * (p[0] - origin[0]) +
                                          (p[1] - origin[1]) * (p[1] - origin[1]) +
                                          (p[2] - origin[2]) * (p[2] - origin[2]));
        // At equal distance the triangle found first stays.
        if (distance >= best)
            continue;
        best = distance;
        const double length = std::sqrt(dot(n, n));
        for (int axis = 0; axis < 3; ++axis) {
            hit[axis] = p[axis];
            normal[axis] = n[axis] / length;
        }
    }
}

} // namespace

OSGBLoader::OSGBLoader(const Platform::TileKey& tileKey) : key(tileKey)
{
    // scale (1/65535, 1/65535, 0) x translation (32768, 32768, 0), column-major.
    for (int i = 0; i < 16; ++i)
        textureMatrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    textureMatrix[0] = 1.0f / 65535.0f;
    textureMatrix[5] = 1.0f / 65535.0f;
    textureMatrix[10] = 0.0f;
    // The translation is applied before the scale, so it appears here already divided. A packed
    // -32768 becomes 0 and 32767 becomes 1, the reverse of pack().
    textureMatrix[12] = 32768.0f / 65535.0f;
    textureMatrix[13] = 32768.0f / 65535.0f;
    kind = Render::kKindMeshPackedTextured;
    passMask = 0xFFFFFCFFu;
}

OSGBLoader::~OSGBLoader()
{
    releaseDeviceParts();
}

Resource::LoadState OSGBLoader::onLoad(Resource::Job& job)
{
    // Reading starts at the job's current position. An empty job passes null and 0; the first read
    // then fails, and the job is sent on to its next source like any other failed load.
    const uint32_t left = job.data.remaining();
    return load(left ? job.data.data() + job.data.tell() : nullptr, left) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

bool OSGBLoader::load(const uint8_t* data, size_t size)
{
    // The results of an earlier load are reset first, since the reader appends to these containers
    // and only widens the bounds.
    for (int axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = kEmptyBox;
        boundsMax[axis] = -kEmptyBox;
    }
    geometryParts.clear();
    stateSets.clear();
    children.clear();
    m_rayParts.clear();
    bracketSizes = false;
    Cursor in(data, data ? size : 0);
    Reader reader(*this, in);
    bool loaded = false;
    try {
        // A root record that was skipped as unsupported counts as a failure too, because node()
        // returns false for it.
        loaded = reader.header() && reader.node(0);
    } catch (const LoadFailure&) {
        loaded = false;
    } catch (const Unsupported&) {
        loaded = false;
    }
    if (!loaded) {
        // Nothing of a file that failed is drawn or handed on.
        geometryParts.clear();
        stateSets.clear();
        children.clear();
        return false;
    }
    // The file places its content relative to the service's offset.
    for (int axis = 0; axis < 3; ++axis)
        translation[axis] = offset[axis] + reader.position[axis];
    for (ChildRecord& child : children)
        for (int axis = 0; axis < 3; ++axis) {
            child.boxMin[axis] += translation[axis];
            child.boxMax[axis] += translation[axis];
        }
    return true;
}

void OSGBLoader::releaseDeviceParts()
{
    if (!parts.empty())
        releaseParts(*this, true);
}

void OSGBLoader::unload()
{
    // Drops only data held in memory; device parts are left to releaseDeviceParts().
    children.clear();
    geometryParts.clear();
    stateSets.clear();
    m_rayParts.clear();
}

bool OSGBLoader::activate()
{
    // Already activated: leaving here also keeps the bounds from being moved a second time.
    if (!parts.empty())
        return true;
    // A successful activation empties geometryParts, so once the device parts are released another
    // activation needs a new load().
    if (geometryParts.empty())
        return false;
    Render::IDevice* device = currentDevice();
    if (!device)
        return false;
    // Textures by state set id, so that parts sharing a state set share one texture instead of
    // each creating their own.
    std::map<uint32_t, Render::TextureId> textures;
    m_rayParts.clear();
    for (GeometryPart& source : geometryParts) {
        Render::MeshPart part;
        part.vertexBuffers[0] =
            device->createVertexBuffer(static_cast<int32_t>(source.vertices.size()), source.vertices.data(), false);
        if (!source.indices.empty())
            part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(source.indices.size() * 2),
                                                         source.indices.data(), false);
        part.indexCount = static_cast<int32_t>(source.indices.size());
        part.endVertex = static_cast<int32_t>(source.vertices.size() / 16);
        // The lookup creates a default record when the id is not stored, as for a part without a
        // state set. Such a part gets the default colour and no texture.
        StateSetRecord& record = stateSets[source.stateSetId];
        if (!record.image.pixels.empty()) {
            auto made = textures.find(source.stateSetId);
            if (made == textures.end())
                made = textures.emplace(source.stateSetId, device->createTextureFromBitmap(record.image, kTextureFlags))
                           .first;
            part.texture = made->second;
        }
        std::copy(record.colour, record.colour + 4, part.material.colour);
        std::copy(textureMatrix, textureMatrix + 16, part.textureMatrix);
        parts.push_back(part);
        // Ray hits after activation walk these.
        RayPart ray;
        const size_t count = source.vertices.size() / 16;
        ray.positions.resize(count * 3);
        // Takes the 12 bytes of position at offset 4 of each packed vertex and leaves the texture
        // coordinates behind.
        for (size_t i = 0; i < count; ++i)
            std::memcpy(&ray.positions[i * 3], source.vertices.data() + i * 16 + 4, 12);
        // The indices are moved, not copied, so this must come after the index buffer and
        // indexCount were made from them.
        ray.indices = std::move(source.indices);
        m_rayParts.push_back(std::move(ray));
    }
    ownerDevice = device;
    // The device objects and ray parts now hold what is needed, so the pixels and packed vertices
    // can go.
    stateSets.clear();
    geometryParts.clear();
    kind = Render::kKindMeshPackedTextured;
    localMatrix = Platform::Matrix4::identity();
    for (int axis = 0; axis < 3; ++axis) {
        // The vertices stay relative to the file as floats, and the matrix carries the large
        // offset in its translation column. The bounds are moved by the same amount, so that they
        // match what is drawn.
        localMatrix.m[12 + axis] = translation[axis];
        boundsMin[axis] += translation[axis];
        boundsMax[axis] += translation[axis];
    }
    flags |= kDrawable;
    return true;
}

bool OSGBLoader::deactivate()
{
    // An inactive loader has nothing to release and still reports success.
    if (isActive()) {
        releaseDeviceParts();
        m_rayParts.clear();
        flags &= ~kDrawable;
    }
    return true;
}

bool OSGBLoader::requiresRenderThread()
{
    return true;
}

bool OSGBLoader::isContextFree()
{
    return false;
}

bool OSGBLoader::isDrawable()
{
    return isActive();
}

bool OSGBLoader::isFlagged()
{
    return isActive();
}

bool OSGBLoader::isActive()
{
    return getState() == StateActive;
}

bool OSGBLoader::intersectRay(const double origin[3], const double direction[3], double hit[3],
                              double normal[3]) const
{
    double local[3];
    // The ray is moved into the file's space instead of moving each vertex. Subtracting the
    // translation is enough because activate() builds the matrix as identity plus translation, so
    // the direction needs no change.
    for (int axis = 0; axis < 3; ++axis)
        local[axis] = origin[axis] - localMatrix.m[12 + axis];
    double best = DBL_MAX, point[3] = {0.0, 0.0, 0.0};
    // Before activation the triangles are in geometryParts, afterwards in m_rayParts. Both loops
    // share `best`, so the result is the nearest hit over both.
    for (const GeometryPart& part : geometryParts) {
        const size_t count = part.vertices.size() / 16;
        nearestHit(
            part.indices,
            [&](uint16_t i) {
                // An index beyond the vertices falls back to vertex 0, so the read stays inside
                // the buffer.
                return reinterpret_cast<const float*>(part.vertices.data() + (i < count ? i : 0) * 16 + 4);
            },
            local, direction, best, point, normal);
    }
    for (const RayPart& part : m_rayParts) {
        const size_t count = part.positions.size() / 3;
        nearestHit(
            part.indices, [&](uint16_t i) { return part.positions.data() + (i < count ? i : 0) * 3; }, local,
            direction, best, point, normal);
    }
    // No triangle was hit; `hit` and `normal` are left as the caller passed them.
    if (best == DBL_MAX)
        return false;
    for (int axis = 0; axis < 3; ++axis)
        hit[axis] = point[axis] + localMatrix.m[12 + axis];
    return true;
}

size_t OSGBLoader::rayTestBytes() const
{
    // Counts the elements in use, not the reserved capacity. The sum is 0 until activate() fills
    // the ray parts and again after deactivate() or unload().
    size_t bytes = 0;
    for (const RayPart& part : m_rayParts)
        bytes += part.positions.size() * sizeof(float) + part.indices.size() * sizeof(uint16_t);
    return bytes;
}

} // namespace OSGB
