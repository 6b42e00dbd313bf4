// The oblique photograph service below the engine: configuration, direction by map type, the
// FindOblique request text and tile addressing of the selected photograph.
#include "Blom/BlomObliqueServiceLayer.h"
#include "Map2D/TileServiceFixture.h"
#include "Resource/QueryOptions.h"

#include <clocale>

using Blom::BlomObliqueServiceLayer;
using Blom::FindOblique;

namespace {

// The fixture feeds the service a canned photograph answer by hand, so the tests check
// configuration, request text and tile arithmetic from fixed values. configure() comes first in
// each test, since it supplies the server address and token that end up in the URLs. The token
// holds a space and an ampersand so that its escaping shows there as T%20k%26n.
class BlomService : public testsupport::TileServiceFixture<BlomObliqueServiceLayer> {
protected:
    // extra is pasted inside the "configure" object right after the servers array, so a non-empty
    // value must start with a comma and leave its braces balanced. The closing "}}" ends both
    // objects.
    bool configure(const std::string& extra = "")
    {
        return run(R"({"configure": {"user-token": "T k&n", "servers": [{"urls": ["http://127.0.0.1:9/ob/"]}])" +
                   extra + "}}");
    }

    // An active answer whose north photograph covers ground (0, 0)-(100, 100) with 1000 x 1000 pixels.
    void answerWithNorth()
    {
        Foundation::SharedPtr<FindOblique> answer(new FindOblique());
        // 1000 pixels over 100 ground units give 10 pixels per unit; the expected numbers in the
        // tile test rest on that ratio.
        const std::string text = "<r><metadata><getIdOblique>N 1</getIdOblique><ImageCols>1000</ImageCols>"
                                 "<ImageRows>1000</ImageRows><ulx>0</ulx><uly>100</uly><urx>100</urx><ury>100</ury>"
                                 "<llx>0</llx><lly>0</lly><lrx>100</lrx><lry>0</lry></metadata></r>";
        ASSERT_EQ(Resource::LoadStateLoaded, answer->read(text.data(), text.size()));
        answer->setState(Resource::Handler::StateActive);
        service->currentAnswer = answer;
    }
};

} // namespace

TEST_F(BlomService, ConfigurationReadsTokenLevelsAndMapping)
{
    // The fractional 12.5 is not taken as a level, neither cut to 12 nor rounded to 13: the
    // minimum reads 15, while the valid 18 beside it is used.
    ASSERT_TRUE(configure(R"(, "zoomSpan": [12.5, 18], "orientation-mapping": [5, 6, 7, 8])"));
    EXPECT_EQ("T k&n", service->userToken);
    EXPECT_EQ(15, service->getMinLod());
    EXPECT_EQ(18, service->getMaxLod());
    EXPECT_EQ(7, service->orientationMapping[2]);
    // A second configure changes just what it validly supplies. The one-element span moves the
    // minimum to 10 and leaves the maximum at 18, and a mapping of two entries is ignored as a
    // whole, so index 0 still holds 5.
    ASSERT_TRUE(configure(R"(, "zoomSpan": [10], "orientation-mapping": [1, 2])"));
    EXPECT_EQ(10, service->getMinLod());
    EXPECT_EQ(18, service->getMaxLod());
    EXPECT_EQ(5, service->orientationMapping[0]);

    Json::Value results;
    // Without a token the query fails, and its result has to name the missing field.
    EXPECT_FALSE(run(R"({"configure": {"zoomSpan": [1, 2]}})", &results));
    EXPECT_NE(std::string::npos, testsupport::compactJson(results).find("user-token")) << results;
    // The token is never part of the configuration answer.
    Json::Value configuration;
    service->getConfiguration(configuration);
    EXPECT_EQ(std::string::npos, testsupport::compactJson(configuration).find("T k&n"));
}

TEST_F(BlomService, MapTypeSelectsTheDirection)
{
    ASSERT_TRUE(configure());
    // Each row is a map type and the orientation expected from it. Types 1 to 4 give 0 to 3; -1
    // stands for no direction, and setMapType must then return false.
    const int32_t expected[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {7, -1}, {0, -1}};
    for (const auto& c : expected) {
        EXPECT_EQ(c[1] >= 0, service->setMapType(c[0])) << c[0];
        EXPECT_EQ(c[1], service->orientation) << c[0];
    }
    // The rejected type of the last row stands here, not 4, the last one accepted.
    EXPECT_EQ(0, service->mapType);
    // No direction: nothing is visible.
    Platform::Camera camera;
    EXPECT_FALSE(service->isExtentVisible(camera));
}

TEST_F(BlomService, FindObliqueRequestTextIsLocaleIndependent)
{
    ASSERT_TRUE(configure());
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const Resource::QueryOptions request = service->findObliqueRequest(1500.25, -2700.5);
    // The locale belongs to the whole process, so it is put back before anything is compared.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ("http://127.0.0.1:9/ob/FindOblique?x=1500.250000&y=-2700.500000&crs=EPSG:3785&usertoken=T%20k%26n"
              "&orient=*&format=xml",
              request.url);
    // The token must not land in the disk cache's index.
    EXPECT_EQ(0, request.flags & Resource::QueryOptions::FlagStoreInCache);
    // Tiny coordinates stay in fixed notation with six decimals: -0.0000015 is rounded to
    // -0.000002 and not written with an exponent.
    EXPECT_NE(std::string::npos, service->findObliqueRequest(-0.0000015, 0).url.find("?x=-0.000002&y=0.000000&"));
}

TEST_F(BlomService, TilesOfTheSelectedPhotograph)
{
    ASSERT_TRUE(configure());
    Platform::TileKey key;
    // 7 and "untouched" are markers: finding them again afterwards proves that the calls without
    // an answer wrote nothing.
    key.set(7, 7, 19, 0);
    Resource::QueryOptions request;
    request.url = "untouched";
    // No answer: nothing changes.
    service->tileKeyForPosition({60.0, 70.0}, 19, key);
    EXPECT_EQ(7, key.x);
    service->fillUrl(key, request);
    EXPECT_EQ("untouched", request.url);
    EXPECT_EQ(0.0, service->resolution(19));

    answerWithNorth();
    ASSERT_TRUE(service->setMapType(1));
    // Ground (60, 70) is image pixel (600, 300).
    service->tileKeyForPosition({60.0, 70.0}, 19, key);
    // Tiles are 256 pixels wide at level 19: 600 / 256 gives column 2 and 300 / 256 gives row 1.
    EXPECT_EQ(2, key.x);
    EXPECT_EQ(1, key.y);
    EXPECT_EQ(19, key.level);
    service->getTileRequest(key, request);
    // The Tile value is 20 minus the level, then the row, then the column: level 19 with x = 2 and
    // y = 1 becomes 1_1_2.
    EXPECT_EQ("http://127.0.0.1:9/ob/GetObliqueTile?id=N%201&Tile=1_1_2&usertoken=T%20k%26n", request.url);
    EXPECT_EQ(0, request.flags & Resource::QueryOptions::FlagStoreInCache);
    EXPECT_DOUBLE_EQ(0.2, service->resolution(19));

    // Level 16 is the coarsest with tiles; 15 and 20 have none.
    key.set(0, 0, 16, 0);
    request.url = "untouched";
    service->fillUrl(key, request);
    // 20 - 16 = 4 is the largest first number a tile request can carry.
    EXPECT_NE(std::string::npos, request.url.find("&Tile=4_0_0&"));
    for (int32_t level : {15, 20}) {
        key.set(0, 0, level, 0);
        request.url = "untouched";
        service->fillUrl(key, request);
        EXPECT_EQ("untouched", request.url) << level;
    }
    // The URL still holds the marker from the loop above, so a negative column needs no reset
    // before the check.
    key.set(-1, 0, 19, 0);
    service->fillUrl(key, request);
    EXPECT_EQ("untouched", request.url);

    // Tile (2, 1) at level 19 covers pixels 512..768 by 256..512.
    key.set(2, 1, 19, 0);
    Foundation::Vector2d corners[4];
    service->tileCorners(key, corners);
    // Corner 0 is the upper left and corner 3 the lower right. With 10 pixels per unit, x is 512 /
    // 10 = 51.2 and 768 / 10 = 76.8; y counts down from the top edge, 100 - 25.6 = 74.4 and 100 -
    // 51.2 = 48.8.
    EXPECT_NEAR(51.2, corners[0].x, 1e-9);
    EXPECT_NEAR(74.4, corners[0].y, 1e-9);
    EXPECT_NEAR(76.8, corners[3].x, 1e-9);
    EXPECT_NEAR(48.8, corners[3].y, 1e-9);

    // The south photograph is empty in this answer: no tiles.
    ASSERT_TRUE(service->setMapType(2));
    key.set(2, 1, 19, 0);
    request.url = "untouched";
    // Selecting the direction succeeds even without a photograph for it; the empty entry shows up
    // here, where the URL is left alone, and in the zero resolution.
    service->fillUrl(key, request);
    EXPECT_EQ("untouched", request.url);
    EXPECT_EQ(0.0, service->resolution(19));
}
