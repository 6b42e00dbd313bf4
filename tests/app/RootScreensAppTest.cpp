// The two root screens' examples through gridal-app on the real engine, the map on a loopback
// tile server: the layout constants after each step, and screenshots with the map where the
// constants leave it and the panels where they put them.
#include "AppFixture.h"
#include "AppRun.h"
#include "HarbourTiles.h"

#include <QImage>
#include <QRegularExpression>

namespace {

const QColor kSea(40, 120, 200);

// The run of an example on a fresh home with the map's tiles on a loopback server; `work` gets
// the screenshots.
apptest::AppRun runExample(const QStringList& device, const char* script, const QString& work)
{
    testsupport::LoopbackHttpServer server;
    EXPECT_TRUE(server.start());
    apptest::serveHarbour(server, kSea);
    QTemporaryDir home, bundle;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    EXPECT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        settings["MAP_TILE_URLS"] = apptest::harbourTileUrls(server);
    }));
    const QStringList options = QStringList{"--headless", "--home", home.path(), "--bundle", bundle.path()} + device +
                                QStringList{"--script", apptest::example(script)};
    apptest::AppRun run = apptest::runApp(options, QProcessEnvironment::systemEnvironment(), work);
    server.stop();
    return run;
}

// The "root" lines, two a step (constants, then state), joined into one line a step.
QStringList steps(const QString& output)
{
    const QStringList lines = output.split('\n').filter(QRegularExpression("^t=\\d+ root "));
    QStringList joined;
    for (int i = 0; i + 1 < lines.size(); i += 2)
        joined << lines[i].section(" root ", 1) + " " + lines[i + 1].section(" root ", 1);
    return joined;
}

bool isSea(const QImage& shot, int xPoints, int yPoints)
{
    const QColor pixel = shot.pixelColor(2 * xPoints, 2 * yPoints);
    return std::abs(pixel.red() - kSea.red()) + std::abs(pixel.green() - kSea.green()) +
               std::abs(pixel.blue() - kSea.blue()) < 30;
}

TEST(RootScreensApp, TabletExampleMovesThePanelsAndPublishesTheMapArea)
{
    QTemporaryDir work;
    const apptest::AppRun run = runExample({"--device", "pad", "--size", "768x1024"}, "tablet-root.txt", work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList s = steps(run.output);
    ASSERT_EQ(s.size(), 10) << run.output.toStdString();
    // Each step's expected pieces: the constants and state that step is about.
    const QStringList expected[] = {
        {"homeViewLeading=-320", "rightSideTrailing=-250", "instrumentsBottom=0", "instrumentsHeight=130",
         "navigationBottom=0", "deviceSize=768x1024", "homeButton=shown"},
        {"homeViewLeading=0", "clearButtonToHomeButtonConstraint=off", "deviceSize=448x1024", "homeButton=hidden"},
        {"homeViewLeading=-320", "deviceSize=768x1024", "homeButton=shown"},
        {"instrumentsHeight=200", "instrumentsBottom=0", "expandRotation=3.14159", "instrumentsFullOn=yes"},
        {"rightSideTrailing=0", "instrumentsBottom=-130", "deviceSize=774x768", "collapseButtonRight=1",
         "expandButton=0"},
        {"rightSideTrailing=-250", "instrumentsBottom=0", "instrumentsHeight=130", "instrumentsFullOn=no",
         "deviceSize=1024x768"},
        {"AISButton=shown,selected", "AISSearchButton=shown", "AISDialog=1"},
        // The shipped settings name no AIS service: the callout says so and stays.
        {"AISDialog=1"},
        {"navigationBottom=-120", "navigationShadow=1", "homeViewLeading=-320", "deviceSize=768x1024"},
        {"navigationBottom=0", "navigationShadow=0"},
    };
    for (int i = 0; i < 10; ++i)
        for (const QString& piece : expected[i])
            EXPECT_TRUE(s[i].split(' ').contains(piece)) << "step " << i << ": " << s[i].toStdString();

    // The home panel's 320 points at the left, the map beside it.
    const QImage home(QDir(work.path()).filePath("tablet-home.png"));
    ASSERT_EQ(home.size(), QSize(1536, 2048));
    EXPECT_FALSE(isSea(home, 160, 500));
    EXPECT_TRUE(isSea(home, 330, 500));
    EXPECT_TRUE(isSea(home, 700, 500));
    // Landscape with the large instruments: the map left of the 250-point right-side panel,
    // no strip at the bottom.
    const QImage instruments(QDir(work.path()).filePath("tablet-instruments.png"));
    ASSERT_EQ(instruments.size(), QSize(2048, 1536));
    EXPECT_TRUE(isSea(instruments, 760, 400));
    EXPECT_FALSE(isSea(instruments, 790, 400));
    EXPECT_TRUE(isSea(instruments, 400, 760));
    // Navigating: the navigation panel's 120 points above the 130-point strip, the map above.
    const QImage root(QDir(work.path()).filePath("tablet-root.png"));
    ASSERT_EQ(root.size(), QSize(1536, 2048));
    EXPECT_TRUE(isSea(root, 400, 400));
    EXPECT_TRUE(isSea(root, 400, 1024 - 250 - 5));
    EXPECT_FALSE(isSea(root, 400, 1024 - 250 + 5));
    EXPECT_FALSE(isSea(root, 400, 1024 - 60));
}

TEST(RootScreensApp, PhoneExamplePresentsTheMenuAndMovesItsPanels)
{
    QTemporaryDir work;
    const apptest::AppRun run = runExample({"--device", "phone"}, "phone-root.txt", work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList s = steps(run.output);
    ASSERT_EQ(s.size(), 12) << run.output.toStdString();
    const QStringList expected[] = {
        {"instrumentsBottom=0", "navigationBottom=-90", "longHoldTop=0", "presents=none"},
        {"presents=HomeNavigationViewController"},
        {"navigationBottom=0", "presents=none"},
        {"navigationBottom=-90"},
        {"longHoldTop=200", "closeLongHoldButton=shown"},
        {"longHoldTop=0", "closeLongHoldButton=hidden"},
        {"presents=FullInstrumentsViewController_iPhone"},
        {"presents=none"},
        {"AISButton=shown,selected", "AISDialog=1"},
        {"instrumentsBottom=-90", "AISSearch=embedded", "AISDialog=0", "expandButton=0"},
        {"instrumentsBottom=0", "AISSearch=none", "AISDialog=0", "expandButton=1"},
        {"navigationBottom=0"},
    };
    for (int i = 0; i < 12; ++i)
        for (const QString& piece : expected[i])
            EXPECT_TRUE(s[i].split(' ').contains(piece)) << "step " << i << ": " << s[i].toStdString();

    // The map full-screen, the 90-point navigation panel above the 90-point strip.
    const QImage shot(QDir(work.path()).filePath("phone-root.png"));
    ASSERT_EQ(shot.size(), QSize(640, 960));
    EXPECT_TRUE(isSea(shot, 160, 200));
    EXPECT_TRUE(isSea(shot, 160, 480 - 180 - 5));
    EXPECT_FALSE(isSea(shot, 160, 480 - 180 + 5));
    EXPECT_FALSE(isSea(shot, 160, 480 - 45));
}

} // namespace
