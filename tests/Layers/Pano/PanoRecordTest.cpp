// The panorama record on a real device and resource manager: tile choice, the ancestor that
// stands in for a loading tile, fades and fade-out, and the pixels a drawn tile leaves; then a
// whole spherical panorama cut from the earth picture by gridal-pano-tiles, loaded and drawn.
#include "Models/ModelFixture.h"
#include "RendererFixture.h"

#include "Animation/AnimationList.h"
#include "Foundation/Bitmap.h"
#include "Pano/Pano.h"
#include "Pano/PanoDepthBuffer.h"
#include "Pano/Placeholder.h"
#include "Pano/CubicTileService.h"
#include "Pano/SphericalTileService.h"
#include "Render/RenderList.h"
#include "support/ChildProcess.h"
#include "support/LookAtCamera.h"
#include "support/TempDir.h"

#include "PictureFile.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

const char* const kEarth = "/usr/share/xplanet/images/earth.jpg";

// Every tile is a quad over the whole clip square, its image at "tile/<level>/<x>/<y>"; the
// view's wanted list is set by the test.
class QuadTileService : public Pano::PanoTileService {
public:
    QuadTileService() : Pano::PanoTileService(Pano::PanoServiceDescriptor(), 0, 9) {}
    void tilesForView(const Platform::Camera&, const double*, const double&,
                      std::vector<Pano::PanoWantedTile>& keys) override
    {
        for (const auto& w : wanted) {
            Pano::PanoWantedTile tile;
            tile.key.set(w[0], w[1], w[2], 0);
            tile.priority = 1.0f;
            keys.push_back(tile);
        }
    }
    void getTileRequest(const Platform::TileKey& key, Pano::PanoTileRequest& request) override
    {
        request.vertices = {0, 0, -1, -1, 0, 1, 0, 1, -1, 0, 1, 1, 1, 1, 0, 0, 1, -1, 1, 0};
        request.indices = {0, 1, 2, 0, 2, 3};
        request.url = url(key.x, key.y, key.level);
    }
    static std::string url(int x, int y, int level)
    {
        return "tile/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y);
    }
    std::vector<std::array<int32_t, 3>> wanted;
};

class PanoRecordTest : public modelstest::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        service = std::make_shared<QuadTileService>();
    }
    void TearDown() override
    {
        Animation::AnimationList::instance().stopOwner(kOwner);
        pano.reset();
        service.reset();
        ModelFixture::TearDown();
    }
    Pano::Pano& make(int64_t fadeInTime)
    {
        const double origin[3] = {0.0, 0.0, 0.0};
        pano.reset(new Pano::Pano(service, kOwner, origin, fadeInTime));
        return *pano;
    }
    // A one-pixel tile image of blue `blue`.
    static std::string tileImage(uint8_t blue) { return gradientPng(1, 1, blue); }
    std::vector<int> drawnLevels() const
    {
        std::vector<int> levels;
        for (const auto& tile : pano->activeTiles())
            levels.push_back(tile->key.level);
        return levels;
    }
    // The pixel in the middle of one frame of the panorama.
    std::array<uint8_t, 4> draw(const Platform::Camera& view = rendertest::RendererFixture::camera())
    {
        Render::RenderList list;
        pano->render(list, 3);
        drawList(list, view);
        return pixelAt(32, 32);
    }

    static constexpr int32_t kOwner = 4711;
    std::shared_ptr<QuadTileService> service;
    std::unique_ptr<Pano::Pano> pano;
    Platform::Camera camera;
};

TEST_F(PanoRecordTest, ReadyWithTwoLoadedTilesAndDrawnInTheirColour)
{
    Pano::Pano& record = make(0);
    service->wanted = {{0, 0, 0}, {1, 0, 0}};
    record.update(camera);
    EXPECT_EQ(record.tileCount(), 2u);
    EXPECT_TRUE(record.activeTiles().empty());
    serveOnly({{QuadTileService::url(0, 0, 0), tileImage(200)}});
    record.update(camera);
    EXPECT_FALSE(record.isReady());
    EXPECT_EQ(draw()[2], 200);
    serveOnly({{QuadTileService::url(1, 0, 0), tileImage(90)}});
    record.update(camera);
    EXPECT_TRUE(record.isReady());
    EXPECT_EQ(record.activeTiles().size(), 2u);
}

TEST_F(PanoRecordTest, LoadedAncestorStandsInUnlessANearerOneIsLoading)
{
    Pano::Pano& record = make(0);
    service->wanted = {{0, 0, 1}};
    record.update(camera);
    serve({{QuadTileService::url(0, 0, 1), tileImage(150)}});
    record.update(camera);
    ASSERT_EQ(drawnLevels(), std::vector<int>{1});

    // Level 3 loads (its request stays unanswered): the level-1 ancestor is drawn in its place.
    service->wanted = {{1, 1, 3}};
    record.update(camera);
    EXPECT_EQ(drawnLevels(), std::vector<int>{1});
    EXPECT_EQ(draw()[2], 150);

    // A level-2 ancestor in the tile map that is not loaded yet stops the search.
    service->wanted = {{0, 0, 2}};
    record.update(camera);
    service->wanted = {{1, 1, 3}};
    record.update(camera);
    EXPECT_TRUE(drawnLevels().empty());
    // Up to the keep level tiles stay cached when they leave the view; deeper ones are dropped.
    service->wanted = {{0, 0, 1}};
    record.update(camera);
    record.update(camera);
    EXPECT_EQ(record.tileCount(), 3u);
}

TEST_F(PanoRecordTest, DeeperTilesFadeInOverTheirAncestorAndFadeOutOnTop)
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    Pano::Pano& record = make(500);
    service->wanted = {{0, 0, 0}};
    record.update(camera);
    serve({{QuadTileService::url(0, 0, 0), tileImage(40)}});
    record.update(camera);
    ASSERT_EQ(record.activeTiles().size(), 1u);
    EXPECT_TRUE(record.activeTiles()[0]->isOpaque()); // level 0: no fade

    service->wanted = {{1, 0, 1}};
    record.update(camera);
    serve({{QuadTileService::url(1, 0, 1), tileImage(240)}});
    record.update(camera);
    // Fading in: drawn together with its ancestor.
    EXPECT_EQ(drawnLevels(), (std::vector<int>{1, 0}));
    const Pano::PanoTileData& data = *record.activeTiles()[0]->data;
    EXPECT_EQ(data.opacity(), 0.0f);
    animations.update(kOwner, 1000);
    animations.update(kOwner, 1250);
    EXPECT_NEAR(data.opacity(), std::sin(M_PI / 4), 1e-6);
    animations.update(kOwner, 1500);
    record.update(camera);
    EXPECT_EQ(drawnLevels(), std::vector<int>{1});
    // Opaque at the end of its fade: drawn from then on without blending.
    EXPECT_EQ(data.parts[0].material.blendMode, BlendModes::Alpha);
    Render::RenderList settled;
    record.render(settled, 3);
    EXPECT_EQ(data.parts[0].material.blendMode, BlendModes::None);

    record.startFadeOut(200);
    EXPECT_EQ(record.tileCount(), 0u);
    Render::RenderList list;
    record.render(list, 3);
    // Still fully opaque as its fade-out begins, yet blended: the fade goes on.
    EXPECT_EQ(data.opacity(), 1.0f);
    EXPECT_EQ(data.parts[0].material.blendMode, BlendModes::Alpha);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].depth, 101.0f);
    EXPECT_EQ(list.items[0].layerId, 3u);
    service->wanted = {{0, 0, 0}};
    record.update(camera);
    EXPECT_EQ(drawnLevels(), std::vector<int>{1});
    animations.update(kOwner, 2000);
    animations.update(kOwner, 2200);
    EXPECT_EQ(data.opacity(), 0.0f);
}

TEST_F(PanoRecordTest, UndecodableTileIsNeverDrawn)
{
    Pano::Pano& record = make(0);
    service->wanted = {{0, 0, 0}, {1, 0, 0}};
    record.update(camera);
    serve({{QuadTileService::url(0, 0, 0), "not an image"}});
    record.update(camera);
    EXPECT_TRUE(drawnLevels().empty());
    EXPECT_FALSE(record.isReady());
}

TEST_F(PanoRecordTest, PlaceholderSphereSurroundsTheViewer)
{
    Foundation::SharedPtr<Pano::Placeholder> placeholder(new Pano::Placeholder("placeholder.png"));
    request(placeholder, placeholder->textureUrl);
    serve({{"placeholder.png", gradientPng(1, 1, 170)}});
    ASSERT_TRUE(placeholder->activated);
    const double position[3] = {10.0, -20.0, 5.0};
    placeholder->setPosition(position);
    EXPECT_EQ(placeholder->boundsMin[0], -90.0);
    EXPECT_EQ(placeholder->boundsMax[2], 105.0);
    // Seen from its centre in any direction.
    for (const Platform::Vector3& target : {Platform::Vector3{20, -20, 5}, Platform::Vector3{10, -20, -50}}) {
        testsupport::lookAtCamera(camera, Platform::Vector3{10, -20, 5}, target, Platform::Vector3{0, 1, 0.1},
                                  kWidth, 1.0, 1000.0);
        Render::RenderList list;
        rendertest::RendererFixture::addItem(list, *placeholder, 3, 0, placeholder->kind);
        drawList(list, camera);
        EXPECT_EQ(pixelAt(32, 32)[2], 170);
    }
    // An image that cannot be decoded leaves it inactive.
    Foundation::SharedPtr<Pano::Placeholder> broken(new Pano::Placeholder("broken.png"));
    request(broken, broken->textureUrl);
    serve({{"broken.png", "no image"}});
    EXPECT_FALSE(broken->activated);
    EXPECT_FALSE(broken->isDrawable());
}

// A panorama cut from the earth picture: the description (plain and compressed), the tiles a
// view chooses, their pixels on screen and the depth image.
class SphericalPanoramaTest : public PanoRecordTest {
protected:
    void cut(const std::string& options)
    {
        const testsupport::ChildRun run = testsupport::runCommand(std::string(GRIDAL_PANO_TILES) + " --image " +
                                                                  kEarth + " --out " + folder.path() + " " + options);
        ASSERT_EQ(run.status, 0) << run.output;
    }
    // Serves every request below "pano/" from the cut folder until nothing is left.
    void serveFolder()
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            files["pano/" + std::filesystem::relative(entry.path(), folder.path()).string()] =
                std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        serve(files);
    }
    // Looks at the horizon in the direction of azimuth `degrees`.
    void look(double degrees)
    {
        const double a = degrees * M_PI / 180.0;
        testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0},
                                  Platform::Vector3{-std::sin(a), -std::cos(a), 0.0}, Platform::Vector3{0, 0, 1},
                                  kWidth, 1.0, 1000.0);
        camera.horizontalFieldOfView = 60.0;
    }

    testsupport::TempDir folder;
};

TEST_F(SphericalPanoramaTest, EarthPictureOnTheSphere)
{
    tools::Picture earth;
    std::string error;
    ASSERT_TRUE(tools::readPicture(kEarth, earth, error)) << error;
    for (const char* options : {"--levels 3 --tile-size 32", "--levels 2 --tile-size 32 --square --zml"}) {
        SCOPED_TRACE(options);
        cut(options);
        const bool zml = std::string(options).find("zml") != std::string::npos;
        Pano::PanoServiceDescriptor descriptor;
        descriptor.imageRoots = {"pano/"};
        auto spherical = std::make_shared<Pano::SphericalTileService>(descriptor, 0, kOwner);
        spherical->loadDescription(zml ? "pano/config.zml" : "pano/config.xml");
        serveFolder();
        ASSERT_TRUE(spherical->descriptionLoaded);
        ASSERT_TRUE(spherical->depthBuffer);
        auto& depth = static_cast<Pano::PanoDepthBuffer&>(*spherical->depthBuffer);
        ASSERT_EQ(depth.getState(), Resource::Handler::StateActive);
        // The horizon row of the depth image: grey about 128 between near 5 and far 200.
        const double z = 127.5 / 257.0;
        EXPECT_NEAR(depth.depthAt(30.0, 90.0), 2.0 * 200 * 5 / (205 - 195 * z), 2.0);

        service.reset();
        const double origin[3] = {0.0, 0.0, 0.0};
        pano.reset(new Pano::Pano(spherical, kOwner, origin, 0));
        // Azimuth 30: the Pacific at the equator; azimuth 200: Africa.
        for (double azimuth : {30.0, 200.0}) {
            look(azimuth);
            for (int round = 0; round < 3; ++round) {
                pano->update(camera);
                serveFolder();
            }
            pano->update(camera);
            EXPECT_TRUE(pano->isReady());
            const std::array<uint8_t, 4> seen = draw(camera);
            uint8_t expected[3];
            earth.sample(azimuth / 360.0, 0.5, expected);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(seen[c], expected[c], 24) << "azimuth " << azimuth << " channel " << c;
        }
        pano.reset();
    }
}

TEST_F(SphericalPanoramaTest, CutTilesHaveSquarePixelsAtEveryLevel)
{
    // Strips halve their width level by level and keep the full height; squares halve both. The
    // tile's pixels must stay square, or the deeper levels add sharpness across only.
    tools::Picture earth;
    std::string error;
    ASSERT_TRUE(tools::readPicture(kEarth, earth, error)) << error;
    for (const char* options : {"--levels 3 --tile-size 32", "--levels 3 --tile-size 32 --square"}) {
        SCOPED_TRACE(options);
        std::filesystem::remove_all(folder.path() + "/tiles");
        cut(options);
        std::ifstream file(folder.path() + "/config.xml");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::regex tileElement("level=\"(\\d+)\"[^>]*startx=\"([-0-9.e]+)\" starty=\"([-0-9.e]+)\" "
                                     "width=\"([-0-9.e]+)\" height=\"([-0-9.e]+)\" bmwidth=\"(\\d+)\" "
                                     "bmheight=\"(\\d+)\" bmfile=\"([^\"]+)\"");
        int tiles = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), tileElement); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            const int level = std::stoi(m[1]);
            const double startx = std::stod(m[2]), starty = std::stod(m[3]);
            const double width = std::stod(m[4]), height = std::stod(m[5]);
            const int bmwidth = std::stoi(m[6]), bmheight = std::stoi(m[7]);
            SCOPED_TRACE(m[8].str());
            ++tiles;
            EXPECT_EQ(bmwidth, 32);
            EXPECT_DOUBLE_EQ(bmwidth / width, bmheight / height) << "pixels per degree across and down";
            EXPECT_DOUBLE_EQ(bmwidth / width, 32.0 / 180.0 * (1 << level)) << "each level doubles the detail";
            // The file is the size the description gives, and its rows sample the picture where
            // the description says they lie.
            tools::Picture tile;
            ASSERT_TRUE(tools::readPicture(folder.path() + "/" + m[8].str(), tile, error)) << error;
            ASSERT_EQ(tile.bitmap.width, bmwidth);
            ASSERT_EQ(tile.bitmap.height, bmheight);
            for (int row : {0, bmheight / 3, bmheight - 1}) {
                const double polar = starty + height - (row + 0.5) / bmheight * height;
                const double azimuth = startx + 16.5 / bmwidth * width;
                uint8_t expected[3];
                earth.sample(azimuth / 360.0, (180.0 - polar) / 180.0, expected);
                const uint8_t* seen = tile.bitmap.pixels.data() + (static_cast<size_t>(row) * bmwidth + 16) * 3;
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(seen[c], expected[c]) << "row " << row << " channel " << c;
            }
        }
        EXPECT_EQ(tiles, std::string(options).find("square") != std::string::npos ? 2 * (1 + 4 + 16) : 2 * (1 + 2 + 4));
    }
    // Strips taller than a GPU need take are refused before anything is cut.
    const testsupport::ChildRun tall = testsupport::runCommand(std::string(GRIDAL_PANO_TILES) + " --image " + kEarth +
                                                               " --out " + folder.path() + "/tall --levels 6 --tile-size 256");
    EXPECT_EQ(tall.status, 2);
    EXPECT_NE(tall.output.find("makes strip tiles of 8192 rows; at most 4096"), std::string::npos) << tall.output;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/tall"));
}

// Cube faces: six one-colour faces, and the earth picture cut into cube faces by gridal-pano-tiles.
class CubePanoramaTest : public PanoRecordTest {
protected:
    // Updates, serves and draws until the panorama is ready; the pixel in the middle.
    std::array<uint8_t, 4> show(const std::map<std::string, std::string>& files)
    {
        for (int round = 0; round < 3; ++round) {
            pano->update(camera);
            serve(files);
        }
        pano->update(camera);
        EXPECT_TRUE(pano->isReady());
        return draw(camera);
    }
    void look(const Platform::Vector3& direction)
    {
        const Platform::Vector3 up = std::fabs(direction.z) > 0.9 ? Platform::Vector3{0, 1, 0} : Platform::Vector3{0, 0, 1};
        testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0}, direction * 50.0, up, 64, 1.0, 1000.0);
    }
    void start(const std::string& imagePath)
    {
        Pano::PanoServiceDescriptor descriptor;
        descriptor.imageRoots = {"cube/"};
        descriptor.imagePath = imagePath;
        service.reset();
        const double origin[3] = {0.0, 0.0, 0.0};
        pano.reset(new Pano::Pano(std::make_shared<Pano::TalvoCubicTileService>(descriptor, 0, kOwner, 100.0), kOwner,
                                  origin, 0));
    }
    testsupport::TempDir folder;
};

TEST_F(CubePanoramaTest, SixFacesInSixColoursWhereTheCameraLooks)
{
    start("p");
    const char* letters = Pano::TalvoCubicTileService::kFaceLetters;
    std::map<std::string, std::string> files;
    for (int f = 0; f < 6; ++f)
        files[std::string("cube/p_1_") + letters[f] + "_1_1.jpg"] = tileImage(static_cast<uint8_t>(30 + 40 * f));
    // L, R, T, U, B, F lie at -x, +x, +z, -z, -y, +y.
    const Platform::Vector3 directions[6] = {{-1, 0.1, 0.1}, {1, 0.1, 0}, {0.1, 0, 1}, {0, 0.1, -1}, {0.1, -1, 0},
                                             {0, 1, -0.1}};
    for (int f = 0; f < 6; ++f) {
        look(directions[f]);
        EXPECT_EQ(show(files)[2], 30 + 40 * f) << letters[f];
    }
}

TEST_F(CubePanoramaTest, EarthPictureOnTheCube)
{
    tools::Picture earth;
    std::string error;
    ASSERT_TRUE(tools::readPicture(kEarth, earth, error)) << error;
    const testsupport::ChildRun run = testsupport::runCommand(std::string(GRIDAL_PANO_TILES) + " --image " + kEarth +
                                                              " --cube talvo --levels 1 --tile-size 64 --out " +
                                                              folder.path() + "/p");
    ASSERT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::ifstream file(entry.path(), std::ios::binary);
        files["cube/" + entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(files.size(), 6u);
    start("p");
    // Off the faces' middles and above the horizon, so that a mirrored face shows elsewhere.
    for (double azimuth : {30.0, 200.0, 290.0}) {
        const double a = azimuth * M_PI / 180.0;
        const double rise = 0.3;
        look(Platform::Vector3{-std::sin(a), -std::cos(a), rise});
        const std::array<uint8_t, 4> seen = show(files);
        uint8_t expected[3];
        const double polar = std::acos(-rise / std::sqrt(1.0 + rise * rise)) * 180.0 / M_PI;
        earth.sample(azimuth / 360.0, (180.0 - polar) / 180.0, expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(seen[c], expected[c], 24) << "azimuth " << azimuth << " channel " << c;
    }
}

} // namespace
