/*
 * Turns a leaf file's record list into batches of 16-bit indexed triangles with one index range
 * per object and batch. decodeLeaf drives a LeafBuilder: an object record opens a range, and an
 * element record runs beginElement, the tessellator and finishElement in that order. During
 * tessellation the static sinks fill one scratch element, which finishElement then appends to the
 * last batch or drops. continueAt follows each record and decides whether the walk goes on. The
 * material table is written last, from the words the decoder has mapped by then.
 */
#include "Parametrics/LeafFile.h"

#include "Foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace Parametrics {

namespace {

constexpr uint64_t kRecordSize = 20;
constexpr size_t kHeaderSize = 8;

// Little-endian, built byte by byte, so records need no alignment. The casts come before the
// shifts because a byte above 127 shifted by 24 would overflow int.
uint32_t wordAt(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t longAt(const uint8_t* bytes)
{
    return static_cast<uint64_t>(wordAt(bytes)) | static_cast<uint64_t>(wordAt(bytes + 4)) << 32;
}

// Maps -1 to 1, 0 to 128 and 1 to 255. The result is never 0, which lets a packed normal of 0 mean
// that the vertex has none.
uint8_t normalByte(double component)
{
    // Must come before the clamp, which would turn a NaN into -1 instead of 0.
    if (std::isnan(component))
        component = 0.0;
    component = std::min(1.0, std::max(-1.0, component));
    return static_cast<uint8_t>(static_cast<int>(component * 127.0 + 128.0));
}

// The unnormalised normal of the triangle; its length is twice the area. The corners (0,0,0),
// (1,0,0), (0,1,0) give (0,0,1) and so an area of 0.5. Differences are taken in double to keep
// precision.
void cross(const ParametricVertex& p0, const ParametricVertex& p1, const ParametricVertex& p2, double out[3])
{
    const double a[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const double b[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The six rows of one per-leaf material: its colour, then the fixed lighting values.
void writeMaterial(LeafMaterialTable& table, int column, uint32_t word)
{
    const uint8_t colour[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    // The fourth colour byte appears twice, in row 0 and at the start of row 5. The word
    // 0x80FF0000 gives row 0 as 0, 0, 255, 128 and row 5 as 128, 32, 32, 0.
    const uint8_t rows[6][4] = {
        {colour[0], colour[1], colour[2], colour[3]},
        {255, 255, 255, 255},
        {128, 128, 128, 255},
        {32, 32, 32, 255},
        {32, 32, 32, 255},
        {colour[3], 32, 32, 0},
    };
    // Slot 3 in row 2 starts at byte (2 x 256 + 3) x 4 = 2060. The column must be below 256, or
    // the texel would land in the next row.
    for (int row = 0; row < 6; ++row)
        std::copy(rows[row], rows[row] + 4,
                  table.texels.begin() + (static_cast<size_t>(row) * LeafMaterialTable::kSide + column) * 4);
}

bool rejectLeaf(uint64_t position)
{
    Foundation::logWarning("Parametric leaf rejected: the record at %llu leads outside the data.",
                           static_cast<unsigned long long>(position));
    return false;
}

} // namespace

uint32_t packNormal(double nx, double ny, double nz)
{
    return static_cast<uint32_t>(normalByte(nx)) | static_cast<uint32_t>(normalByte(ny)) << 8 |
           static_cast<uint32_t>(normalByte(nz)) << 16;
}

// Guarantees at least one batch, because the other methods call batches.back() without a test.
LeafBuilder::LeafBuilder(const LeafSettings& settings, LeafContent& content) : m_settings(settings), m_content(content)
{
    if (m_content.batches.empty())
        m_content.batches.emplace_back();
}

void LeafBuilder::vertexSink(void* context, float x, float y, float z, const uint32_t* materialWord)
{
    ElementBuilder& builder = static_cast<LeafBuilder*>(context)->m_builder;
    builder.vertices.push_back(ParametricVertex{*materialWord, 0, x, y, z});
    // ids grows together with vertices, so both can be appended to a batch side by side.
    builder.ids.push_back(builder.pickId);
}

void LeafBuilder::triangleSink(void* context, int32_t i0, int32_t i1, int32_t i2)
{
    ElementBuilder& builder = static_cast<LeafBuilder*>(context)->m_builder;
    // Capped so that the comparison with the signed indices cannot wrap.
    const int32_t count = static_cast<int32_t>(std::min<size_t>(builder.vertices.size(), INT32_MAX));
    // A triangle naming a vertex the element does not have cannot be drawn or measured.
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= count || i1 >= count || i2 >= count)
        return;
    builder.indices.insert(builder.indices.end(), {i0, i1, i2});
    double normal[3];
    cross(builder.vertices[static_cast<size_t>(i0)], builder.vertices[static_cast<size_t>(i1)],
          builder.vertices[static_cast<size_t>(i2)], normal);
    builder.area += static_cast<float>(0.5 * std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]));
}

// The normal belongs to the vertex added last, so it has to arrive after that vertex and before
// the next one.
void LeafBuilder::normalSink(void* context, float nx, float ny, float nz)
{
    ElementBuilder& builder = static_cast<LeafBuilder*>(context)->m_builder;
    if (!builder.vertices.empty())
        builder.vertices.back().normal = packNormal(nx, ny, nz);
}

void LeafBuilder::startObject(int32_t objectId, uint64_t endPosition)
{
    const ElementBatch& last = m_content.batches.back();
    const uint32_t count = static_cast<uint32_t>(last.indices.size());
    // The range starts out empty at the end of the last batch; finishElement and splitBatch move
    // its end forward. Each push to objects is paired with one to objectBoxes to keep the two
    // lists parallel.
    m_content.objects.push_back(
        ObjectRange{objectId, static_cast<int32_t>(m_content.batches.size() - 1), count, count});
    m_content.objectBoxes.emplace_back();
    m_currentObject = objectId;
    m_objectEnd = endPosition;
}

void LeafBuilder::beginElement()
{
    // Outside an object the current id is -1, whose bits are all ones, so the pick id is
    // 0xFFFFFFFF whatever the owner.
    m_builder.pickId = static_cast<uint32_t>(m_currentObject) | static_cast<uint32_t>(m_settings.ownerId) << 24;
    m_areaBefore = m_builder.area;
}

// Fills in normals the tessellator did not supply and grows the leaf box. Each triangle adds its
// unnormalised cross product to its three corners, so larger triangles weigh more. Corner indices
// need no check here because triangleSink has already refused those out of range.
void LeafBuilder::smoothNormals()
{
    std::vector<double> sums(m_builder.vertices.size() * 3, 0.0);
    double* box = m_content.leafBox;
    for (size_t t = 0; t + 2 < m_builder.indices.size(); t += 3) {
        const size_t corners[3] = {static_cast<size_t>(m_builder.indices[t]), static_cast<size_t>(m_builder.indices[t + 1]),
                                   static_cast<size_t>(m_builder.indices[t + 2])};
        double normal[3];
        cross(m_builder.vertices[corners[0]], m_builder.vertices[corners[1]], m_builder.vertices[corners[2]], normal);
        for (size_t corner : corners) {
            const ParametricVertex& vertex = m_builder.vertices[corner];
            const double position[3] = {vertex.x, vertex.y, vertex.z};
            for (int axis = 0; axis < 3; ++axis) {
                sums[corner * 3 + axis] += normal[axis];
                box[axis] = std::min(box[axis], position[axis]);
                box[axis + 3] = std::max(box[axis + 3], position[axis]);
            }
        }
    }
    for (size_t i = 0; i < m_builder.vertices.size(); ++i) {
        ParametricVertex& vertex = m_builder.vertices[i];
        if (vertex.normal != 0)
            continue;
        const double* sum = &sums[i * 3];
        const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        // A vertex in no triangle, or whose sum cancels out, gets the packed zero vector, which is
        // still not 0.
        vertex.normal = length > 0.0 ? packNormal(sum[0] / length, sum[1] / length, sum[2] / length) : packNormal(0, 0, 0);
    }
}

// An object that runs over into a new batch gets a second entry with the same id. The old entry is
// closed at the old batch's end before the new batch is added, since batches.back() changes with
// it.
void LeafBuilder::splitBatch()
{
    if (!m_content.objects.empty())
        m_content.objects.back().endIndex = static_cast<uint32_t>(m_content.batches.back().indices.size());
    m_content.batches.emplace_back();
    m_content.objects.push_back(ObjectRange{m_currentObject, static_cast<int32_t>(m_content.batches.size() - 1), 0, 0});
    m_content.objectBoxes.emplace_back();
}

void LeafBuilder::finishElement()
{
    ElementBuilder& builder = m_builder;
    if (builder.vertices.size() > ElementBatch::kMaxVertices) {
        Foundation::logWarning("Parametric element of %zu vertices dropped: more than 16-bit indices reach.",
                               builder.vertices.size());
        // Takes back what triangleSink added for this element, so its area does not help a later
        // one pass the area test.
        builder.area = m_areaBefore;
    } else {
        smoothNormals();
        // A batch of 65000 vertices and an element of 600 make 65600, above 65535, so the element
        // goes to a new batch.
        if (builder.vertices.size() + m_content.batches.back().vertices.size() > ElementBatch::kMaxVertices)
            splitBatch();
        // With a minimum of 2.0, three elements of 0.8 each reach 0.8, 1.6 and 2.4: the first two
        // are dropped and the third is kept. The negated comparison also keeps an element whose
        // area is NaN.
        if (!builder.indices.empty() && !(m_settings.minArea > builder.area)) {
            ElementBatch& batch = m_content.batches.back();
            const int32_t base = static_cast<int32_t>(batch.vertices.size());
            batch.vertices.insert(batch.vertices.end(), builder.vertices.begin(), builder.vertices.end());
            batch.ids.insert(batch.ids.end(), builder.ids.begin(), builder.ids.end());
            // The size test above keeps index + base within 16 bits; with a base of 60000, index
            // 12 becomes 60012.
            for (int32_t index : builder.indices)
                batch.indices.push_back(static_cast<uint16_t>(index + base));
            if (m_currentObject != -1 && !m_content.objects.empty())
                m_content.objects.back().endIndex = static_cast<uint32_t>(batch.indices.size());
            m_objectArea += builder.area;
            builder.area = 0.0f;
        }
    }
    builder.vertices.clear();
    builder.indices.clear();
    builder.ids.clear();
}

bool LeafBuilder::continueAt(uint64_t nextPosition)
{
    if (nextPosition != m_objectEnd)
        return true;
    // An object whose kept elements stay below the minimum ends the whole walk, not just itself.
    // decodeLeaf still succeeds with what it has gathered.
    if (m_objectArea < m_settings.minArea)
        return false;
    m_currentObject = -1;
    m_objectArea = 0.0f;
    return true;
}

bool decodeLeaf(const uint8_t* bytes, size_t size, const LeafSettings& settings, LeafContent& content,
                ElementTessellator tessellate)
{
    if (!checkFileVersion(bytes, size)) {
        Foundation::logWarning("Wrong version!\n");
        return false;
    }
    // Reset before the walker is made, as its constructor adds the first batch. After a wrong
    // version the caller's content is left untouched.
    content = LeafContent();
    LeafBuilder walker(settings, content);
    ElementDecoder decoder(bytes + kHeaderSize, bytes, size);
    decoder.setVertexSink(&LeafBuilder::vertexSink, &walker);
    decoder.setTriangleSink(&LeafBuilder::triangleSink, &walker);
    decoder.setNormalSink(&LeafBuilder::normalSink, &walker);
    decoder.setSubdivisions(settings.subdivisions);
    decoder.setTreeMaterials(settings.treeMaterials);

    // Positions count from the record area; each next one must lie further on and inside it,
    // so the walk ends within size / 20 records. The data ending where a record would start
    // ends the records as a zero word does.
    const uint64_t area = size - kHeaderSize;
    uint64_t position = 0;
    while (position != area) {
        if (area - position < 4)
            return rejectLeaf(position);
        const uint8_t* record = bytes + kHeaderSize + position;
        const uint32_t first = wordAt(record);
        if (first == 0)
            break;
        if (area - position < kRecordSize)
            return rejectLeaf(position);
        // Rounded down to a record start, so 47 becomes 40. Positions therefore stay multiples of
        // 20 and can be compared for equality with an object's end.
        const uint64_t target = longAt(record + 4) / kRecordSize * kRecordSize;
        uint64_t next = position + kRecordSize;
        if (record[0] == 1) {
            // The low byte is the record kind and the upper 24 bits the object id: 0x00012C01
            // starts object 300. The end is not checked; one that no position meets just leaves
            // the object open.
            walker.startObject(static_cast<int32_t>(first >> 8), target);
        } else {
            const uint32_t payload = wordAt(record + 12);
            // The payload offset is checked against the whole file, while the target counts from
            // the record area. Testing payload > size first keeps the subtraction from wrapping.
            if (target <= position || target > area || payload > size || size - payload < 4)
                return rejectLeaf(position);
            walker.beginElement();
            if (tessellate)
                tessellate(decoder, ElementRecord{record[0], payload});
            walker.finishElement();
            decoder.resetCounters();
            next = target;
        }
        if (!walker.continueAt(next))
            break;
        position = next;
    }

    if (!settings.treeMaterials) {
        content.materialTable.texels.assign(LeafMaterialTable::kBytes, 0);
        int written = 0;
        for (const auto& entry : decoder.materialMap()) {
            if (written++ == LeafMaterialTable::kSide)
                break;
            // Slots past the table's columns (more than 256 words in one leaf) are not shown.
            if (entry.second < LeafMaterialTable::kSide)
                writeMaterial(content.materialTable, entry.second, static_cast<uint32_t>(entry.first));
        }
    }
    return true;
}

} // namespace Parametrics
