// The home menu's example through gridal-app on a phone: the sections printed, the aerial map
// chosen, the boat's size edited, and the screenshot's picker.
#include "AppFixture.h"
#include "AppRun.h"
#include "look/Talvo.h"

#include <QImage>
#include <QRegularExpression>

namespace {

TEST(HomeMenuApp, ExampleListsTheSectionsChoosesTheAerialMapAndEditsTheBoat)
{
    QTemporaryDir home, work;
    const QStringList options{"--headless", "--device", "phone", "--home", home.path(), "--script"};
    const apptest::AppRun run = apptest::runApp(options + QStringList{apptest::example("home-menu.txt")},
                                                QProcessEnvironment::systemEnvironment(), work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;
    const QStringList sections = out.split('\n').filter(" home section ");
    ASSERT_EQ(sections.size(), 14) << out.toStdString();
    const QStringList fixed{"0 rows=1 heights=144", "1 rows=4 heights=40,40,40,40", "2 rows=4 heights=40,40,40,40",
                            "3 rows=1 heights=208", "4 rows=1 heights=40"};
    for (int i = 0; i < fixed.size(); ++i)
        EXPECT_TRUE(sections[i].endsWith("home section " + fixed[i])) << sections[i].toStdString();
    // The disclaimers: measured, each at least the padding and at most 108.
    const QRegularExpression measured(R"(home section (5 rows=2|6 rows=6) heights=([0-9,]+)$)");
    for (int i = 5; i < 7; ++i) {
        const auto match = measured.match(sections[i]);
        ASSERT_TRUE(match.hasMatch()) << sections[i].toStdString();
        for (const QString& height : match.captured(2).split(','))
            EXPECT_TRUE(height.toInt() > 8 && height.toInt() <= 108) << sections[i].toStdString();
    }
    EXPECT_TRUE(out.contains(R"(home row 1.0 "Search")")) << out.toStdString();
    EXPECT_TRUE(out.contains(R"(home row 2.0 "AIS ships" switch=)"));
    EXPECT_TRUE(out.contains(R"(home row 6.5 "Version )"));
    // "About the maps" names what the tiles are made from here, and no one else's charts.
    // (Printed at each "home print": the first print's rows.)
    const QStringList about = out.split('\n').filter(QRegularExpression(R"( home row 6\.[0-4] )")).mid(0, 5);
    ASSERT_EQ(about.size(), 5) << out.toStdString();
    for (const char* source : {"GSHHG shoreline", "GMT", "whole-earth picture"})
        EXPECT_TRUE(about.join('\n').contains(source)) << source << "\n" << about.join('\n').toStdString();
    for (const char* claim : {"licensed", "national", "administration", "authority"})
        EXPECT_FALSE(about.join('\n').contains(claim, Qt::CaseInsensitive)) << claim;
    const QStringList pickers = out.split('\n').filter(" home maptype ");
    ASSERT_EQ(pickers.size(), 2);
    EXPECT_TRUE(pickers[0].contains("item=0")) << pickers[0].toStdString();
    EXPECT_TRUE(pickers[1].contains("item=2")) << pickers[1].toStdString();
    const QStringList posts = out.split('\n').filter("post kNotificationMapTypeChanged");
    ASSERT_EQ(posts.size(), 1) << out.toStdString();
    EXPECT_TRUE(posts[0].contains(R"("mapId":1)") && posts[0].contains(R"("mapType":2)")) << posts[0].toStdString();
    const QStringList boats = out.split('\n').filter(" home boat ");
    ASSERT_EQ(boats.size(), 2);
    EXPECT_TRUE(boats[1].contains(R"(size="12.7 ft")")) << boats[1].toStdString();

    // The screenshot: the picker's selected circle in the action colour.
    const QImage shot(QDir(work.path()).filePath("home-menu.png"));
    ASSERT_FALSE(shot.isNull());
    const QColor action = app::tlv_actionColor();
    int ring = 0;
    for (int y = 0; y < std::min(shot.height(), 400); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            ring += std::abs(pixel.red() - action.red()) + std::abs(pixel.green() - action.green()) +
                        std::abs(pixel.blue() - action.blue()) < 40;
        }
    EXPECT_GT(ring, 50);
}

} // namespace
