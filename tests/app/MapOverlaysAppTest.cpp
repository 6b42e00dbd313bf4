// The course example through gridal-app on the real engine: the course vector's commands at
// 5 knots, the scale bar's label after a zoom, the compass while the map is turned and after
// its press, and both on the screenshot at their frames.
#include "AppRun.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MapOverlaysApp, CourseVectorScaleBarAndCompassOnTheMapScreen)
{
    QTemporaryDir home;
    const apptest::AppRun run = apptest::runApp({"--headless", "--trace-engine", "--home", home.path(), "--script",
                                                 apptest::example("course.txt")},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
    const auto count = [&lines](const QString& pattern) {
        return lines.filter(QRegularExpression(pattern)).size();
    };

    // The second fix draws the vector once; the turn and the zoom redraw it.
    EXPECT_GE(count(R"(engine query 0 .*"addPoints".*"id":200)"), 1) << run.output.toStdString();
    EXPECT_EQ(count(R"(engine query 0 .*"addPoints".*"id":200)"), count(R"(engine query 0 .*"clearPoints".*"id":200)"));
    const struct {
        const char* id;
        const char* distance;
        const char* minutes;
    } marks[] = {{"SEPARATOR_z14", " 0.5 nm", "6 min"}, {"SEPARATOR_1", " 1 nm", "12 min"},
                 {"SEPARATOR_5", " 5 nm", "60 min"},    {"SEPARATOR_10", " 10 nm", "120 min"}};
    for (const auto& mark : marks) {
        const QString pattern = QString(R"("data":"%1".*"text":"%2".*"text":"%3")")
                                    .arg(mark.id, QRegularExpression::escape(mark.distance), mark.minutes);
        EXPECT_GE(count(pattern), 1) << mark.id;
    }
    for (int n = 2; n <= 9; ++n)
        EXPECT_GE(count(QString(R"("data":"SEPARATOR_%1")").arg(n)), 1) << n;

    // The scale bar after the zoom: shown, in nautical miles, its label in the dump.
    const QRegularExpression scaleLine(R"re(scale-bar alpha 1 label "([\d.]+ (nm|m|km))" bars [123] width [\d.]+ unit nm$)re");
    QString label;
    for (const QString& line : lines)
        if (const auto match = scaleLine.match(line); match.hasMatch())
            label = match.captured(1);
    ASSERT_FALSE(label.isEmpty()) << run.output.toStdString();
    EXPECT_EQ(count(QString(R"(dump +QLabel name=mapScale.right .*text="%1")").arg(QRegularExpression::escape(label))), 1)
        << run.output.toStdString();
    EXPECT_EQ(count(R"(dump +MapScaleView name=mapScaleView frame=\(10,452,120,18\))"), 1) << run.output.toStdString();

    // Course up turned the map to 90 degrees: the compass shows; its press turns the map
    // back (the engine's value 360) and hides it.
    // (The press prints at once, before the engine turns the map.)
    const QStringList compass = lines.filter(QRegularExpression("compass rotation"));
    ASSERT_EQ(compass.size(), 3) << run.output.toStdString();
    EXPECT_TRUE(compass[0].endsWith("compass rotation 90 alpha 1")) << compass[0].toStdString();
    EXPECT_TRUE(compass[2].endsWith("compass rotation 0 alpha 0")) << compass[2].toStdString();
    EXPECT_GE(count(R"(engine query 0 .*"setRotation":\{"time":260,"value":360\.0\})"), 1) << run.output.toStdString();
    EXPECT_EQ(count(R"(map-controller mode 1 )"), 1);

    // The screenshot (2 pixels a point): the bar at the bottom left, its first segment in the
    // bar colour and its second white; the compass turned, its north needle to the left.
    const QImage shot(home.filePath("course.png"));
    ASSERT_FALSE(shot.isNull());
    const QColor bar(36, 45, 50), white(254, 254, 254);
    const int barY = 2 * (480 - 10 - 2);
    EXPECT_EQ(shot.pixelColor(2 * 12, barY), bar);
    int whites = 0;
    for (int x = 2 * 12; x < 2 * 130; ++x)
        whites += shot.pixelColor(x, barY) == white ? 1 : 0;
    EXPECT_GT(whites, 10);
    const QColor disc = shot.pixelColor(2 * 39, 2 * (99 - 12)), needle = shot.pixelColor(2 * 31, 2 * 99);
    EXPECT_GT(disc.lightness(), 230) << disc.name().toStdString();
    EXPECT_GT(needle.red(), 150) << needle.name().toStdString();
    EXPECT_LT(needle.green(), 100) << needle.name().toStdString();
}

} // namespace
