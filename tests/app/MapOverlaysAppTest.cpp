// The course example through gridal-app on the real engine: the course vector's commands at
// 5 knots, the scale bar's label after a zoom, the compass while the map is turned and after
// its press, and both on the screenshot at their frames.
#include "AppRun.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <queue>

#include <gtest/gtest.h>

namespace {

// The own ship on a screenshot near `around`: its red middle (the fix) and the bearing of its
// bow on the screen (clockwise from up), the bow being the hull's point farthest from the fix.
struct BoatOnScreen {
    QPointF fix;
    double bow = std::nan("");
};

BoatOnScreen boatOnScreen(const QImage& shot, const QPoint& around, int radius)
{
    const auto red = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return c.red() > 170 && c.green() < 100 && c.blue() < 100;
    };
    const auto hull = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::min({c.red(), c.green(), c.blue()}) > 215;
    };
    const QRect area = QRect(around - QPoint(radius, radius), QSize(2 * radius, 2 * radius)).intersected(shot.rect());
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (red(x, y)) {
                sx += x;
                sy += y;
                ++n;
            }
    BoatOnScreen boat;
    if (n == 0)
        return boat;
    boat.fix = {sx / n, sy / n};
    // The white hull, from the red middle (blended into it where the map turns the picture) out
    // to its dark edge.
    const auto inside = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::max({c.red(), c.green(), c.blue()}) > 150;
    };
    std::vector<bool> seen(static_cast<size_t>(shot.width() * shot.height()));
    std::queue<QPoint> open;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            open.push(boat.fix.toPoint() + QPoint(dx, dy));
    double farthest = -1;
    while (!open.empty()) {
        const QPoint p = open.front();
        open.pop();
        if (!area.contains(p) || seen[static_cast<size_t>(p.y() * shot.width() + p.x())])
            continue;
        seen[static_cast<size_t>(p.y() * shot.width() + p.x())] = true;
        if (!inside(p.x(), p.y()))
            continue;
        const QPointF d = QPointF(p) - boat.fix;
        if (hull(p.x(), p.y()) && std::hypot(d.x(), d.y()) > farthest) {
            farthest = std::hypot(d.x(), d.y());
            boat.bow = std::fmod(std::atan2(d.x(), -d.y()) * 180 / M_PI + 360, 360);
        }
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
            open.push(p + step);
    }
    return boat;
}

// The own ship is a boat centred on the fix, its bow along the course: on a north-up map and
// turned with the map in course-up.
TEST(MapOverlaysApp, TheBoatPointsAlongTheCourse)
{
    QTemporaryDir home;
    const QString script = home.filePath("boat.txt");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(apptest::kAnswerTheGuide) + "tick\nidle\nlocation start\n"
               // Standing (no course vector over the hull), its bow to 60 degrees.
               "fix 59.880 10.700 60 0\nidle\nclock +1000\nfix 59.880 10.700 60 0\nidle\ntick 2\n"
               "screenshot north-up.png\n"
               "lock\nidle\nclock +1000\nfix 59.880 10.700 60 0\nidle\ntick 2\nscreenshot course-up.png\n");
    file.close();
    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--script", script},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    // The map keeps the boat in the middle of the phone's map (2 pixels a point).
    for (const auto& [name, bearing] : {std::pair{"north-up.png", 60.0}, std::pair{"course-up.png", 0.0}}) {
        const QImage shot(home.filePath(name));
        ASSERT_FALSE(shot.isNull()) << name << run.output.toStdString();
        const BoatOnScreen boat = boatOnScreen(shot, {320, 480}, 80);
        EXPECT_NEAR(boat.fix.x(), 320, 3) << name;
        EXPECT_NEAR(boat.fix.y(), 480, 3) << name;
        // Wrapped to -180..180 around the expected bearing.
        EXPECT_NEAR(std::remainder(boat.bow - bearing, 360.0), 0, 8) << name << " bow at " << boat.bow;
    }
}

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

    // Course up turned the map to 90 degrees: the compass shows it; its press turns the map
    // back (the engine's value 360), and the compass stays, north up.
    // (The press prints at once, before the engine turns the map.)
    const QStringList compass = lines.filter(QRegularExpression("compass rotation"));
    ASSERT_EQ(compass.size(), 3) << run.output.toStdString();
    EXPECT_TRUE(compass[0].endsWith("compass rotation 90 alpha 1")) << compass[0].toStdString();
    EXPECT_TRUE(compass[2].endsWith("compass rotation 0 alpha 1")) << compass[2].toStdString();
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

namespace {

// Beside its pin (a course that runs up the screen), each mark's texts keep clear of it: on the
// pin's rows, between the pin's orange and the nearest dark text pixel on either side lies
// open water.
TEST(MapOverlaysApp, CourseMarksTextsKeepClearOfTheirPins)
{
    QTemporaryDir home;
    QFile script(home.filePath("marks.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("location status 3\nlocation start\nposition 59.86 10.62 14\n"
                 "fix 59.86 10.62 0 3\nclock +1000\nfix 59.86 10.62 0 3\nidle\npoi SEPARATOR_z14\n"
                 "mapshot marks.png\n");
    script.close();
    const apptest::AppRun run = apptest::runApp({"--headless", "--device", "phone", "--size", "400x780", "--home",
                                                 home.path(), "--script", script.fileName()},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const auto at = QRegularExpression(R"(poi SEPARATOR_z14 at ([\d.]+) ([\d.]+))").match(run.output);
    ASSERT_TRUE(at.hasMatch()) << run.output.toStdString();
    const QImage shot(home.filePath("marks.png"));
    ASSERT_FALSE(shot.isNull());
    const int px = qRound(at.captured(1).toDouble()), py = qRound(at.captured(2).toDouble());
    // Ink is whatever differs from the open water beside the texts.
    const QColor water = shot.pixelColor(px - 90, py);
    const auto ink = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::abs(c.red() - water.red()) + std::abs(c.green() - water.green()) + std::abs(c.blue() - water.blue()) > 60;
    };
    // On each row of the pin's head: from the line through the pin out to the pin's edge, then
    // across open water to the first text pixel, on either side.
    int leftGap = 1000, rightGap = 1000, rows = 0;
    for (int y = py - 12; y <= py + 12; ++y) {
        int left = px, right = px;
        while (left > px - 20 && ink(left - 1, y))
            --left;
        while (right < px + 20 && ink(right + 1, y))
            ++right;
        if (right - left < 5)
            continue; // the course line alone: not the pin's head
        ++rows;
        for (int x = left - 1; x > px - 80; --x)
            if (ink(x, y)) {
                leftGap = std::min(leftGap, left - x - 1);
                break;
            }
        for (int x = right + 1; x < px + 80; ++x)
            if (ink(x, y)) {
                rightGap = std::min(rightGap, x - right - 1);
                break;
            }
    }
    ASSERT_GT(rows, 3) << "no pin at " << px << "," << py;
    ASSERT_LT(leftGap, 1000) << "no minutes beside the pin";
    ASSERT_LT(rightGap, 1000) << "no miles beside the pin";
    EXPECT_GE(leftGap, 3) << "the minutes come within " << leftGap << " px of the pin";
    EXPECT_GE(rightGap, 3) << "the miles come within " << rightGap << " px of the pin";
}

// The course vector's texts stay upright when the map turns to the course (course up), as on a
// north-up map: the text beside the mile mark is a line of writing, wider than tall, whatever the
// course. Before, they turned with the map (a 45 degree course up tilted them by 45 degrees).
TEST(CourseUpMarksApp, CourseMarksTextsStayUprightOnATurnedMap)
{
    const struct {
        int course;
        bool courseUp;
    } cases[] = {{0, false}, {45, true}, {120, true}, {300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("course %1%2").arg(c.course).arg(c.courseUp ? ", course up" : "").toStdString());
        QTemporaryDir home;
        QFile script(home.filePath("upright.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QByteArray fix = QString("fix 58.80 10.30 %1 3\n").arg(c.course).toUtf8();
        script.write("location status 3\nlocation start\nposition 58.80 10.30 14\n" + fix + "clock +1000\n" + fix +
                     "idle\n" + (c.courseUp ? "lock\nclock +1000\nidle\n" : "") + "map-controller\npoi SEPARATOR_1\n"
                     "mapshot marks.png\n");
        script.close();
        // Open sea off the fjord's mouth, in a window tall enough that the mile mark, 386 px ahead
        // of the boat in the middle, and its texts lie well inside the picture.
        const apptest::AppRun run = apptest::runApp({"--headless", "--device", "phone", "--size", "400x1000", "--scale", "1",
                                                     "--home", home.path(), "--script", script.fileName()},
                                                    QProcessEnvironment::systemEnvironment(), home.path());
        ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
        // The last state printed: the lock's own print comes before the map has turned.
        QRegularExpressionMatch turned;
        for (auto it = QRegularExpression(R"(map-controller mode (-?\d+) .* rotation (-?\d+) )").globalMatch(run.output);
             it.hasNext();)
            turned = it.next();
        ASSERT_TRUE(turned.hasMatch()) << run.output.toStdString();
        EXPECT_EQ(turned.captured(2).toInt(), c.courseUp ? c.course : 0) << "the map turned to the course";
        const auto at = QRegularExpression(R"(poi SEPARATOR_1 at ([\d.]+) ([\d.]+))").match(run.output);
        ASSERT_TRUE(at.hasMatch()) << run.output.toStdString();
        const QImage shot(home.filePath("marks.png"));
        ASSERT_FALSE(shot.isNull());
        const int px = qRound(at.captured(1).toDouble()), py = qRound(at.captured(2).toDouble());
        ASSERT_TRUE(shot.rect().contains(QRect(px - 20, py - 60, 190, 121))) << "the mark at " << px << "," << py;
        // The miles' text right of the pin (on a course-up map the vector runs straight up):
        // whatever differs from the water beside it.
        const QColor water = shot.pixelColor(px + 150, py + 60);
        QRect ink;
        for (int y = py - 60; y <= py + 60; ++y)
            for (int x = px + 14; x <= px + 120; ++x) {
                const QColor p = shot.pixelColor(x, y);
                if (std::abs(p.red() - water.red()) + std::abs(p.green() - water.green()) +
                        std::abs(p.blue() - water.blue()) > 60)
                    ink |= QRect(x, y, 1, 1);
            }
        ASSERT_FALSE(ink.isEmpty()) << "no text right of the mark at " << px << "," << py;
        // " 1 nm" in 15-point letters: about 35 pixels wide and 11 tall when upright.
        EXPECT_GT(ink.width(), 2 * ink.height()) << ink.width() << " x " << ink.height();
    }
}

} // namespace
