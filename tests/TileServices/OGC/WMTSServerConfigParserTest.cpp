// The WMTS capabilities reader: the GetTile operation and its encodings, tile matrix sets with
// CRS, axis order, units and ladders, layers with their order, formats, styles, links and
// limits, the failure texts, and documents it must refuse.
#include "Convertion/Projection.h"
#include "Map2D/TileServiceFixture.h"
#include "OGC/WMTSServerConfigParser.h"
#include "OGC/WmtsDocuments.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using OGC::WMTSServerConfigParser;
using namespace ogctest;

namespace {

// Holds the parser under test and replaces it on each call of `read`, so a test can go through
// many documents without results of one showing up in the next.
class WmtsReader : public ::testing::Test {
protected:
    // The projections must be registered before a read, because the sets that layers select get
    // theirs from the registry while the document is loaded.
    void SetUp() override { testsupport::ensureProjections(); }

    // The old parser is released here, so references into its sets or layers must not be used
    // after the next call. The state is returned unchecked, for refused and accepted documents
    // alike.
    Resource::LoadState read(const std::string& document)
    {
        parser.reset(new WMTSServerConfigParser());
        return parser->read(document.data(), document.size());
    }

    Foundation::SharedPtr<WMTSServerConfigParser> parser;
};

} // namespace

TEST_F(WmtsReader, GetTileEncodings)
{
    // The encodings are bits: 1 for KVP and 2 for REST, so both together give 3. "REST", "RESTful"
    // and "RESTfull" all set the same bit, while "RES" sets none. A null pointer stands for an
    // operation without a constraint, an empty string for a constraint that has no values; they
    // must give 1 and 0.
    const struct {
        const char* values;
        uint32_t encodings;
    } cases[] = {
        {"<ows:Value>KVP</ows:Value><ows:Value>RESTful</ows:Value>", 3u},
        {"<ows:Value>REST</ows:Value>", 2u},
        {"<ows:Value>RESTfull</ows:Value>", 2u},
        {nullptr, 1u},       // no constraint keeps KVP
        {"", 0u},            // a constraint without values allows nothing
        {"<ows:Value>RES</ows:Value><ows:Value></ows:Value>", 0u}, // words are compared whole
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Resource::LoadStateLoaded,
                  read(wmtsCapabilities(mercatorSet() + wmtsLayer("a"), getTileOperation("http://t/wmts?", c.values))));
        EXPECT_EQ(c.encodings, parser->getTile.encodings) << (c.values ? c.values : "(none)");
        // The address is kept as the document writes it; unlike the WMS reader, this one adds no
        // service parameter.
        EXPECT_EQ("http://t/wmts?", parser->getTile.address);
    }

    // An operation without a name is neither GetTile nor GetFeatureInfo.
    const std::string unnamed = "<ows:OperationsMetadata><ows:Operation name=\"\"><ows:DCP><ows:HTTP><ows:Get "
                                "xlink:href=\"http://x/\"/></ows:HTTP></ows:DCP></ows:Operation>"
                                "<ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"http://t/\"/>"
                                "</ows:HTTP></ows:DCP></ows:Operation></ows:OperationsMetadata>";
    ASSERT_EQ(Resource::LoadStateLoaded, read(wmtsCapabilities(mercatorSet() + wmtsLayer("a"), unnamed)));
    EXPECT_EQ("", parser->getFeatureInfo.address);
    EXPECT_EQ("http://t/", parser->getTile.address);
}

TEST_F(WmtsReader, TileMatrixSets)
{
    // The set writes its corners latitude first, "90 -180", and lists the fine matrix before the
    // coarse one. The coarse one gets a width without a height.
    const std::string geographic = tileMatrixSet(
        "geo", "urn:ogc:def:crs:EPSG:6.3:4326",
        tileMatrix("fine", "1000", "90 -180") + tileMatrix("coarse", "4000", "90 -180", "<MatrixWidth>4</MatrixWidth>"),
        "<ows:BoundingBox><ows:LowerCorner>-90 -180</ows:LowerCorner><ows:UpperCorner>90 180</ows:UpperCorner>"
        "</ows:BoundingBox>");
    const std::string crs84 = tileMatrixSet("crs84", "urn:ogc:def:crs:OGC:1.3:CRS84", tileMatrix("0", "1000", "-180 90"));
    // One layer links to the set "geo". The other two sets are read without being selected by a
    // layer, which matters for their projections below.
    ASSERT_EQ(Resource::LoadStateLoaded,
              read(wmtsCapabilities(geographic + crs84 + mercatorSet() + wmtsLayer("a", "geo"))));
    ASSERT_EQ(3u, parser->tileMatrixSets.size());

    const WMTSServerConfigParser::TileMatrixSet& geo = parser->tileMatrixSets["geo"];
    // The URN is shortened to authority and code, and its version part 6.3 is dropped.
    EXPECT_EQ("EPSG:4326", geo.crs);
    EXPECT_TRUE(geo.axisSwap);
    EXPECT_EQ(111319.49079327358, geo.metresPerUnit);
    // The document's corners are "-90 -180" and "90 180". The axis swap turns them into longitude
    // first, and the matrix corner "90 -180" becomes -180, 90 in the same way.
    EXPECT_EQ((std::vector<double>{-180, -90, 180, 90}), std::vector<double>(geo.bbox, geo.bbox + 4));
    // The matrices keep the document's order, fine at 0 and coarse at 1, while the ladder is
    // sorted by itself. An index into one must not be used for the other. Its first entry is 4000
    // * 0.00028 / 111319.49, about 1.006e-5 degrees per pixel, and its second is a quarter of
    // that.
    ASSERT_EQ(2u, geo.matrices.size());
    EXPECT_EQ(-180.0, geo.matrices[0].topLeftCorner[0]);
    EXPECT_EQ(90.0, geo.matrices[0].topLeftCorner[1]);
    // Finest first in the document, coarsest first in the ladder.
    EXPECT_EQ((std::vector<double>{4000 * 0.00028 / 111319.49079327358, 1000 * 0.00028 / 111319.49079327358}),
              geo.ladder);
    // The two flag values differ in the bit 0x20, which is set for the first matrix and missing
    // for the one that has a width but no height.
    EXPECT_EQ(0x3Cu, geo.matrices[0].flags);
    // Only one of the matrix size numbers: no size.
    EXPECT_EQ(0x1Cu, geo.matrices[1].flags);
    // The projection is there because the layer "a" selected this set.
    ASSERT_TRUE(geo.projection);
    EXPECT_TRUE(geo.projection->geographic);

    const WMTSServerConfigParser::TileMatrixSet& other = parser->tileMatrixSets["crs84"];
    // CRS84 has longitude first, so its corner "-180 90" is taken as written, although the unit is
    // the degree as for the set above.
    EXPECT_FALSE(other.axisSwap);
    EXPECT_EQ(111319.49079327358, other.metresPerUnit);
    EXPECT_EQ(-180.0, other.matrices[0].topLeftCorner[0]);
    EXPECT_FALSE(other.projection); // no layer selected it

    const WMTSServerConfigParser::TileMatrixSet& merc = parser->tileMatrixSets["merc"];
    EXPECT_EQ("EPSG:3857", merc.crs);
    // The value for this CRS is slightly more than 1 and is compared exactly, so it must not be
    // rounded to 1.
    EXPECT_EQ(1.00000254000508, merc.metresPerUnit);
    EXPECT_FALSE(merc.axisSwap);
    // Without a box, a corner left out starts at the box's start value.
    ASSERT_EQ(Resource::LoadStateLoaded,
              read(wmtsCapabilities(tileMatrixSet("s", "EPSG:3857", "<TileMatrix><ows:Identifier>0</ows:Identifier>"
                                                                    "<ScaleDenominator>5</ScaleDenominator>"
                                                                    "<TopLeftCorner>1</TopLeftCorner></TileMatrix>") +
                                    wmtsLayer("a", "s"))));
    // The corner has one number where two are needed. That lone 1 is not taken over as half a
    // corner: the start value stays in place.
    EXPECT_EQ(-DBL_MAX, parser->tileMatrixSets["s"].matrices[0].topLeftCorner[0]);
    // A matrix is kept even when none of its flags is set, so code that uses its fields must look
    // at the flags first.
    EXPECT_EQ(0u, parser->tileMatrixSets["s"].matrices[0].flags);
}

TEST_F(WmtsReader, Layers)
{
    // The layer mixes good and unusable parts. Of four styles one has no identifier, and of three
    // matrix set links one names an unknown set and one is empty. The unusable parts must drop out
    // with a warning at most, without costing the layer.
    const std::string b = "<Layer><ows:Identifier>B</ows:Identifier>"
                          "<ows:WGS84BoundingBox><ows:LowerCorner>-10 50</ows:LowerCorner>"
                          "<ows:UpperCorner>20 60</ows:UpperCorner></ows:WGS84BoundingBox>"
                          "<Style isDefault=\"true\"><ows:Title>Night</ows:Title><ows:Identifier>night</ows:Identifier>"
                          "<LegendURL xlink:href=\"http://legend/n.png\"/></Style>"
                          "<Style isDefault=\"\"><ows:Identifier>plain</ows:Identifier></Style>"
                          "<Style isDefault=\"tr\"><ows:Identifier>dusk</ows:Identifier></Style>"
                          "<Style><ows:Title>no identifier</ows:Title></Style>"
                          "<Format>image/png</Format><Format>image/jpeg</Format>"
                          "<TileMatrixSetLink><TileMatrixSet>nowhere</TileMatrixSet></TileMatrixSetLink>"
                          "<TileMatrixSetLink><TileMatrixSet></TileMatrixSet></TileMatrixSetLink>"
                          "<TileMatrixSetLink><TileMatrixSet>merc</TileMatrixSet><TileMatrixSetLimits>"
                          "<TileMatrixLimits><TileMatrix>1</TileMatrix><MinTileRow>1</MinTileRow>"
                          "<MaxTileRow>1</MaxTileRow><MinTileCol>0</MinTileCol><MaxTileCol>x</MaxTileCol>"
                          "</TileMatrixLimits></TileMatrixSetLimits></TileMatrixSetLink></Layer>";
    const std::string document =
        wmtsCapabilities(mercatorSet() + wmtsLayer("A") + b + wmtsLayer("C", "merc", ""));
    // The parser is made here and not by `read`, which would replace it and lose the requested
    // layers; these have to be set before the document is read.
    parser.reset(new WMTSServerConfigParser());
    parser->requestedLayers = {"B", "C"};
    testsupport::StdoutCapture out;
    ASSERT_EQ(Resource::LoadStateLoaded, parser->read(document.data(), document.size()));
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: WMTS definition error: Layer trying to use an unknown MatrixSet."));
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: WMTS definition error: No matrix set defined in TileMatrixSetLink."));

    // The document lists A, B, C and the reader returns them in reverse, so index 0 is the last
    // layer of the document. The requested names decide visibility: C is visible, and A, which was
    // not requested, is not.
    ASSERT_EQ(3u, parser->layers.size());
    EXPECT_EQ("C", parser->layers[0].identifier);
    EXPECT_EQ("B", parser->layers[1].identifier);
    EXPECT_EQ("A", parser->layers[2].identifier);
    EXPECT_TRUE(parser->layers[0].visible);
    EXPECT_FALSE(parser->layers[2].visible);

    // No format: JPEG.
    EXPECT_EQ("image/jpeg", parser->layers[0].selectedFormat);
    EXPECT_EQ("jpg", parser->layers[0].extension);
    EXPECT_EQ("default", parser->layers[0].selectedStyle);

    const WMTSServerConfigParser::Layer& layer = parser->layers[1];
    EXPECT_EQ((std::vector<double>{-10, 50, 20, 60}), std::vector<double>(layer.wgs84BBox, layer.wgs84BBox + 4));
    // "isDefault" is compared whole: an empty or shortened "true" is not the default.
    EXPECT_EQ("night", layer.selectedStyle);
    // Night, plain and dusk remain; the style that has just a title has no key to be stored under.
    ASSERT_EQ(3u, layer.styles.size());
    EXPECT_EQ("http://legend/n.png", layer.styles.at("night").legendUrl);
    EXPECT_EQ("Night", layer.styles.at("night").title);
    EXPECT_EQ("image/png", layer.selectedFormat);
    EXPECT_EQ("png", layer.extension);
    // Only the link to "merc" survives, and it becomes the selected set although it stands last in
    // the layer.
    EXPECT_EQ(1u, layer.links.size());
    EXPECT_EQ("merc", layer.selectedTileMatrixSet);
    // Limits are found in two steps, first by the identifier of the set and then by that of the
    // matrix.
    const WMTSServerConfigParser::TileMatrixLimits& limits = layer.limits.at("merc").at("1");
    EXPECT_EQ(1, limits.minTileRow);
    EXPECT_EQ(1, limits.maxTileRow);
    EXPECT_EQ(0, limits.maxTileCol); // not a number: keeps its start value
}

TEST_F(WmtsReader, FormatSelection)
{
    // With an empty format list there is nothing to check against, so the requested format is
    // taken as it is and its extension is the part after the slash.
    WMTSServerConfigParser::Layer layer;
    WMTSServerConfigParser::selectFormat(layer, "image/tiff");
    EXPECT_EQ("image/tiff", layer.selectedFormat);
    EXPECT_EQ("tiff", layer.extension);
    layer.formats = {"image/png8", "image/jpeg"};
    // GIF is not in the list, so the choice falls back to a listed format: JPEG, although
    // "image/png8" is written first in the assignment above.
    WMTSServerConfigParser::selectFormat(layer, "image/gif");
    EXPECT_EQ("image/jpeg", layer.selectedFormat);
    EXPECT_EQ("jpg", layer.extension);
    // A listed format is taken by its full name, but the extension for "image/png8" is shortened
    // to "png".
    WMTSServerConfigParser::selectFormat(layer, "image/png8");
    EXPECT_EQ("png", layer.extension);
}

TEST_F(WmtsReader, InvalidDescriptions)
{
    const std::string noIdentifier = "<TileMatrixSet><ows:SupportedCRS>EPSG:3857</ows:SupportedCRS>" +
                                     tileMatrix("0", "1", "0 0") + "</TileMatrixSet>";
    // The rows follow the parts a description needs: an operation, the Contents node, an
    // identifier per matrix set, a set with at least one matrix, and a layer. The last row also
    // lacks the operation, yet the XML message is expected, so a parse failure must be reported
    // before the content is judged.
    const struct {
        std::string document;
        const char* warning;
    } cases[] = {
        {wmtsCapabilities(mercatorSet() + wmtsLayer("a"), ""), "Invalid WMTS description, no supported Operation defined."},
        {"<Capabilities>" + getTileOperation() + "</Capabilities>", "Invalid WMTS description, no Contents node defined."},
        {wmtsCapabilities(noIdentifier + wmtsLayer("a")),
         "Invalid WMTS description, no Identifier node defined for TileMatrixSet node."},
        {wmtsCapabilities(tileMatrixSet("s", "EPSG:3857", "") + wmtsLayer("a", "s")),
         "Invalid WMTS description, no valid TileMatrixSet node defined."},
        {wmtsCapabilities(mercatorSet()), "Invalid WMTS description, no valid Layer node defined."},
        {wmtsCapabilities(std::string(100, '<') + "x", ""), "Invalid WMTS description, the XML could not be read"},
    };
    for (const auto& c : cases) {
        testsupport::StdoutCapture out;
        EXPECT_EQ(Resource::LoadStateNextSource, read(c.document)) << c.warning;
        // The text is searched for as a part and not as a whole line, because the XML message may
        // continue after the words given here.
        EXPECT_TRUE(out.contains(std::string("(GridalSDK) Warning: ") + c.warning)) << out.text();
    }
    // Deep nesting, also behind a declaration the parser ends at its first ">".
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Both documents consist of unclosed tags, and the nesting warning is expected for them rather
    // than the XML one. In the second, the "[" must not make the depth scan look for a closing
    // bracket and miss the tags behind it.
    for (const std::string& document : {deep, "<!x[>" + deep}) {
        testsupport::StdoutCapture out;
        EXPECT_EQ(Resource::LoadStateNextSource, read(document));
        EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: Invalid WMTS description, elements are nested deeper than 64 levels."));
    }
    // An empty document and a lone XML declaration both count as loaded, since there is no element
    // that could be refused.
    EXPECT_EQ(Resource::LoadStateLoaded, read(""));
    EXPECT_EQ(Resource::LoadStateLoaded, read("<?xml version=\"1.0\"?>"));
}

TEST_F(WmtsReader, OnlyAuthorityCodesReachTheProjectionRegistry)
{
    // The CRS of this set is a projection definition and not a code. The layer selects the set, so
    // the reader does try to get a projection for it.
    const std::string set = tileMatrixSet("p", "+proj=longlat +datum=WGS84", tileMatrix("0", "1000", "0 0"));
    testsupport::StdoutCapture out;
    // A refused CRS does not refuse the document: the set and its layer are kept, and only the
    // projection stays empty. Code that uses a set must therefore check its projection first.
    ASSERT_EQ(Resource::LoadStateLoaded, read(wmtsCapabilities(set + wmtsLayer("a", "p"))));
    EXPECT_FALSE(parser->tileMatrixSets["p"].projection);
    EXPECT_TRUE(out.contains("is not an authority code; refused."));
    // The definition must not have been registered under its own text on the way to the refusal.
    EXPECT_FALSE(Convertion::Projection::find("+proj=longlat +datum=WGS84", 0));
}
