// The map controller's drawings over the map, over a recording engine whose camera spans a
// chosen number of degrees of longitude per pixel: the course vector's line and marks, the
// scale bar (its rounding, layout and countdown) and the compass.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "map/GridalInterface.h"
#include "map/MapCompass.h"
#include "map/MapController.h"
#include "map/MapScaleView.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"

#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

#include <json/json.h>

#include <cmath>
#include <limits>

namespace {

using apptest::writeFile;
using platform::LocationFix;
namespace ui = app::ui;

constexpr double kKnots5 = 2.572; // metres per second

LocationFix fixAt(double latitude, double longitude, double course, double speed)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.course = course;
    fix.speed = speed;
    return fix;
}

Json::Value parse(const QString& text)
{
    Json::Value value;
    const std::string bytes = text.toStdString();
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(bytes.data(), bytes.data() + bytes.size(), &value, nullptr);
    return value;
}

// Answers the map view's questions: a coordinate for an engine pixel (a fixed latitude, the
// longitude growing by `degreesPerPixel` from the left edge), and the engine's rotation value.
struct Camera {
    double latitude = 59.9, west = 10.0, degreesPerPixel = 1e-5;
    double rotationValue = 0; // as the engine keeps it: 360 - the map's rotation
    int positionQuestions = 0;
    QStringList rotations;

    bool answer(const std::string& text, std::string& out)
    {
        const Json::Value query = parse(QString::fromStdString(text));
        out = "[]";
        if (!query.isObject() || !query["executeOnLayer"].isObject())
            return true;
        const Json::Value inner = query["executeOnLayer"]["query"];
        const std::string name = inner.getMemberNames().empty() ? "" : inner.getMemberNames().front();
        Json::Value result(Json::objectValue);
        if (name == "getPositionForScreenCoordinate") {
            ++positionQuestions;
            result["latitude"] = latitude;
            result["longitude"] = west + inner[name]["x"].asDouble() * degreesPerPixel;
        } else if (name == "getRotation") {
            result["value"] = rotationValue;
        } else if (name == "setRotation") {
            rotations << QString("%1 in %2").arg(inner[name]["value"].asDouble()).arg(inner[name]["time"].asInt());
        } else {
            return true;
        }
        out = Json::writeString(Json::StreamWriterBuilder(), result);
        return true;
    }
};

class MapOverlaysTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeFile(bundle.filePath("talvo@2x.json"), R"({"file":"talvo@2x"})");
        writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"distance_format_short_meters\" = \"%@ m\";\n\"distance_format_short_kilometers\" = \"%@ km\";\n"
                  "\"distance_format_short_nautical_miles\" = \"%@ nm\";\n");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        app::LocationManager::resetInstance();
        engine.onExecute = [this](const std::string& query, std::string& out) { return camera.answer(query, out); };
    }
    void TearDown() override
    {
        controller.reset();
        app::LocationManager::resetInstance();
        app::CoreDataManager::resetInstance();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }

    // A controller whose view is 320 x 480 points.
    app::MapController& make()
    {
        controller = std::make_unique<app::MapController>();
        controller->view()->resize(320, 480);
        controller->view()->show();
        return *controller;
    }
    app::MapViewController& map() { return *controller->mapViewController(); }
    void deliver(const LocationFix& fix)
    {
        app::LocationManager::getInstance();
        platform->location().startUpdatingLocation();
        ASSERT_TRUE(platform->location().setFix(fix));
    }
    // The engine's report of a camera move at a zoom level and map rotation.
    void cameraAt(int level, int rotation = 0)
    {
        map().jsonCallback(map().compositeID(),
                           QString(R"({"action":"cameraPositionChange","options":{"z":%1,"rotation":%2}})")
                               .arg(level)
                               .arg(rotation));
    }

    // The course vector's commands since the calls were last cleared, one line each:
    // "clear 200", "remove GROUP", "mark ID LAT LON TEXT|TEXT ALIGN|ALIGN SIZE", "visible ID yes|no",
    // "line 200 LAT LON LAT LON" (positions to 6 decimals).
    QStringList courseCommands() const
    {
        QHash<int, QString> names;
        names[app::iconIdForText("SEPARATOR_z14")] = "SEPARATOR_z14";
        for (int n = 1; n <= 10; ++n)
            names[app::iconIdForText(QString("SEPARATOR_%1").arg(n))] = QString("SEPARATOR_%1").arg(n);
        const auto at = [](const Json::Value& v, const char* lat, const char* lon) {
            return QString("%1 %2").arg(v[lat].asDouble(), 0, 'f', 6).arg(v[lon].asDouble(), 0, 'f', 6);
        };
        QStringList out;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute"))
                continue;
            const Json::Value query = parse(call.mid(call.indexOf('{'), call.lastIndexOf('}') - call.indexOf('{') + 1));
            const Json::Value inner = query["executeOnLayer"]["query"];
            if (!inner.isObject() || inner.getMemberNames().empty())
                continue;
            const std::string name = inner.getMemberNames().front();
            const Json::Value p = inner[name];
            // Line 202 is the GPS trace, redrawn (or cleared) on every fix by the map view.
            if (name == "clearPoints" && p["id"].asInt() != 202)
                out << QString("clear %1").arg(p["id"].asInt());
            else if (name == "clearPoints")
                continue;
            else if (name == "removeIcons")
                out << QString("remove %1").arg(QString::fromStdString(p["group"].asString()));
            else if (name == "addIcon" && p["group"].asString() == "PoiTypeSeparator") {
                const Json::Value& t = p["texts"];
                out << QString("mark %1 %2 %3|%4 %5|%6 %7")
                           .arg(QString::fromStdString(p["data"].asString()), at(p, "latitude", "longitude"),
                                QString::fromStdString(t[0]["text"].asString()),
                                QString::fromStdString(t[1]["text"].asString()),
                                QString::fromStdString(t[0]["text-alignment"].asString()),
                                QString::fromStdString(t[1]["text-alignment"].asString()))
                           .arg(t[0]["text-size"].asInt());
            } else if (name == "setObjectParameters" && p["group"].asString() == "PoiTypeSeparator")
                out << QString("visible %1 %2").arg(names.value(p["id"].asInt()), p["visible"].asBool() ? "yes" : "no");
            else if (name == "addPoints") {
                QString line = QString("line %1").arg(p["id"].asInt());
                for (const Json::Value& point : p["points"])
                    line += " " + at(point, "y", "x");
                out << line;
            }
        }
        return out;
    }
    QStringList marks() const { return courseCommands().filter(QRegularExpression("^mark ")); }
    // The marks the last drawing shows.
    QStringList visibleMarks() const
    {
        const QStringList commands = courseCommands();
        QStringList shown;
        for (const QString& line : commands.mid(commands.lastIndexOf("clear 200")).filter(QRegularExpression(" yes$")))
            shown << line.section(' ', 1, 1);
        return shown;
    }

    apptest::RecordingEngine engine;
    Camera camera;
    std::unique_ptr<app::MapController> controller;
};

// ---- Course vector

TEST_F(MapOverlaysTest, CourseVectorAtFiveKnotsDrawsTheLineAndElevenMarksWithTheirTexts)
{
    make();
    cameraAt(13);
    deliver(fixAt(60, 10, 90, kKnots5));
    // The first fix only places the boat.
    EXPECT_TRUE(courseCommands().filter(QRegularExpression("^(mark|line)")).isEmpty());
    engine.calls.clear();
    deliver(fixAt(60, 10, 90, kKnots5));
    const QStringList commands = courseCommands();
    ASSERT_EQ(commands.size(), 25) << commands.join('\n').toStdString();
    EXPECT_EQ(commands.mid(0, 2), QStringList({"clear 200", "remove PoiTypeSeparator"}));
    // Course 90 on a north-up map: a = 270, the texts above and below the marks; size 15 at 2x.
    EXPECT_EQ(commands[2], "mark SEPARATOR_z14 60.000000 10.016637  0.5 nm|6 min hcenter,top|hcenter,bottom 30");
    EXPECT_EQ(commands[3], "visible SEPARATOR_z14 yes");
    EXPECT_EQ(commands[4], "mark SEPARATOR_1 60.000000 10.033274  1 nm|12 min hcenter,top|hcenter,bottom 30");
    EXPECT_EQ(commands[22], "mark SEPARATOR_10 60.000000 10.332736  10 nm|120 min hcenter,top|hcenter,bottom 30");
    for (int n = 2; n <= 9; ++n)
        EXPECT_TRUE(commands[2 + 2 * n].contains(QString(" %1 nm|%2 min ").arg(n).arg(12 * n))) << commands[2 + 2 * n].toStdString();
    EXPECT_EQ(commands[24], "line 200 60.000000 10.000000 60.000000 10.332736");
    EXPECT_EQ(visibleMarks().size(), 11);
}

TEST_F(MapOverlaysTest, MarkPositionsFollowTheCourseInSinglePrecision)
{
    make();
    const struct {
        double course;
        const char* halfMile;
        const char* mile1;
        const char* mile10;
    } cases[] = {
        {0, "60.008320 10.000000", "60.016636 10.000000", "60.166367 10.000000"},
        {90, "60.000000 10.016637", "60.000000 10.033274", "60.000000 10.332736"},
    };
    deliver(fixAt(60, 10, 0, kKnots5));
    for (const auto& c : cases) {
        engine.calls.clear();
        controller->createDirectionVector(fixAt(60, 10, c.course, kKnots5));
        const QStringList drawn = marks();
        ASSERT_EQ(drawn.size(), 11) << c.course;
        EXPECT_TRUE(drawn[0].contains(c.halfMile)) << drawn[0].toStdString();
        EXPECT_TRUE(drawn[1].contains(c.mile1)) << drawn[1].toStdString();
        EXPECT_TRUE(drawn[10].contains(c.mile10)) << drawn[10].toStdString();
    }
    // Without a course the vector points north-east: equal metres north and east.
    engine.calls.clear();
    controller->createDirectionVector(fixAt(60, 10, -1, kKnots5));
    const QStringList end = marks().last().split(' ');
    const double north = (end[2].toDouble() - 60) * 111319.49, east = (end[3].toDouble() - 10) * 111319.49 / 2;
    EXPECT_NEAR(north, east, 2);
    EXPECT_NEAR(north, 18520 * M_SQRT1_2, 15);
}

TEST_F(MapOverlaysTest, TextAlignmentFollowsTheAngleBetweenCourseAndMapTruncatedToDegrees)
{
    make();
    deliver(fixAt(60, 10, 0, kKnots5));
    const struct {
        int mapRotation;
        double course;
        bool across;
    } cases[] = {
        {0, 90, true},    {0, 0, false},   {0, -1, false},  {90, 180, true}, {0, 270, true},
        {0, 98.5, true} /* a = 261.5 -> 261 */,           {0, 99.5, false} /* 260.5 -> 260 */,
        {0, 279.5, false} /* 80.5 -> 80 */,               {30, 231, true} /* 99 */,
    };
    for (const auto& c : cases) {
        cameraAt(13, c.mapRotation);
        engine.calls.clear();
        controller->createDirectionVector(fixAt(60, 10, c.course, kKnots5));
        const QString expected = c.across ? "hcenter,top|hcenter,bottom" : "right,vcenter|left,vcenter";
        ASSERT_EQ(marks().size(), 11);
        for (const QString& mark : marks())
            ASSERT_TRUE(mark.contains(expected)) << c.mapRotation << " " << c.course << mark.toStdString();
    }
}

TEST_F(MapOverlaysTest, MarksShowByZoomLevelAndEveryRedrawReplacesTheVector)
{
    make();
    cameraAt(13);
    deliver(fixAt(60, 10, 45, kKnots5));
    deliver(fixAt(60, 10.001, 45, kKnots5));
    const QStringList allMiles{"SEPARATOR_1", "SEPARATOR_2", "SEPARATOR_3", "SEPARATOR_4", "SEPARATOR_5",
                               "SEPARATOR_6", "SEPARATOR_7", "SEPARATOR_8", "SEPARATOR_9", "SEPARATOR_10"};
    const struct {
        int level;
        QStringList shown;
    } cases[] = {{11, allMiles}, {10, {"SEPARATOR_10"}}, {13, QStringList{"SEPARATOR_z14"} + allMiles}, {12, allMiles}};
    for (const auto& c : cases) {
        engine.calls.clear();
        cameraAt(c.level); // the zoom level's change redraws with the new level
        EXPECT_EQ(visibleMarks(), c.shown) << c.level;
        const QStringList commands = courseCommands();
        // Each drawing (the camera's report, then the level's change) first takes the last one away.
        EXPECT_EQ(commands.filter("clear 200").size(), commands.filter(QRegularExpression("^line")).size()) << c.level;
        EXPECT_EQ(commands.first(), "clear 200");
    }
}

TEST_F(MapOverlaysTest, StandingStillOrUnknownSpeedRemovesTheVectorAndDrawsNothing)
{
    make();
    cameraAt(13);
    deliver(fixAt(60, 10, 45, kKnots5));
    for (const double speed : {0.0, -1.0}) {
        engine.calls.clear();
        deliver(fixAt(60, 10, 45, speed));
        EXPECT_EQ(courseCommands(), QStringList({"clear 200", "remove PoiTypeSeparator"})) << speed;
        engine.calls.clear();
        cameraAt(13);
        EXPECT_EQ(courseCommands(), QStringList({"clear 200", "remove PoiTypeSeparator"})) << speed;
    }
}

// When the fixes stop, the vector goes with the live position and comes back with the next
// fix; the map says why in words meanwhile.
TEST_F(MapOverlaysTest, ALostPositionRemovesTheVectorUntilFixesReturn)
{
    make();
    cameraAt(13);
    EXPECT_FALSE(controller->positionStateLabel()->isHidden()) << "no fix yet";
    for (int second = 0; second < 3; ++second) {
        deliver(fixAt(60, 10, 90, kKnots5));
        platform->scheduler().advance(1000);
    }
    EXPECT_TRUE(controller->positionStateLabel()->isHidden());
    engine.calls.clear();
    platform->scheduler().advance(app::LocationManager::getInstance().staleAfterMs());
    EXPECT_EQ(courseCommands(), QStringList({"clear 200", "remove PoiTypeSeparator"}));
    EXPECT_FALSE(controller->positionStateLabel()->isHidden());
    EXPECT_EQ(controller->positionStateLabel()->text(),
              app::TXLocalizedString::getInstance().localizedStringForKey("gps_state_lost"));
    // Camera moves do not bring the old vector back.
    engine.calls.clear();
    cameraAt(13);
    EXPECT_EQ(courseCommands(), QStringList({"clear 200", "remove PoiTypeSeparator"}));
    deliver(fixAt(60, 10, 90, kKnots5));
    EXPECT_TRUE(courseCommands().contains("line 200 60.000000 10.000000 60.000000 10.332736"));
    EXPECT_TRUE(controller->positionStateLabel()->isHidden());
}

// ---- Scale bar

TEST_F(MapOverlaysTest, ScaleBarRoundsToTableLengthsInMetresAndNauticalMiles)
{
    app::MapScaleView scale;
    scale.resize(120, 18);
    const struct {
        bool nautical;
        double metres;
        const char* label;
        unsigned bars;
        double shown; // the round length in the unit of `across`
        double across;
    } cases[] = {
        {false, 1234, "1 km", 2, 1000, 1234},
        {false, 5, "4 m", 2, 4, 5},
        {false, 9.99, "8 m", 2, 8, 9.99},
        {false, 1.5, "2 m", 2, 2, 1.5}, // below the smallest entry: the smallest entry
        {false, 0.4, "2 m", 2, 2, 0.4},
        {false, 57, "40 m", 2, 40, 57},
        {false, 150000, "150 km", 3, 150000, 150000},
        {true, 3.7 * 1852, "3 nm", 3, 3, 3.7},
        {true, 0.45 * 1852, "0.4 nm", 2, 0.4, 0.45},
        {true, 27 * 1852, "20 nm", 2, 20, 27},
        {true, 1852, "1 nm", 1, 1, 1},
        {true, 9.9 * 1852, "8 nm", 2, 8, 9.9},
        {true, 0.15 * 1852, "200 m", 2, 200, 0.15 * 1852}, // short: in metres
    };
    for (const auto& c : cases) {
        scale.setDisplayAsNauticalMiles(c.nautical);
        scale.updateScaleWithDistance(c.metres, 120);
        EXPECT_EQ(scale.labelRight()->text(), c.label) << c.metres;
        EXPECT_EQ(scale.numberOfBars(), c.bars) << c.metres;
        EXPECT_NEAR(scale.barWidth(), c.shown / c.across * 120, 1e-3) << c.metres;
    }
    EXPECT_EQ(scale.labelLeft()->text(), "0");
    // Measured over half the width: twice the metres across the view.
    scale.setDisplayAsNauticalMiles(false);
    scale.updateScaleWithDistance(617, 60);
    EXPECT_EQ(scale.labelRight()->text(), "1 km");
}

TEST_F(MapOverlaysTest, ScaleBarIgnoresAnEmptyWidthAndAnUnchangedUnit)
{
    app::MapScaleView scale;
    scale.resize(120, 18);
    scale.setDisplayAsNauticalMiles(true);
    scale.updateScaleWithDistance(3.7 * 1852, 120);
    for (const float width : {0.0f, -5.0f, std::numeric_limits<float>::denorm_min()}) {
        scale.updateScaleWithDistance(100, width);
        EXPECT_EQ(scale.labelRight()->text(), "3 nm") << width;
        EXPECT_EQ(scale.distanceScreenWidth(), 120) << width;
    }
    // Twice as wide with the same measurement: only a real change of unit recalculates.
    scale.resize(240, 18);
    scale.setDisplayAsNauticalMiles(true);
    EXPECT_EQ(scale.labelRight()->text(), "3 nm");
    scale.setDisplayAsNauticalMiles(false);
    EXPECT_EQ(scale.labelRight()->text(), "10 km"); // 13.7 km across
    scale.setDisplayAsNauticalMiles(true);
    EXPECT_EQ(scale.labelRight()->text(), "6 nm"); // 7.4 nm across
}

TEST_F(MapOverlaysTest, ScaleBarLaysOutInWholeDevicePixelsAndSwapsColoursWhenDark)
{
    app::MapScaleView scale;
    scale.resize(120, 18);
    const struct {
        bool nautical;
        double metres;
        unsigned bars;
        double bar;     // the bar's width at 2 pixels a point
        double segment; // the second segment's start and width
    } cases[] = {
        {false, 1234, 2, 97.0, 48.5}, // 97.2447 -> 97.0; whole 97 / 2
        {false, 17, 3, 106.0, 35.5},  // 15 m of 17: 105.882 -> 106.0; whole 106 / 3 = 35.333 -> 35.5
        {true, 1.2 * 1852, 1, 100.0, 0},
    };
    for (const auto& c : cases) {
        scale.setDisplayAsNauticalMiles(c.nautical);
        scale.updateScaleWithDistance(c.metres, 120);
        ASSERT_EQ(scale.numberOfBars(), c.bars) << c.metres;
        EXPECT_EQ(scale.blackBar().frame, QRectF(0, 15, c.bar, 3)) << c.metres;
        EXPECT_EQ(scale.whiteBar().hidden, c.bars == 1) << c.metres;
        if (c.bars > 1) {
            EXPECT_EQ(scale.whiteBar().frame, QRectF(c.segment, 0, c.segment, 3)) << c.metres;
        }
        // Labels above the bar, as long as it.
        EXPECT_EQ(scale.labelRight()->geometry(), QRect(0, 0, qRound(c.bar), 15)) << c.metres;
        EXPECT_EQ(scale.labelLeft()->geometry(), scale.labelRight()->geometry());
    }
    EXPECT_EQ(scale.blackBar().borderWidth, 0.5);
    EXPECT_EQ(scale.blackBar().background, app::tlv_mapScaleBlackColor());
    scale.setDarkTheme(true);
    EXPECT_EQ(scale.blackBar().background, app::tlv_mapScaleWhiteColor());
    EXPECT_EQ(scale.blackBar().border, app::tlv_mapScaleWhiteColor());
    EXPECT_EQ(scale.whiteBar().background, app::tlv_mapScaleBlackColor());
    EXPECT_EQ(scale.labelRight()->palette().color(QPalette::WindowText), app::tlv_mapScaleWhiteColor());
    EXPECT_EQ(scale.labelLeft()->palette().color(QPalette::WindowText), app::tlv_mapScaleWhiteColor());
    scale.setDarkTheme(false);
    EXPECT_EQ(scale.blackBar().background, app::tlv_mapScaleBlackColor());
    EXPECT_EQ(scale.whiteBar().background, app::tlv_mapScaleWhiteColor());

    // The shared steps' own edges.
    EXPECT_EQ(app::MapScaleView::numberOfDigits(0), 0u);
    EXPECT_EQ(app::MapScaleView::numberOfDigits(9), 1u);
    EXPECT_EQ(app::MapScaleView::numberOfDigits(10), 2u);
    EXPECT_EQ(app::MapScaleView::numberOfDigits(4294967295u), 10u);
    EXPECT_EQ(app::MapScaleView::roundValue(5, {}), 0u);
    EXPECT_EQ(app::MapScaleView::roundValue(95, {10, 15, 20, 30, 40, 60, 80, 90}), 90u);
    EXPECT_EQ(app::MapScaleView::numberOfBarsForRoundedValue(0), 3u);
}

// The bar is measured as the map first draws, for the countdown after a zoom change and at the
// tick after a camera move, and stays shown between times.
TEST_F(MapOverlaysTest, ScaleBarStaysWhileTheMapShowsAndFollowsZoomsAndMoves)
{
    make();
    app::MapScaleView* scale = controller->mapScaleView();
    EXPECT_EQ(scale->geometry(), QRect(10, 480 - 20 - app::MapScaleView::kLabelOverhang, 120,
                                       10 + app::MapScaleView::kLabelOverhang));
    EXPECT_TRUE(scale->displayAsNauticalMiles());
    EXPECT_EQ(controller->mapScaleCooldown(), app::MapController::kMapScaleTicks);

    // 1e-5 degrees a pixel at latitude 59.9: 240 pixels are 134 m across the bar.
    controller->mapViewControllerDidFinishDrawRect(&map());
    EXPECT_EQ(camera.positionQuestions, 2);
    EXPECT_EQ(scale->labelRight()->text(), "100 m");
    platform->scheduler().advance(100);
    EXPECT_NEAR(ui::alpha(scale), 0.5, 0.05); // linear, 0.2 s
    platform->scheduler().advance(100);
    EXPECT_EQ(ui::alpha(scale), 1);
    for (int tick = 1; tick <= app::MapController::kMapScaleTicks; ++tick)
        controller->mapViewControllerDidFinishDrawRect(&map());
    EXPECT_EQ(controller->mapScaleCooldown(), -1);
    // A still chart keeps its scale, and idle ticks ask nothing.
    const int questions = camera.positionQuestions;
    controller->mapViewControllerDidFinishDrawRect(&map());
    platform->scheduler().advance(10000);
    EXPECT_EQ(ui::alpha(scale), 1);
    EXPECT_EQ(camera.positionQuestions, questions);

    // A camera move is measured at the next tick.
    camera.degreesPerPixel = 1e-3;
    controller->jsonCallback(0, R"({"action":"cameraPositionChange","options":{}})");
    controller->mapViewControllerDidFinishDrawRect(&map());
    EXPECT_EQ(camera.positionQuestions, questions + 2);
    EXPECT_EQ(scale->labelRight()->text(), "6 nm"); // 7.2 nautical miles across
    controller->mapViewControllerDidFinishDrawRect(&map());
    EXPECT_EQ(camera.positionQuestions, questions + 2);
    // A zoom change restarts the countdown.
    controller->mapViewControllerWillChangeZoom(&map());
    EXPECT_EQ(controller->mapScaleCooldown(), app::MapController::kMapScaleTicks);
    EXPECT_EQ(ui::alpha(scale), 1);
}

TEST_F(MapOverlaysTest, ScaleBarHidesWhileTheScaleVariesTooMuchAcrossTheView)
{
    make();
    app::MapScaleView* scale = controller->mapScaleView();
    // At latitude 60 the distortion is the longitude span across the bar / 360.
    camera.latitude = 60;
    const auto spanning = [this](double degrees) { camera.degreesPerPixel = degrees / 240; };
    const auto tick = [this] { controller->mapViewControllerDidFinishDrawRect(&map()); };

    controller->mapViewControllerWillChangeZoom(&map());
    spanning(7); // 0.0194
    tick();
    EXPECT_LT(controller->mapScaleCooldown(), 0);
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 0);
    EXPECT_TRUE(scale->labelRight()->text().isEmpty());

    controller->mapViewControllerWillChangeZoom(&map());
    spanning(4.5); // 0.0125: measured, but not shown
    tick();
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 0);
    EXPECT_FALSE(scale->labelRight()->text().isEmpty());
    spanning(3); // 0.0083: shown
    tick();
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 1);
    spanning(4.5); // between the limits the bar stays
    tick();
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 1);
    spanning(6); // 0.0167: hidden at once
    tick();
    EXPECT_LT(controller->mapScaleCooldown(), 0);
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 0);

    // Beyond latitude 86 it never shows, however small the span.
    camera.latitude = 86.5;
    spanning(0.001);
    controller->mapViewControllerWillChangeZoom(&map());
    for (int i = 0; i < 5; ++i)
        tick();
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(scale), 0);
}

TEST_F(MapOverlaysTest, MapTypeSetsTheScaleUnitAndTheme)
{
    make();
    const struct {
        int type;
        bool nautical;
        bool dark;
    } cases[] = {{3, false, false}, {2, false, true}, {1, true, false}, {4, false, true}};
    for (const auto& c : cases) {
        controller->setMapType(c.type, 1);
        EXPECT_EQ(controller->mapScaleView()->displayAsNauticalMiles(), c.nautical) << c.type;
        EXPECT_EQ(controller->mapScaleView()->darkTheme(), c.dark) << c.type;
    }
    // Another map's type leaves this one's scale bar.
    controller->setMapType(1, 2);
    EXPECT_TRUE(controller->mapScaleView()->darkTheme());
}

// ---- Compass

TEST_F(MapOverlaysTest, CompassKeepsItsRotationWithinOneTurnAndTurnsItsImageBack)
{
    app::MapCompass compass;
    const struct {
        double set;
        double kept;
    } cases[] = {{-30, 330}, {720, 0}, {359.5, 359.5}, {-720.25, 359.75}, {15, 15},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
                 {-1e-20, 0}};
    for (const auto& c : cases) {
        compass.setRotation(c.set);
        EXPECT_DOUBLE_EQ(compass.rotation(), c.kept) << c.set;
        EXPECT_DOUBLE_EQ(compass.compassImageView()->transformRotation(), -c.kept) << c.set;
    }
    // Far out values come back at once.
    compass.setRotation(1e300);
    EXPECT_GE(compass.rotation(), 0);
    EXPECT_LT(compass.rotation(), 360);
}

// The compass shows from the start, north up too, and turns with the map at once.
TEST_F(MapOverlaysTest, CompassAlwaysShowsTurnedWithTheMapAndATapTurnsItNorthUp)
{
    make();
    app::MapCompass* compass = controller->mapCompass();
    EXPECT_EQ(compass->geometry(), QRect(20, 80, 38, 38));
    EXPECT_EQ(ui::alpha(compass), 1);
    for (const auto& [engine, shown] : {std::pair{345.0, 15.0}, {330.0, 30.0}, {0.0, 0.0}}) {
        camera.rotationValue = engine;
        controller->mapViewControllerDidRender(&map());
        EXPECT_EQ(compass->rotation(), shown) << engine;
        EXPECT_EQ(ui::alpha(compass), 1) << engine;
    }
    platform->scheduler().advance(1000);
    EXPECT_EQ(ui::alpha(compass), 1);

    deliver(fixAt(60, 10, 90, 0));
    controller->setLocationMode(app::MapController::kModeCourse);
    camera.rotations.clear();
    emit compass->touchUpInside();
    EXPECT_EQ(controller->locationMode(), app::MapController::kModeFree);
    EXPECT_EQ(camera.rotations, QStringList({"360 in 260"}));
}

} // namespace
