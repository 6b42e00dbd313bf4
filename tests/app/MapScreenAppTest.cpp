// The map screen example through gridal-app on the real engine: the map follows a recorded
// track, the lock button goes through its modes with their callouts, and the screenshot shows
// the boat near the centre and the two buttons at the bottom right.
#include "AppRun.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MapScreenApp, TrackFollowedLockModesAndTheScreen)
{
    QTemporaryDir home;
    const apptest::AppRun run = apptest::runApp({"--headless", "--trace-engine", "--home", home.path(), "--script",
                                                 apptest::example("map-screen.txt")},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);

    // Mode, button image and callout text after the first fix and after each press.
    QStringList states;
    const QRegularExpression state(R"re(map-controller mode (-?\d) image (\w+) .* callout [\d.]+ "(.*)"$)re");
    for (const QString& line : lines)
        if (const auto match = state.match(line); match.hasMatch())
            states << match.captured(1) + " " + match.captured(2) + " " + match.captured(3);
    ASSERT_GE(states.size(), 4) << run.output.toStdString();
    EXPECT_EQ(states.mid(0, 4), QStringList({"2 LockFixed Boat fixed", "0 LockCourse Course up",
                                             "1 LockFree Free map", "2 LockFixed Boat fixed"}));

    // Every further fix moves the map over 260 ms; course up turns it to the course (45 degrees,
    // the engine's value 315) and free turns it back to north (360).
    const QStringList moves = lines.filter(QRegularExpression(R"(engine query 0 .*"setPosition".*"time":260\.0)"));
    EXPECT_GE(moves.size(), 5) << run.output.toStdString();
    const QStringList turns = lines.filter(QRegularExpression(R"(engine query 0 .*"setRotation")"));
    ASSERT_GE(turns.size(), 2);
    EXPECT_TRUE(turns.first().contains(R"("value":315.0)")) << turns.first().toStdString();
    EXPECT_TRUE(turns.last().contains(R"("value":360.0)")) << turns.last().toStdString();

    // The dump holds both buttons and the callout with its text.
    EXPECT_FALSE(lines.filter(QRegularExpression(R"(dump +TVUIBlueButtonWithShadow name=lockButton frame=\(208,422,38,38\))")).isEmpty());
    EXPECT_FALSE(lines.filter(QRegularExpression(R"(dump +TVUIBlueButtonWithShadow name=locationButton frame=\(262,422,38,38\))")).isEmpty());
    EXPECT_FALSE(lines.filter(QRegularExpression(R"(dump +QLabel name=callout.title .*text="Free map")")).isEmpty());

    // The screenshot (2 pixels a point): the boat's icon within 20 points of the centre, the
    // buttons' faces at the bottom right in the same colour, the map itself dark.
    const QImage shot(home.filePath("map-screen.png"));
    ASSERT_FALSE(shot.isNull());
    const QColor dark = shot.pixelColor(20, 20);
    int boat = 0;
    for (int y = 480 - 40; y < 480 + 40; ++y)
        for (int x = 320 - 40; x < 320 + 40; ++x)
            boat += shot.pixelColor(x, y) != dark ? 1 : 0;
    EXPECT_GT(boat, 20);
    const QColor lock = shot.pixelColor(2 * 208 + 4, 2 * 422 + 4), locate = shot.pixelColor(2 * 262 + 4, 2 * 422 + 4);
    EXPECT_EQ(lock, locate);
    EXPECT_NE(lock, dark);
}

} // namespace
