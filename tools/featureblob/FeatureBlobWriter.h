// Writes feature tile blobs ("orvxblob", versions 2 and 3) from plain records: the feature
// blob tool, the tests and the fuzz seeds share it. It depends on nothing of the engine, so
// what it writes checks the engine's reader from outside.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FeatureBlob {

// Little-endian field writer, also used on its own to build broken blobs.
class ByteWriter {
public:
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f64(double v);
    void bytes(const void* data, size_t n);
    void text(const std::string& s) { bytes(s.data(), s.size()); }
    // Overwrites four bytes at `offset` (a size written before its body was known).
    void patchU32(size_t offset, uint32_t v);
    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& data() const { return m_bytes; }
    std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

struct Record {
    uint32_t type = 0;
    uint8_t flags = 0x01;
    uint32_t index = 0;
    // Position in the blob's layer names; 255 for none.
    uint32_t layer = 255;
    std::vector<std::array<double, 3>> points;
    // One per point; empty writes zeros.
    std::vector<uint8_t> nodeFlags;
    uint8_t alignment = 0;
    std::string text;
    double rotation = 0.0;
    // Written in version 3 only.
    std::array<double, 3> anchor{{0.0, 0.0, 0.0}};
    std::vector<uint32_t> children;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::string id;
};

struct Blob {
    uint32_t version = 3;
    std::vector<std::string> layerNames;
    std::vector<Record> records;
};

// The header alone: magic, version, a zero word.
void writeHeader(ByteWriter& out, uint32_t version);
// One feature record, its metadata texts given as offsets into the blob's string block.
void writeRecord(ByteWriter& out, uint32_t version, const Record& record,
                 const std::vector<std::pair<uint32_t, uint32_t>>& metadataOffsets);
// The whole blob: header, string block (layer names and metadata texts, each stored once),
// names table and features chunk. Empty when a count does not fit its field.
std::vector<uint8_t> write(const Blob& blob);

} // namespace FeatureBlob
