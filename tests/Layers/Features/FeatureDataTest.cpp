// Reading feature tile blobs: header checks, the records and their pools, and blobs whose
// counts, offsets or numbers break the format.
#include "Features/FeatureData.h"
#include "FeatureBlobWriter.h"
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Features::FeatureData;
using FeatureBlob::ByteWriter;

const std::string kWarning = "(GridalSDK) Warning: Failed to read in stream, cannot read ";

struct ReadResult {
    bool ok = false;
    std::vector<std::string> lines;
};

ReadResult readBytes(FeatureData& data, const std::vector<uint8_t>& bytes)
{
    Resource::ResourceData stream;
    stream.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    testsupport::StdoutCapture capture;
    ReadResult result;
    result.ok = data.readBlob(stream);
    for (const std::string& line : capture.lines()) {
        if (!line.empty())
            result.lines.push_back(line);
    }
    return result;
}

// Every record names only parts of the pools that exist, also after a failed read.
bool recordsInsidePools(const FeatureData& data)
{
    auto inside = [](int32_t first, size_t count, size_t poolSize) {
        return count == 0 || (first >= 0 && static_cast<size_t>(first) + count <= poolSize);
    };
    for (const Features::Feature& f : data.mFeatures) {
        const size_t points = static_cast<size_t>(std::max(f.pointCount, 0));
        if (!inside(f.firstPoint, points, data.mPoints.size()) || !inside(f.firstPoint, points, data.mNodeFlags.size()) ||
            !inside(f.childlistIndex, f.childCount, data.mChildLists.size()) ||
            !inside(f.firstMetadata, f.metadataCount, data.mMetaKeys.size()) ||
            f.textBufferIndex >= static_cast<int32_t>(data.mTextStr.size()) ||
            f.stringIDBufferIndex >= static_cast<int32_t>(data.mStringIDStr.size()))
            return false;
    }
    return true;
}

std::vector<uint8_t> header(uint32_t version)
{
    ByteWriter out;
    FeatureBlob::writeHeader(out, version);
    return out.take();
}

TEST(FeatureBlobReader, HeaderDecidesWhetherTheBytesAreABlob)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string warning;
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> versionOnly = header(2);
    versionOnly.resize(12);
    const std::vector<Case> cases = {
        {"seven bytes", text("orvxblo"), false, kWarning + "magic."},
        {"xml answer", text("<?xml version=\"1.0\"?><error/>"), false, ""},
        {"other bytes", text("PK\x03\x04 not a blob at all"), false, ""},
        {"version 1", header(1), false, ""},
        {"version 4", header(4), false, ""},
        {"no second word", versionOnly, false, kWarning + "&dummyInt32."},
        {"header alone, version 2", header(2), true, ""},
        {"header alone, version 3", header(3), true, ""},
    };
    for (const Case& c : cases) {
        FeatureData data;
        const ReadResult r = readBytes(data, c.bytes);
        EXPECT_EQ(c.ok, r.ok) << c.name;
        if (c.warning.empty())
            EXPECT_TRUE(r.lines.empty()) << c.name << ": " << (r.lines.empty() ? "" : r.lines[0]);
        else
            EXPECT_EQ(std::vector<std::string>{c.warning}, r.lines) << c.name;
        EXPECT_TRUE(data.mFeatures.empty()) << c.name;
    }
}

FeatureBlob::Blob sampleBlob(uint32_t version)
{
    FeatureBlob::Blob blob;
    blob.version = version;
    blob.layerNames = {"roads", "water"};
    FeatureBlob::Record line;
    line.type = 0x101; // only the low byte is kept
    line.flags = 0x0F;
    line.index = 70;
    line.layer = 1;
    line.points = {{{1.0000000001, 2.0, 3.0}}, {{4.5, -5.5, 0.0}}};
    line.nodeFlags = {0, 1};
    line.alignment = 6;
    line.text = "ab";
    line.rotation = 0.5;
    line.anchor = {{7.0, 8.0, 9.0}};
    line.metadata = {{"kind", "ferry"}, {"depth", "12.5"}};
    line.id = "road-1";
    FeatureBlob::Record collection;
    collection.type = 5;
    collection.index = 71;
    collection.layer = 0x1FF; // low byte 255: no layer
    collection.children = {0, 2};
    FeatureBlob::Record label;
    label.type = 3;
    label.index = 72;
    label.layer = 7; // beyond the names table: no layer either
    label.text = "c";
    label.points = {{{10.0, 11.0, 0.0}}, {{0.0, 0.0, 0.0}}};
    blob.records = {line, collection, label};
    return blob;
}

TEST(FeatureBlobReader, RecordsAndPoolsOfBothVersions)
{
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        FeatureData data;
        const ReadResult r = readBytes(data, FeatureBlob::write(sampleBlob(version)));
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.lines.empty());
        ASSERT_EQ(3u, data.mFeatures.size());

        const Features::Feature& line = data.mFeatures[0];
        EXPECT_EQ(1, line.type);
        EXPECT_EQ(version == 2 ? 0x23 : 0x2F, line.flags) << "version 2 keeps the drawn and line bits only";
        EXPECT_EQ(70u, line.index);
        EXPECT_EQ("water", data.layerName(line));
        EXPECT_EQ(2, line.pointCount);
        EXPECT_EQ(0, line.firstPoint);
        EXPECT_EQ(1.0, data.mPoints[0].x) << "coordinates are kept in single precision";
        EXPECT_EQ(-5.5, data.mPoints[1].y);
        EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 0}), data.mNodeFlags);
        EXPECT_EQ(6, line.alignment);
        EXPECT_EQ(0.5f, line.rotation);
        EXPECT_EQ(version == 3 ? 8.0f : 0.0f, line.anchor[1]);
        EXPECT_EQ(2, line.metadataCount);
        EXPECT_EQ("kind", data.metaString(data.mMetaKeys[static_cast<size_t>(line.firstMetadata)]));
        EXPECT_EQ("12.5", data.metaString(data.mMetaValues[static_cast<size_t>(line.firstMetadata) + 1]));
        EXPECT_EQ("road-1", data.stringId(line));
        EXPECT_EQ(-1, line.styleId);

        const Features::Feature& collection = data.mFeatures[1];
        EXPECT_EQ("", data.layerName(collection));
        EXPECT_EQ(255, collection.layer);
        EXPECT_EQ(2, collection.childCount);
        EXPECT_EQ(0, collection.childlistIndex);
        EXPECT_EQ((std::vector<int32_t>{0, 2}), data.mChildLists);
        EXPECT_EQ(-1, collection.firstPoint);
        EXPECT_EQ(-1, collection.textBufferIndex) << "no text: no place in the text pool";
        EXPECT_EQ(-1, collection.stringIDBufferIndex);

        const Features::Feature& label = data.mFeatures[2];
        EXPECT_EQ("", data.layerName(label));
        EXPECT_EQ(2, label.firstPoint);
        EXPECT_EQ(std::string("ab\0c", 4), data.mTextStr);
        EXPECT_EQ(0, line.textBufferIndex);
        EXPECT_EQ(3, label.textBufferIndex);
        EXPECT_EQ("c", data.text(label));
        EXPECT_EQ(std::string(FeatureData::kDeletedFeatureId) + '\0' + "road-1" + '\0', data.mStringIDStr)
            << "records without an id add nothing to the id pool";
    }
}

TEST(FeatureBlobReader, UnknownChunksAreSkippedInBothPasses)
{
    FeatureBlob::Blob blob = sampleBlob(3);
    std::vector<uint8_t> bytes = FeatureBlob::write(blob);
    ByteWriter reserved;
    reserved.u32(300);
    reserved.u32(12);
    reserved.text("twelve bytes");
    bytes.insert(bytes.begin() + 16, reserved.data().begin(), reserved.data().end());
    FeatureData data;
    const ReadResult r = readBytes(data, bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(3u, data.mFeatures.size());
    EXPECT_EQ("road-1", data.stringId(data.mFeatures[0]));
}

TEST(FeatureBlobReader, ARecordCutShortFailsBeforeAnythingIsDecoded)
{
    const std::vector<uint8_t> whole = FeatureBlob::write(sampleBlob(3));
    struct Case {
        size_t keep;
        const char* field;
    };
    // Header, string block of 34 bytes, names table of two, features chunk header and count.
    const size_t firstRecord = 16 + 8 + 34 + 8 + 12 + 8 + 4;
    // The first record takes 160 bytes, the second's child count starts 58 bytes into it; the
    // last record ends with nMetadata (4 bytes) and idSize (4 bytes).
    for (const Case& c : {Case{whole.size() - 2, "&idSize."}, Case{whole.size() - 6, "&nMetadata."},
                          Case{firstRecord + 220, "&nChildren."}}) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        FeatureData data;
        const ReadResult r = readBytes(data, bytes);
        EXPECT_FALSE(r.ok) << c.field;
        EXPECT_EQ(std::vector<std::string>{kWarning + c.field}, r.lines);
        EXPECT_TRUE(data.mFeatures.empty()) << "the sizing pass fails before any record is read";
        EXPECT_TRUE(data.mPoints.empty());
    }
}

// A record written field by field with whatever counts the test declares.
struct Raw {
    uint32_t type = 1;
    int32_t nPoints = 0;
    std::vector<double> coordinates;
    int32_t numberOfNodeFlags = 0;
    int32_t textSize = 0;
    std::string text;
    double rad = 0.0;
    double anchor[3] = {0.0, 0.0, 0.0};
    uint32_t nChildren = 0;
    std::vector<uint32_t> children;
    uint32_t nMetadata = 0;
    std::vector<uint32_t> keyValues;
    int32_t idSize = 0;
};

void writeRaw(ByteWriter& out, const Raw& r)
{
    out.u32(r.type);
    out.u8(1);
    out.u32(0);
    out.u32(255);
    out.i32(r.nPoints);
    for (double c : r.coordinates)
        out.f64(c);
    out.i32(r.numberOfNodeFlags);
    for (size_t i = 0; i < r.coordinates.size() / 3; ++i)
        out.u8(0);
    out.u8(0);
    out.i32(r.textSize);
    out.text(r.text);
    out.f64(r.rad);
    for (double c : r.anchor)
        out.f64(c);
    out.u32(r.nChildren);
    for (uint32_t c : r.children)
        out.u32(c);
    out.u32(r.nMetadata);
    for (size_t i = 0; i + 1 < r.keyValues.size(); i += 2) {
        out.u32(r.keyValues[i]);
        out.u32(r.keyValues[i + 1]);
        out.u32(0);
        out.u32(0);
    }
    out.i32(r.idSize);
}

// Version 3: the string block "k\0v\0x" (the last text has no end), a names table naming
// offset `nameIndex`, and the records.
std::vector<uint8_t> rawBlob(const std::vector<Raw>& records, uint32_t nameIndex = 0)
{
    ByteWriter out;
    FeatureBlob::writeHeader(out, 3);
    out.u32(256);
    out.u32(5);
    out.bytes("k\0v\0x", 5);
    out.u32(257);
    out.u32(8);
    out.u32(1);
    out.u32(nameIndex);
    out.u32(258);
    out.u32(0);
    out.u32(static_cast<uint32_t>(records.size()));
    for (const Raw& r : records)
        writeRaw(out, r);
    return out.take();
}

TEST(FeatureBlobReader, CountsAndOffsetsThatBreakTheFormatFailTheBlob)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string field;
    };
    auto one = [](Raw r) { return rawBlob({r}); };
    Raw r;
    std::vector<Case> cases;
    r = Raw(); r.nPoints = -1;
    cases.push_back({"negative point count", one(r), "&nfeaturepoints."});
    r = Raw(); r.nPoints = 0x7FFFFFFF;
    cases.push_back({"point count beyond the bytes", one(r), "&nfeaturepoints."});
    r = Raw(); r.nPoints = 1; r.coordinates = {1, 2, 3}; r.numberOfNodeFlags = 0;
    cases.push_back({"node flags fewer than points", one(r), "&numberOfNodeFlags."});
    r = Raw(); r.textSize = -2;
    cases.push_back({"negative text size", one(r), "&textSize."});
    r = Raw(); r.textSize = 0x7FFFFFFF;
    cases.push_back({"text size beyond the bytes", one(r), "&textSize."});
    r = Raw(); r.idSize = -1;
    cases.push_back({"negative id size", one(r), "&idSize."});
    r = Raw(); r.nChildren = 65536;
    cases.push_back({"too many children", one(r), "&nChildren."});
    r = Raw(); r.nMetadata = 65536;
    cases.push_back({"too much metadata", one(r), "&nMetadata."});
    r = Raw(); r.type = 5; r.nChildren = 1; r.children = {1};
    cases.push_back({"child beyond the records", one(r), "&mChildLists[feature.childlistIndex]."});
    r = Raw(); r.nMetadata = 1; r.keyValues = {5, 2};
    cases.push_back({"key outside the string block", one(r), "&key."});
    r = Raw(); r.nMetadata = 1; r.keyValues = {0, 4};
    cases.push_back({"value without its end", one(r), "&val."});
    r = Raw(); r.nPoints = 1; r.coordinates = {nan, 0, 0}; r.numberOfNodeFlags = 1;
    cases.push_back({"NaN coordinate", one(r), "&x."});
    r = Raw(); r.nPoints = 1; r.coordinates = {0, 0, 1e300}; r.numberOfNodeFlags = 1;
    cases.push_back({"coordinate beyond single precision", one(r), "&z."});
    r = Raw(); r.rad = std::numeric_limits<double>::infinity();
    cases.push_back({"infinite rotation", one(r), "&rad."});
    r = Raw(); r.anchor[1] = nan;
    cases.push_back({"NaN anchor", one(r), "&y."});
    cases.push_back({"name outside the string block", rawBlob({Raw()}, 9), "&nameIndex."});
    cases.push_back({"name without its end", rawBlob({Raw()}, 4), "&nameIndex."});
    {
        ByteWriter out;
        FeatureBlob::writeHeader(out, 2);
        out.u32(258);
        out.u32(0);
        out.u32(0xFFFFFFFFu);
        out.u8(0);
        out.u8(0);
        cases.push_back({"four billion records in a 30-byte blob", out.take(), "&featureCount."});
    }
    {
        ByteWriter out;
        FeatureBlob::writeHeader(out, 2);
        out.u32(256);
        out.u32(0xFFFFFFF0u);
        out.text("abc");
        cases.push_back({"string block beyond the bytes", out.take(), "&(mMetaStr[0])."});
    }
    {
        ByteWriter out;
        FeatureBlob::writeHeader(out, 2);
        out.u32(257);
        out.u32(0);
        out.u32(0xFFFFFFF0u);
        cases.push_back({"names count beyond the bytes", out.take(), "&nameIndex."});
    }
    for (const Case& c : cases) {
        FeatureData data;
        const ReadResult result = readBytes(data, c.bytes);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(std::vector<std::string>{kWarning + c.field}, result.lines) << c.name;
        EXPECT_TRUE(recordsInsidePools(data)) << c.name << ": a record points past its pools";
    }
}

} // namespace
