// The feature blob writer.
#include "FeatureBlobWriter.h"

#include <cstring>
#include <limits>
#include <map>

namespace FeatureBlob {

namespace {

// Lays features out as a binary blob: a header, then a chunk each for the shared texts, the layer
// names and the features. Names and metadata are stored as offsets into the text chunk, which
// comes first in the blob, so write gathers all those texts before it puts out a single byte. Each
// chunk opens with its type and a size that is filled in once its end is known. Integers and
// doubles go out lowest byte first, whatever the machine's own order.
constexpr uint32_t kMetaBlock = 256;
constexpr uint32_t kNamesTable = 257;
constexpr uint32_t kFeatures = 258;

// Collects the NUL-terminated texts of the string block, each stored once.
class StringBlock {
public:
    // Gives the offset at which the text starts. Adding "a", "sea" and "a" again gives 0, 2 and 0,
    // the 2 counting the NUL after the first text.
    uint32_t add(const std::string& s)
    {
        auto found = m_offsets.find(s);
        if (found != m_offsets.end())
            return found->second;
        const uint32_t offset = static_cast<uint32_t>(m_block.size());
        m_block += s;
        m_block.push_back('\0');
        m_offsets.emplace(s, offset);
        return offset;
    }
    const std::string& block() const { return m_block; }

private:
    std::string m_block;
    std::map<std::string, uint32_t> m_offsets;
};

size_t beginChunk(ByteWriter& out, uint32_t type)
{
    out.u32(type);
    const size_t sizeAt = out.size();
    // Holds the place of the size. The caller must hand the returned position to endChunk, or the
    // chunk keeps a size of 0.
    out.u32(0);
    return sizeAt;
}

void endChunk(ByteWriter& out, size_t sizeAt)
{
    // The 4 takes off the size field itself. With the field at 20 and the chunk ending at 34, the
    // contents run from 24 and the size is 10.
    out.patchU32(sizeAt, static_cast<uint32_t>(out.size() - sizeAt - 4));
}

bool fitsInt32(size_t n)
{
    return n <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

} // namespace

void ByteWriter::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::f64(double v)
{
    uint64_t bits = 0;
    // Copies the bit pattern, since a cast to an integer would convert the value and lose the
    // fraction.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        m_bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void ByteWriter::bytes(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void ByteWriter::patchU32(size_t offset, uint32_t v)
{
    // Overwrites in place and never lengthens the buffer, so the four bytes must already have been
    // written.
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void writeHeader(ByteWriter& out, uint32_t version)
{
    out.text("orvxblob");
    out.u32(version);
    out.u32(0);
}

void writeRecord(ByteWriter& out, uint32_t version, const Record& record,
                 const std::vector<std::pair<uint32_t, uint32_t>>& metadataOffsets)
{
    out.u32(record.type);
    out.u8(record.flags);
    out.u32(record.index);
    out.u32(record.layer);
    out.i32(static_cast<int32_t>(record.points.size()));
    for (const auto& p : record.points) {
        out.f64(p[0]);
        out.f64(p[1]);
        out.f64(p[2]);
    }
    // The flags have a count of their own, which is always the number of points; points without a
    // flag get 0.
    out.i32(static_cast<int32_t>(record.points.size()));
    for (size_t i = 0; i < record.points.size(); ++i)
        out.u8(i < record.nodeFlags.size() ? record.nodeFlags[i] : 0);
    out.u8(record.alignment);
    out.i32(static_cast<int32_t>(record.text.size()));
    out.text(record.text);
    out.f64(record.rotation);
    // Version 2 has no room for an anchor, so one given in the input is left out there. The
    // records carry no mark of this, so a reader has to go by the version in the header.
    if (version >= 3) {
        out.f64(record.anchor[0]);
        out.f64(record.anchor[1]);
        out.f64(record.anchor[2]);
    }
    out.u32(static_cast<uint32_t>(record.children.size()));
    for (uint32_t child : record.children)
        out.u32(child);
    out.u32(static_cast<uint32_t>(metadataOffsets.size()));
    for (const auto& entry : metadataOffsets) {
        out.u32(entry.first);
        out.u32(entry.second);
        out.u32(0); // crc: unused by readers
        out.u8(0);  // value type
        out.u8(0);
        out.u8(0);
        out.u8(0);
    }
    out.i32(static_cast<int32_t>(record.id.size()));
    out.text(record.id);
}

std::vector<uint8_t> write(const Blob& blob)
{
    StringBlock strings;
    std::vector<uint32_t> nameOffsets;
    for (const std::string& name : blob.layerNames)
        nameOffsets.push_back(strings.add(name));
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> metadata(blob.records.size());
    for (size_t i = 0; i < blob.records.size(); ++i) {
        const Record& r = blob.records[i];
        // All sizes are checked before any output, so the narrowing casts in writeRecord lose
        // nothing and a refusal leaves no half-made blob. The caller knows it by the empty vector.
        if (!fitsInt32(r.points.size()) || !fitsInt32(r.text.size()) || !fitsInt32(r.id.size()) ||
            r.children.size() > 65535 || r.metadata.size() > 65535)
            return {};
        for (const auto& kv : r.metadata)
            metadata[i].emplace_back(strings.add(kv.first), strings.add(kv.second));
    }

    ByteWriter out;
    writeHeader(out, blob.version);
    size_t at = beginChunk(out, kMetaBlock);
    out.text(strings.block());
    endChunk(out, at);

    at = beginChunk(out, kNamesTable);
    out.u32(static_cast<uint32_t>(nameOffsets.size()));
    for (uint32_t offset : nameOffsets)
        out.u32(offset);
    endChunk(out, at);

    at = beginChunk(out, kFeatures);
    out.u32(static_cast<uint32_t>(blob.records.size()));
    // metadata runs parallel to the records: entry i holds the key and value offsets of record i,
    // and is empty if it has none.
    for (size_t i = 0; i < blob.records.size(); ++i)
        writeRecord(out, blob.version, blob.records[i], metadata[i]);
    endChunk(out, at);
    return out.take();
}

} // namespace FeatureBlob
