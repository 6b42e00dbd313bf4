// The WMS capabilities reader: versions and axis order, the GetMap operation and its formats,
// the layer tree with CRS records, inheritance, styles and preselection, the failure texts, and
// hostile documents (truncated, deeply nested, entity tricks, multiplying CRS lists) that must
// end in a clean refusal.
#include "Convertion/Projection.h"
#include "Map2D/TileServiceFixture.h"
#include "OGC/WMSServerConfigParser.h"
#include "OGC/WmsDocuments.h"
#include "Resource/XmlText.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using OGC::WMSServerConfigParser;
using ogctest::capabilities;
using ogctest::getMapRequest;

namespace {

using Parser = Foundation::SharedPtr<WMSServerConfigParser>;

// Registers the projections first, because choosing a CRS during the read looks its name up in the
// registry. The version is set before any document is read: an empty one lets the document's own
// version count, a set one takes precedence over it.
Parser reader(const std::string& version = "")
{
    testsupport::ensureProjections();
    Parser parser(new WMSServerConfigParser());
    parser->wmsVersion = version;
    return parser;
}

// Passes the bytes with their length and returns the state unchecked, so that tests of refused
// documents can use it as well as tests of good ones.
Resource::LoadState load(const Parser& parser, const std::string& text)
{
    return parser->read(text.data(), text.size());
}

// A parser that has read the document, which must load.
Parser loaded(const std::string& text)
{
    // The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
    // function that returns the parser. A failed load therefore marks the test as failed, but the
    // caller still goes on with this parser.
    Parser parser = reader();
    EXPECT_EQ(Resource::LoadStateLoaded, load(parser, text)) << text;
    return parser;
}

// The four numbers come in the order west, south, east, north, the order the reader stores
// whatever the document's axis order was. The narrow default tolerance suits boxes taken over from
// the text; boxes converted to metres need a wider one. `box` must point to four doubles.
void expectBox(const double* box, double a, double b, double c, double d, double tolerance = 1e-9)
{
    EXPECT_NEAR(a, box[0], tolerance);
    EXPECT_NEAR(b, box[1], tolerance);
    EXPECT_NEAR(c, box[2], tolerance);
    EXPECT_NEAR(d, box[3], tolerance);
}

} // namespace

// The separator depends on how the address ends: without a "?" one is added, after a trailing "?"
// or "&" nothing is, and after a parameter such as "map=a" an "&" is. The result ends in "&", so
// that the next parameter can be appended directly. An empty address follows the first rule and
// becomes "?service=WMS&".
TEST(WMSServerConfigParser, PrepareUrlAddsOneSeparatorAndTheService)
{
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://h/ows", "http://h/ows?service=WMS&"},
        {"http://h/ows?", "http://h/ows?service=WMS&"},
        {"http://h/ows?map=a&", "http://h/ows?map=a&service=WMS&"},
        {"http://h/ows?map=a", "http://h/ows?map=a&service=WMS&"},
        {"", "?service=WMS&"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, OGC::prepareWMSUrl(c.url)) << c.url;
}

TEST(WMSServerConfigParser, VersionDecidesAxisOrderOfGeographicBoxes)
{
    // The 1.3.0 row writes latitude first (minx is -90, miny is -180), the other two write
    // longitude first. The row "1.3" uses the CRS key of the newer version with the older axis
    // order, so it shows that the swap hangs on the version text and not on the key.
    const struct {
        const char* version;
        const char* crsKey;
        const char* box;
        bool version13;
        bool swapped;
    } cases[] = {
        {"1.3.0", "CRS", R"(minx="-90" miny="-180" maxx="90" maxy="180")", true, true},
        {"1.1.1", "SRS", R"(minx="-180" miny="-90" maxx="180" maxy="90")", false, false},
        // A bare "1.3" is not a 1.3 version: no swap.
        {"1.3", "CRS", R"(minx="-180" miny="-90" maxx="180" maxy="90")", false, false},
    };
    for (const auto& c : cases) {
        // The key serves as the element name and as the attribute name of the box, since 1.3.0
        // says CRS where 1.1.1 says SRS. The first row gives <CRS>EPSG:4326</CRS> followed by a
        // BoundingBox with CRS="EPSG:4326".
        const std::string layer = std::string("<Layer><Name>a</Name><") + c.crsKey + ">EPSG:4326</" + c.crsKey +
                                  "><BoundingBox " + c.crsKey + "=\"EPSG:4326\" " + c.box + "/></Layer>";
        Parser parser = loaded(capabilities(c.version, layer));
        EXPECT_EQ(c.version, parser->wmsVersion);
        EXPECT_EQ(c.version13, parser->isVersion13) << c.version;
        const WMSServerConfigParser::CrsInfo& info = parser->layers[0].crsInfos.at("EPSG:4326");
        EXPECT_EQ(c.swapped, info.swapAxes) << c.version;
        // One expected box for the three rows: the reader turns the latitude-first box round, so
        // code that uses the record finds longitude first whichever version was read.
        expectBox(info.bbox, -180, -90, 180, 90);
        EXPECT_EQ(360.0, info.extentWidth);
        EXPECT_EQ(19, info.maxLod);
        EXPECT_EQ("EPSG:4326", parser->layers[0].selectedCrs);
    }

    // A configured version wins over the document's; without either, 1.1.0.
    Parser configured = reader("1.1.1");
    EXPECT_EQ(Resource::LoadStateLoaded, load(configured, capabilities("1.3.0", "<Layer><Name>a</Name></Layer>")));
    EXPECT_EQ("1.1.1", configured->wmsVersion);
    // The root element has no version attribute here. The request and the empty layer are still
    // needed, because a description without an operation or without a layer is refused before its
    // version could be checked.
    Parser unversioned = loaded("<WMT_MS_Capabilities><Capability>" + getMapRequest() +
                                "<Layer/></Capability></WMT_MS_Capabilities>");
    EXPECT_EQ("1.1.0", unversioned->wmsVersion);
}

TEST(WMSServerConfigParser, CrsRecordsWithoutABoxTakeTheGeographicBoxWhenSelected)
{
    // The registry makes projections from definitions only: the host registers this one.
    testsupport::ensureProjections();
    // The lookup comes first so that `add`, which must answer 1 here, runs only while the name is
    // still missing from the registry.
    if (!Convertion::Projection::find("EPSG:4258", 0)) {
        ASSERT_EQ(1, Convertion::Projection::add("EPSG:4258", "+proj=longlat +ellps=GRS80 +no_defs"));
    }
    // Three layers name a CRS without a BoundingBox for it: the first has a full geographic box
    // that reaches past the Mercator range, the second gives just two of the four edges, and the
    // third has no box at all.
    Parser parser = loaded(capabilities(
        "1.3.0", "<Layer><Name>merc</Name><CRS>EPSG:3857</CRS>"
                 "<EX_GeographicBoundingBox><westBoundLongitude>-200</westBoundLongitude>"
                 "<eastBoundLongitude>10</eastBoundLongitude><southBoundLatitude>-89</southBoundLatitude>"
                 "<northBoundLatitude>0</northBoundLatitude></EX_GeographicBoundingBox></Layer>"
                 "<Layer><Name>geo</Name><CRS>EPSG:4326</CRS><EX_GeographicBoundingBox>"
                 "<westBoundLongitude>-200</westBoundLongitude><southBoundLatitude>-89</southBoundLatitude>"
                 "</EX_GeographicBoundingBox></Layer>"
                 "<Layer><Name>etrs</Name><CRS>EPSG:4258</CRS></Layer>"));
    const WMSServerConfigParser::Layer& merc = parser->layers[0];
    ASSERT_EQ("EPSG:3857", merc.selectedCrs);
    ASSERT_TRUE(merc.crsInfo);
    // Longitudes and latitudes limited to the Mercator range, then in metres.
    const double h = 20037508.342789244;
    // West -200 is limited to -180 and south -89 to the Mercator limit, so both become -h. East 10
    // becomes 10 / 180 * h, about 1113194.908 metres, and north 0 stays 0. The tolerance is a
    // millimetre, because these values come out of a projection formula.
    expectBox(merc.crsInfo->bbox, -h, -h, 10.0 / 180.0 * h, 0.0, 1e-3);
    // The grid's width is a constant of its own, about 1.5 metres more than 2 * h, and is compared
    // exactly. Deriving the expected value from h would make this check fail.
    EXPECT_EQ(40075018.2144, merc.crsInfo->extentWidth);
    EXPECT_EQ(20, merc.crsInfo->maxLod);

    // Geographic: the box as the layer gives it, unclamped.
    const WMSServerConfigParser::Layer& geo = parser->layers[1];
    ASSERT_TRUE(geo.crsInfo);
    // West and south are the layer's own numbers, with -200 kept although it lies outside the
    // globe's range. East and north are absent from the document and keep the start values 180 and
    // 90.
    expectBox(geo.crsInfo->bbox, -200, -89, 180, 90);
    EXPECT_EQ(360.0, geo.crsInfo->extentWidth);

    // A geographic CRS whose name does not say degrees still gets a grid in degrees.
    const WMSServerConfigParser::Layer& etrs = parser->layers[2];
    ASSERT_EQ("EPSG:4258", etrs.selectedCrs);
    ASSERT_TRUE(etrs.crsInfo);
    EXPECT_EQ(360.0, etrs.crsInfo->extentWidth);
    EXPECT_EQ(19, etrs.crsInfo->maxLod);
    // The layer gives neither a BoundingBox nor a geographic box, so the record takes the start
    // value of the geographic box, the whole world.
    expectBox(etrs.crsInfo->bbox, -180, -90, 180, 90);
}

TEST(WMSServerConfigParser, GetMapOperationAndFormats)
{
    Parser parser = loaded(capabilities(
        "1.1.1", "<Layer/>",
        getMapRequest("http://maps.example/wms?map=x",
                      "<Format>image/bmp</Format><Format>image/png</Format><Format>image/jpeg</Format>")));
    // PNG is chosen on loading although it is neither the first format in the document nor the
    // smallest name in the set.
    EXPECT_EQ("image/png", parser->getMap.selectedFormat);
    EXPECT_EQ((std::set<std::string>{"image/bmp", "image/jpeg", "image/png"}), parser->getMap.formats);
    EXPECT_EQ("http://maps.example/wms?map=x&service=WMS&", parser->getMap.getUrl);
    // The methods are bits: 1 stands for a Get address and, as the Post document below shows, 2
    // for a Post address.
    EXPECT_EQ(1u, parser->getMap.methods);

    // setFormat: a listed one, else the first listed one.
    parser->getMap.setFormat("image/jpeg");
    EXPECT_EQ("image/jpeg", parser->getMap.selectedFormat);
    // The fallback for an unlisted format is not the choice made on loading: GIF leads to BMP, the
    // first entry of the set, and not to PNG.
    parser->getMap.setFormat("image/gif");
    EXPECT_EQ("image/bmp", parser->getMap.selectedFormat);

    // Only a Post address: it loads, and the Get address stays empty.
    Parser post = loaded(capabilities(
        "1.1.1", "<Layer/>",
        "<Request><GetMap><Format>image/png</Format><DCPType><HTTP><Post><OnlineResource "
        "xlink:href=\"http://p/wms\"/></Post></HTTP></DCPType></GetMap></Request>"));
    EXPECT_EQ(2u, post->getMap.methods);
    EXPECT_EQ("", post->getMap.getUrl);
    EXPECT_EQ("http://p/wms?service=WMS&", post->getMap.postUrl);

    // An address that is present but empty still goes through the completion and becomes
    // "?service=WMS&", whereas an address that is missing, as in the Post document above, stays an
    // empty string.
    Parser emptyHref = loaded(capabilities("1.1.1", "<Layer/>", getMapRequest("")));
    EXPECT_EQ("?service=WMS&", emptyHref->getMap.getUrl);
}

TEST(WMSServerConfigParser, LayerTreeNumberingInheritanceAndPreselection)
{
    Parser parser = reader();
    // The preselection has to be set before the read, which decides the visibility of the layers.
    // "twin" matches two layers of the tree, while "absent" matches none and must not disturb the
    // load.
    parser->setPreselectedLayers({"twin", "absent"});
    const std::string tree =
        "<Layer><Title>Top</Title><CRS>EPSG:3857</CRS><CRS>EPSG:25832</CRS>"
        "<BoundingBox CRS=\"EPSG:25832\" minx=\"100\" miny=\"200\" maxx=\"300\" maxy=\"400\"/>"
        "<EX_GeographicBoundingBox><westBoundLongitude>5</westBoundLongitude><eastBoundLongitude>15"
        "</eastBoundLongitude><southBoundLatitude>47</southBoundLatitude><northBoundLatitude>55"
        "</northBoundLatitude></EX_GeographicBoundingBox>"
        "  <Layer opaque=\"0\"><Name>twin</Name>"               // inherits the CRS list, records and box
        "    <Layer opaque=\"1\"><Name>own</Name><CRS>EPSG:3857</CRS><CRS>EPSG:4326</CRS></Layer>"
        "  </Layer>"
        "  <Layer><Name>twin</Name><Style><Title>untitled</Title></Style>"
        "    <Style><Name>b</Name><Title>Bee</Title><LegendURL><OnlineResource xlink:href=\"http://l/b.png\"/>"
        "</LegendURL></Style><Style><Name>a</Name><Title>Ay</Title></Style><Style><Name>b</Name>"
        "<Title>again</Title></Style></Layer>"
        "</Layer>";
    ASSERT_EQ(Resource::LoadStateLoaded, load(parser, capabilities("1.3.0", tree)));

    // Layers are numbered depth first, a parent before its children: the unnamed top is 0, the
    // first twin 1, its child "own" 2, and the second twin 3. The index equals the position in
    // `allLayers`, so the order of this list must not change on its own.
    ASSERT_EQ(4u, parser->allLayers.size());
    const char* names[] = {"", "twin", "own", "twin"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i, parser->allLayers[static_cast<size_t>(i)]->index);
        EXPECT_EQ(names[i], parser->allLayers[static_cast<size_t>(i)]->name);
    }
    const WMSServerConfigParser::Layer& top = parser->layers[0];
    const WMSServerConfigParser::Layer& inherits = top.children[0];
    const WMSServerConfigParser::Layer& own = inherits.children[0];
    const WMSServerConfigParser::Layer& styled = top.children[1];

    // 25832 and 3857 listed: the smallest name is preselected.
    EXPECT_EQ("EPSG:25832", top.selectedCrs);
    // The box comes from the BoundingBox record of the selected CRS, in that CRS's units. The
    // geographic box 5, 47, 15, 55 would be used only if this record had none.
    expectBox(top.crsInfo->bbox, 100, 200, 300, 400);
    // This layer lists no CRS, so it takes over the parent's list together with the records and
    // the geographic box. The same list then leads to the same preselected CRS.
    EXPECT_EQ(top.crsList, inherits.crsList);
    EXPECT_EQ("EPSG:25832", inherits.selectedCrs);
    expectBox(inherits.crsInfos.at("EPSG:25832").bbox, 100, 200, 300, 400);
    expectBox(inherits.llBBox, 5, 47, 15, 55);
    // Its own CRS list: nothing inherited, not even the box; 4326 wins over 3857.
    EXPECT_EQ((std::set<std::string>{"EPSG:3857", "EPSG:4326"}), own.crsList);
    // The world box is the start value. The parent chain holds 5, 47, 15, 55, which would show up
    // here if a layer with its own CRS list still inherited the box.
    expectBox(own.llBBox, -180, -90, 180, 90);
    EXPECT_EQ("EPSG:4326", own.selectedCrs);

    // Only opaque="0" makes a layer transparent here. The value "1" does not, and neither does a
    // missing attribute, as on the second twin.
    EXPECT_TRUE(inherits.transparent);
    EXPECT_FALSE(own.transparent);
    EXPECT_FALSE(styled.transparent);
    // A preselected name makes both layers that bear it visible. Visibility does not pass down the
    // tree: "own" is a child of a visible twin but is not in the list itself.
    EXPECT_TRUE(inherits.visible);
    EXPECT_TRUE(styled.visible);
    EXPECT_FALSE(own.visible);

    // A style without a name is skipped; the first read is selected; a repeated name keeps the first.
    ASSERT_EQ(2u, styled.styles.size());
    EXPECT_EQ("b", styled.selectedStyle);
    EXPECT_EQ("Bee", styled.styles.at("b").title);
    EXPECT_EQ("http://l/b.png", styled.styles.at("b").legendUrl);
    EXPECT_EQ("Ay", styled.styles.at("a").title);
}

TEST(WMSServerConfigParser, SelectCrsRefusesUnlistedAndNonAuthorityNames)
{
    // A "+" sorts before the "E" of EPSG, so the projection definition is the smallest of the
    // three names and the preselection tries it. Its refusal does not make the reader try the next
    // name.
    Parser parser = loaded(capabilities(
        "1.1.1", "<Layer><Name>a</Name><SRS>EPSG:3857</SRS><SRS>+proj=longlat +datum=WGS84</SRS>"
                 "<SRS>EPSG:999999</SRS></Layer>"));
    WMSServerConfigParser::Layer& layer = parser->layers[0];
    // The smallest name is the definition, which is refused: no CRS is preselected.
    EXPECT_EQ("", layer.selectedCrs);
    // A CRS is selected first, so that the refusal below has a projection and a record to clear.
    ASSERT_TRUE(layer.selectCrs("EPSG:3857"));

    // The capture starts after the load, which has already refused this name once, so the message
    // found below must come from the direct call.
    testsupport::StdoutCapture out;
    EXPECT_FALSE(layer.selectCrs("+proj=longlat +datum=WGS84"));
    EXPECT_TRUE(out.contains("is not an authority code; refused."));
    // The refused text must not have entered the registry either: a lookup by the same text finds
    // nothing.
    EXPECT_FALSE(Convertion::Projection::find("+proj=longlat +datum=WGS84", 0));
    // A refusal clears the projection and the record but keeps the last accepted name. Code that
    // needs to know whether a CRS is usable must look at `projection` or `crsInfo`, not at
    // `selectedCrs`.
    EXPECT_EQ(nullptr, layer.projection);
    EXPECT_EQ(nullptr, layer.crsInfo);
    EXPECT_EQ("EPSG:3857", layer.selectedCrs);

    EXPECT_FALSE(layer.selectCrs("EPSG:4326")); // not listed
    EXPECT_FALSE(layer.selectCrs("EPSG:999999")); // listed, but no such projection
    EXPECT_TRUE(layer.selectCrs("EPSG:3857"));

    // A code needs a colon with text in front of it and must not contain a blank. "CRS84" has no
    // colon, ":4326" has nothing before it, and "EPSG: 4326" has a blank after it. The empty
    // version part in the URN's "EPSG::3857" is accepted.
    const struct {
        const char* name;
        bool code;
    } names[] = {
        {"EPSG:4326", true}, {"CRS:84", true}, {"urn:ogc:def:crs:EPSG::3857", true}, {"CRS84", false},
        {"+proj=merc", false}, {"GEOGCS[\"x\"]", false}, {"EPSG: 4326", false}, {":4326", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(n.code, WMSServerConfigParser::isAuthorityCode(n.name)) << n.name;
}

TEST(WMSServerConfigParser, InvalidDescriptionsAreRefusedWithTheirTexts)
{
    // The texts are compared as whole lines, prefix included: the missing operation is reported as
    // an error with the method's signature, the other two as warnings. A changed signature of
    // `onLoad` therefore changes the expected line.
    const struct {
        std::string document;
        const char* line;
    } cases[] = {
        {"<WMS_Capabilities version=\"1.3.0\"><Service/></WMS_Capabilities>",
         "(GridalSDK) Warning: Invalid WMS description, no Capability node defined."},
        {capabilities("1.3.0", "<Layer/>", "<Request><GetCapabilities/></Request>"),
         "(GridalSDK virtual Resource::LoadState OGC::WMSServerConfigParser::onLoad(Resource::Job &)) Error: "
         "Invalid WMS description, no supported Operation defined."},
        {capabilities("1.3.0", ""), "(GridalSDK) Warning: Invalid WMS description, no valid Layer node defined."},
    };
    for (const auto& c : cases) {
        testsupport::StdoutCapture out;
        Parser parser = reader();
        EXPECT_EQ(Resource::LoadStateNextSource, load(parser, c.document));
        EXPECT_TRUE(out.hasLine(c.line)) << out.text();
    }
    // Without any element there is nothing to refuse: read, without layers.
    Parser empty = reader();
    // A lone XML declaration counts as loaded, unlike a root element without a Capability node,
    // which the first row above refuses.
    EXPECT_EQ(Resource::LoadStateLoaded, load(empty, "<?xml version=\"1.0\"?>"));
    EXPECT_TRUE(empty->allLayers.empty());
}

TEST(WMSServerConfigParser, HostileDocumentsFailCleanly)
{
    const std::string good = capabilities("1.3.0", "<Layer><Name>a</Name><CRS>EPSG:4326</CRS></Layer>");
    std::string deep;
    // The 200,000 opening tags are not closed, so the text is also malformed. The cases built on
    // it still expect the nesting message, which means that the depth has to be judged before the
    // parser's own failure is reported.
    for (int i = 0; i < 200000; ++i)
        deep += "<Layer>";
    // This starts with one level and the loop adds `kMaxDepth` - 1 more, so the innermost element
    // lies exactly at the limit.
    std::string sixtyFour = "<a></a>";
    for (int i = 1; i < WMSServerConfigParser::kMaxDepth; ++i)
        sixtyFour = "<a>" + sixtyFour + "</a>";
    // 2,000 CRS inherited by 1,000 empty child layers: two million records from 50 kB.
    std::string crsList;
    for (int i = 0; i < 2000; ++i)
        crsList += "<CRS>EPSG:" + std::to_string(10000 + i) + "</CRS>";
    std::string children;
    for (int i = 0; i < 1000; ++i)
        children += "<Layer/>";

    // In "<!x[>" the bracket opens no subset: the declaration ends at its first ">". A scan that
    // waited for a "]" would skip the 200,000 tags behind it and report no depth. In the same way
    // the quote in "<a'>" belongs to the name and must not start a quoted value that swallows what
    // follows.
    const struct {
        const char* what;
        std::string document;
        const char* message;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "the XML could not be read"},
        {"deeply nested", capabilities("1.3.0", deep), "nested deeper than 64 levels"},
        {"deep in a comment's shadow", "<!-- <a> -->" + capabilities("1.3.0", deep), "nested deeper than 64 levels"},
        // The parser ends these where the scan must end them too, or the nesting goes unseen.
        {"deep behind a declaration with a bracket", "<!x[>" + deep, "nested deeper than 64 levels"},
        {"deep behind a quote in an element name", "<a'>" + deep + "'>", "nested deeper than 64 levels"},
        {"deep behind a document type's bracket", "<!DOCTYPE a [ ]><a>" + deep, "nested deeper than 64 levels"},
        {"huge character reference", capabilities("1.3.0", "<Layer><Name>&#xFFFFFFFFF;</Name></Layer>"),
         "the XML could not be read"},
        {"bytes that are no XML", "\xff<\x01>", "the XML could not be read"},
        {"multiplying CRS records", capabilities("1.3.0", "<Layer>" + crsList + children + "</Layer>"),
         "CRS records in its layers"},
    };
    for (const auto& c : cases) {
        testsupport::StdoutCapture out;
        Parser parser = reader();
        EXPECT_EQ(Resource::LoadStateNextSource, load(parser, c.document)) << c.what;
        // A refused document must leave no layers behind, even where the refusal comes as late as
        // the count of CRS records.
        EXPECT_TRUE(parser->allLayers.empty()) << c.what;
        EXPECT_TRUE(out.contains(c.message)) << c.what << ": " << out.text();
    }

    // Nesting up to the limit is read (and here refused only for what it lacks).
    Parser atLimit = reader();
    testsupport::StdoutCapture out;
    EXPECT_EQ(Resource::LoadStateNextSource, load(atLimit, sixtyFour));
    // The state alone would not tell the cases apart, since too deep a document ends in the same
    // one. The text shows that the depth check was passed.
    EXPECT_TRUE(out.contains("no Capability node defined")) << out.text();

    // Entities of a document type are not expanded: the name keeps the reference as text.
    const std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>" +
                               capabilities("1.3.0", "<Layer><Name>&lol2;</Name></Layer>")
                                   .substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    // The document type has to stand between the XML declaration and the root element, and a
    // declaration is valid only at the very start, so it is cut off the generated text. If the
    // entities were expanded, the name would read "lollollollol".
    Parser entities = reader();
    EXPECT_EQ(Resource::LoadStateLoaded, load(entities, laughs));
    ASSERT_EQ(1u, entities->allLayers.size());
    EXPECT_EQ("&lol2;", entities->allLayers[0]->name);

    // Hostile numbers leave a defined box.
    Parser numbers = loaded(capabilities(
        "1.1.1", "<Layer><Name>n</Name><SRS>EPSG:4326</SRS><LatLonBoundingBox minx=\"nan\" miny=\"1e999\" "
                 "maxx=\"  +12.5xyz\" maxy=\"abc\"/></Layer>"));
    // "nan" is read as a number that is not one, "1e999" overflows and gives 0, "  +12.5xyz" gives
    // 12.5 because leading blanks, the sign and the trailing text are tolerated, and "abc" gives
    // 0. The last edge is 0 and not its start value 90: an unreadable attribute still overwrites
    // the box.
    const double* box = numbers->layers[0].llBBox;
    // A NaN compares unequal to itself, so an EXPECT_EQ could not succeed here.
    EXPECT_TRUE(std::isnan(box[0]));
    EXPECT_EQ(0.0, box[1]);
    EXPECT_EQ(12.5, box[2]);
    EXPECT_EQ(0.0, box[3]);
}

// A capabilities document is scanned as its terminated copy, read without end checks: the scan
// must see what the checked scan of the same bytes sees, wherever the document stops.
TEST(WMSServerConfigParser, NestingScanOfTheTerminatedCopyMatchesTheCheckedScan)
{
    // Seventy levels against a limit of 64 must give 65: the scan stops one past the limit and
    // does not count on to 70.
    std::string deep;
    for (int i = 0; i < 70; ++i)
        deep += "<a>";
    // The depth is the largest number of elements open at once; a self-closing one counts, so
    // "<a><b/></a>" gives 2. A tag cut off inside a value counts nothing. In the instruction row
    // "<?>" does not end the instruction, which runs on to the later "?>" and hides "</r>": r, a,
    // b and c make 4. The zero byte row needs its explicit length of 10, or the string would end
    // at "<a>".
    const struct {
        const char* what;
        std::string document;
        int depth;
    } cases[] = {
        {"nested and closed", "<a><b/></a>", 2},
        {"cut after its opening tags", "<a><b><c>", 3},
        {"text between tags", "<a>text<b>", 2},
        {"tag characters inside a quoted value", "<a b=\"x<y>\"><c/>", 2},
        {"the other quote inside a value", "<a b='x\"y'><c>", 2},
        {"cut inside a value", "<a b=\"x", 0},
        {"tags inside a comment", "<a><!-- <b><c><d> -->", 1},
        {"cut inside a comment", "<a><!-- <b>", 1},
        {"tags inside character data", "<a><![CDATA[<b><c>]]><e/>", 2},
        {"an instruction runs past a \"?>\" that shares its \"?\"", "<r><?></r>?><a><b><c>", 4},
        {"a document type with its internal subset", "<!DOCTYPE a [ <!ELEMENT a ANY> ]><a><b/>", 2},
        {"cut inside a closing tag", "<a></a", 1},
        {"a zero byte ends the data", std::string("<a>\0<b><c>", 10), 1},
        {"deeper than the limit", deep, 65},
    };
    for (const auto& c : cases) {
        // Exactly the bytes and the zero byte: a read past them is caught by the address checks.
        const size_t size = c.document.size();
        std::unique_ptr<char[]> copy(new char[size + 1]);
        // Copied by length and not as a C string, because one of the documents contains a zero
        // byte and the copy must hold the bytes after it too.
        std::memcpy(copy.get(), c.document.data(), size);
        copy[size] = '\0';
        EXPECT_EQ(c.depth, OGC::xml::nestingDepth(c.document.data(), size, 64)) << c.what;
        EXPECT_EQ(c.depth, OGC::xml::terminatedNestingDepth(copy.get(), size, 64)) << c.what;
    }
}
