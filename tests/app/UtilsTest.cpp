// Texts and numbers shown to boaters, geometry on locations, images of widgets, the download
// helper, the location source and the small helpers. Fixed locale (C) and time zone (UTC).
#include "AppFixture.h"
#include "boating/AISManagerState.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <ctime>
#include <tuple>

namespace {

using apptest::AppFixture;
using app::Utils;

// Only the two coordinates are set here. Speed, course and timestamp keep the defaults of
// LocationFix, so a test that depends on them has to assign them afterwards.
platform::LocationFix at(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

// `metres` due north of 0, 0 on the sphere the utilities use.
platform::LocationFix north(double metres)
{
    // Arc length over radius gives radians, then degrees: 1852 m becomes about 0.01666 degrees of
    // latitude. The radius has to equal the one in Utils, because the distance checks below allow
    // an error of only 1e-6 m.
    return at(metres / 6371000.0 * 180.0 / M_PI, 0);
}

class UtilsTest : public AppFixture {
protected:
    void SetUp() override
    {
        // tzset makes the C library read TZ again, so it has to follow the assignment. Both come
        // before the base set-up, so whatever that builds already works in UTC.
        qputenv("TZ", "UTC");
        tzset();
        // The C locale fixes the decimal point; under a locale with a decimal comma, expectations
        // such as "1.5 nm" could fail.
        QLocale::setDefault(QLocale::c());
        AppFixture::SetUp();
        // The blank before each unit is part of the translated value. It is what separates number
        // and unit in the long forms, such as "1851 m".
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"meters\" = \" m\";\n\"kilometers\" = \" km\";\n\"nautical_miles\" = \" nm\";\n");
        // The location manager is one shared instance, so it is dropped before and after each
        // test; otherwise a current location or trace could leak into the next one.
        app::LocationManager::resetInstance();
    }
    void TearDown() override
    {
        app::LocationManager::resetInstance();
        // The unit setting lives in the shared AppModel and DistanceTexts switches it off, so it
        // is put back for whichever test runs next.
        app::AppModel::getAppModel().nauticalMilesActive = true;
        AppFixture::TearDown();
    }
};

TEST_F(UtilsTest, DistanceTexts)
{
    // Short forms cut instead of rounding where no decimals are shown: 1851.9 gives "1851m" and
    // 1500 gives "1km". Nautical miles start at exactly 1852 m and show two decimals, so 2778 /
    // 1852 gives "1.50nm".
    const struct {
        bool nautical;
        double metres;
        const char* text;
    } shortForms[] = {{true, 1851.9, "1851m"}, {true, 1852, "1.00nm"}, {true, 2778, "1.50nm"},
                      {false, 999, "999m"},   {false, 1500, "1km"},   {false, 0, "0m"}};
    for (const auto& c : shortForms) {
        app::AppModel::getAppModel().nauticalMilesActive = c.nautical;
        EXPECT_EQ(Utils::distanceText(c.metres, false), c.text) << c.metres;
    }
    // The last row above left nautical miles off, so this reads in kilometres: 2.778 is cut to 2,
    // and the second argument adds the blank before the unit.
    EXPECT_EQ(Utils::distanceText(2778, true), "2 km");

    // Long forms take the unit from their argument and round: 9999 / 1852 = 5.399 gives "5.4 nm",
    // and a trailing ".0" is dropped. Metric texts stay in metres below 10000, then show one
    // decimal up to 60 km and none from there, so 60600 gives "61 km".
    const struct {
        double metres;
        bool metric;
        const char* text;
    } longForms[] = {{1851, false, "1851 m"},    {1852, false, "1 nm"},    {9999, false, "5.4 nm"},
                     {10000, false, "5.4 nm"},   {1851, true, "1851 m"},   {9999, true, "9999 m"},
                     {10000, true, "10 km"},     {59999, true, "60 km"},   {12345, true, "12.3 km"},
                     {60000, true, "60 km"},     {60600, true, "61 km"},   {2778, false, "1.5 nm"}};
    for (const auto& c : longForms)
        EXPECT_EQ(Utils::getDistanceInString(c.metres, c.metric), c.text) << c.metres << " " << c.metric;

    // From the device's location: 0 before any fix, then the distance.
    app::AppModel::getAppModel().nauticalMilesActive = true;
    auto& location = app::LocationManager::getInstance();
    // The platform source is started directly. Going through the manager's start() would only ask
    // for permission, since the authorization status is still 0 at this point.
    platform->location().startUpdatingLocation();
    // Without a current location the distance is 0, so a caller cannot tell "unknown" from
    // "already there" by the number alone.
    EXPECT_EQ(Utils::getDistance(north(500)), 0);
    platform->location().setFix(at(0, 0));
    ASSERT_TRUE(location.currentLocation());
    EXPECT_NEAR(Utils::getDistance(north(500)), 500, 1e-6);
    EXPECT_EQ(Utils::getStringWithDistance(north(3704)), "2.00nm");

    // Texts shown in capitals keep the one spelling of the nautical mile.
    const struct {
        // The unit survives after a digit, a blank or a bracket, but not inside a word: "unmoored"
        // and "nmea" both contain the letters nm and are capitalised in full.
        const char* text;
        const char* shown;
    } capitals[] = {{"Trip (nm)", "TRIP (nm)"}, {"12.3nm", "12.3nm"},  {"1.5 nm", "1.5 nm"},
                    {"nm nm", "nm nm"},         {"Distance:", "DISTANCE:"}, {"unmoored", "UNMOORED"},
                    {"nmea", "NMEA"},           {"", ""}};
    for (const auto& c : capitals)
        EXPECT_EQ(Utils::upperCasedKeepingNauticalMiles(c.text), c.shown) << c.text;
}

TEST_F(UtilsTest, CoordinatesAndCompassPoints)
{
    // The fraction of a degree times 60 gives the minutes: 0.91 * 60 = 54.600. For -0.0001 the
    // degree part is 0, so the W has to come from the sign of the whole value. Cutting 59.123456
    // to whole arc-seconds would show 07.400 instead of 07.407.
    const struct {
        double latitude, longitude;
        const char *latitudeText, *longitudeText;
    } coordinates[] = {{59.5, 10.75, "59°30.000N", "10°45.000E"},
                       {-0.5, -10.25, "0°30.000S", "10°15.000W"},
                       {59.91, -0.0001, "59°54.600N", "0°00.006W"},
                       // The full value, rounded to the thousandth of a minute shown (never cut
                       // to whole arc-seconds first), carried into the degree where it rounds up.
                       {59.10, 10.9999999, "59°06.000N", "11°00.000E"},
                       {59.123456, 5.0000083, "59°07.407N", "5°00.000E"}};
    for (const auto& c : coordinates) {
        const QVariantMap texts = Utils::coordinateStrings(at(c.latitude, c.longitude));
        EXPECT_EQ(texts.value("latitude").toString(), c.latitudeText);
        EXPECT_EQ(texts.value("longitude").toString(), c.longitudeText);
    }
    // With no location the result still holds both keys, with the plain text "0.0" instead of a
    // formatted coordinate.
    EXPECT_EQ(Utils::coordinateStrings(std::nullopt), (QVariantMap{{"latitude", "0.0"}, {"longitude", "0.0"}}));

    // Each of the sixteen points covers 22.5 degrees centred on its direction, and the lower edge
    // belongs to the sector: 11.25 is already NNE and 348.75 is N again. Values from -11.25 up to
    // but not including 360 have a name; anything outside, and NaN, gives an empty text.
    const struct {
        double course;
        const char* name;
    } courses[] = {{350, "N"}, {-5, "N"}, {-11.25, "N"}, {11.25, "NNE"}, {11.24, "N"}, {90, "E"},
                   {348.74, "NNW"}, {348.75, "N"}, {360, ""}, {-11.26, ""}, {std::nan(""), ""}};
    for (const auto& c : courses)
        EXPECT_EQ(Utils::compassDirectionFromCourseValue(c.course), c.name) << c.course;
}

TEST_F(UtilsTest, TravelAndArrivalTimes)
{
    const auto origin = at(0, 0);
    // One knot is 1852 m per hour, so 25 * 1852 m at 1 knot takes 25 hours and reads "1d 01:00",
    // while 3 * 1852 m at 2 knots takes 1.5 hours. Below an hour a single unit is shown. A speed
    // of zero or less gives "-", as no arrival can be computed.
    const struct {
        double metres, knots;
        const char* text;
    } times[] = {{1852, 1, "01:00"},       {1852, 60, "1 min"},   {1852, 0, "-"},       {1852, -3, "-"},
                 {1852 * 25, 1, "1d 01:00"}, {1852, 3600, "1 s"}, {1852 * 3, 2, "01:30"}};
    for (const auto& c : times)
        EXPECT_EQ(Utils::timeStringFrom(origin, north(c.metres), c.knots), c.text) << c.metres << " " << c.knots;

    // The manual clock starts at midnight, 1 June 2025.
    platform->scheduler().advance(20 * 3600 * 1000);
    EXPECT_EQ(Utils::etaString(10, 5), "22:00");
    // Distance over speed is the time in hours: 30 / 5 = 6 hours from 20:00 passes midnight, so
    // the day and month are put before the time. The 2 hours above stay within the day and show
    // the time alone.
    EXPECT_EQ(Utils::etaString(30, 5), "02/6 02:00");
    EXPECT_EQ(Utils::etaString(1, 0), "-");
    const QDateTime june1 = QDateTime(QDate(2025, 6, 1), QTime(23, 59), QTimeZone::utc());
    // Calendar days are counted, not spans of 24 hours: two minutes after 23:59 is already the
    // next day, while an hour before it is still the same one.
    EXPECT_EQ(Utils::daysBetweenDate(june1, june1.addSecs(120)), 1);
    EXPECT_EQ(Utils::daysBetweenDate(june1, june1.addSecs(-3600)), 0);
    EXPECT_EQ(Utils::getLocalizedDayNameFromDate(june1), "Sunday");
    EXPECT_NEAR(Utils::mpsToKnots(1852.0 / 3600), 1, 1e-12);
}

TEST_F(UtilsTest, PhoneNumbersByCountry)
{
    // Separators are removed before the digits are grouped, and the case of the country code does
    // not matter. Eight Norwegian digits starting with 9 or 4 are grouped 3-2-3, the one starting
    // with 2 in pairs; seven digits stay ungrouped.
    const struct {
        const char *number, *country, *text;
    } cases[] = {{"91234567", "NO", "912 34 567"},   {"41 23-45 67", "no", "412 34 567"},
                 {"22334455", "NO", "22 33 44 55"},  {"1234567", "NO", "1234567"},
                 {"12 34 56 78", "DK", "12 34 56 78"}, {"1234-567", "DGS", "1234567"},
                 {"12345678", "SE", "12345678"}};
    for (const auto& c : cases)
        EXPECT_EQ(Utils::formatPhonenumberForCountry(c.number, c.country), c.text) << c.number;
    EXPECT_EQ(Utils::formatPhonenumber("91234567"), "912 34 567"); // the local setting is "NO"

    // Blanks, dashes and slashes go, the leading plus stays. A text without digits comes back
    // unchanged, blank included.
    EXPECT_EQ(Utils::getValidPhoneNumber("+47 912-34 567/"), "+4791234567");
    EXPECT_EQ(Utils::getValidPhoneNumber("call me"), "call me");
}

TEST_F(UtilsTest, HtmlColoursAndNames)
{
    EXPECT_EQ(Utils::convertHTMLTextIntoText("a<br>b <b>c</b>"), "a\nb c");
    EXPECT_EQ(Utils::convertHTMLTextIntoText("x<BR />y<br/>&quot;z\u00a0"), "x\ny\n z");
    // An empty input gives a null string, not merely an empty one; isNull tells the two apart,
    // where a comparison with "" would not.
    EXPECT_TRUE(Utils::convertHTMLTextIntoText("").isNull());

    const QColor colour = Utils::colorFromHex(0x3366CC, 0.5);
    EXPECT_EQ(colour.red(), 0x33);
    EXPECT_EQ(colour.green(), 0x66);
    EXPECT_EQ(colour.blue(), 0xCC);
    EXPECT_NEAR(colour.alphaF(), 0.5, 0.01);

    // The lowest free number from 1 is chosen, so a gap is filled: 1 and 3 give 2. The maximum
    // itself can still be handed out, as the row with 3 shows. Names that do not begin with the
    // prefix, or have no number after it, block nothing.
    const struct {
        QStringList names;
        int max;
        int number;
    } numbers[] = {{{}, 999, 1},
                   {{"Route 1", "Route 3"}, 999, 2},
                   {{"Route 1", "Route 2", "Harbour"}, 999, 3},
                   {{"Route 1", "Route 2"}, 3, 3},
                   {{"My Route 1", "Route x"}, 999, 1}}; // both read as 0
    for (const auto& c : numbers)
        EXPECT_EQ(Utils::nextAvailableNumberOfString("Route", c.names, c.max), c.number) << c.names.join(",").toStdString();

    // UTF-8 is the default, so é becomes two escaped bytes; with Latin-1 below it is one. A blank
    // becomes %20, and the reserved characters &, = and / are escaped too.
    EXPECT_EQ(app::urlEncode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(app::urlEncode("é", QStringConverter::Latin1), "%E9");
    // Both helpers hand the block a string by reference and return it afterwards: this one starts
    // from an empty string, the next from the given text.
    EXPECT_EQ(app::stringWithBlock([](QString& s) { s += "ab"; }), "ab");
    EXPECT_EQ(app::modifyWithBlock("ab", [](QString& s) { s.chop(1); }), "a");
}

TEST_F(UtilsTest, BearingsBoxesPathsAndDeadReckoning)
{
    EXPECT_NEAR(Utils::getAngleBetween(at(0, 0), at(0, 1)), 90, 1e-4);
    // Bearings run clockwise from north in 0 to 360, so due west is 270 and not -90.
    EXPECT_NEAR(Utils::getAngleBetween(at(0, 0), at(0, -1)), 270, 1e-4);
    EXPECT_NEAR(app::bearingToLocation(at(0, 0), at(-1, 0)), 180, 1e-9);
    // The first bearing of the great circle is about 315.004 here, not exactly 315, because
    // meridians draw together away from the equator; hence the wider tolerance.
    EXPECT_NEAR(app::bearingToLocation(at(0, 0), at(1, -1)), 315, 0.01);

    // One location gives a box of zero size, not an absent one. The result may be dereferenced
    // only because the list is not empty; the empty list further down yields no box.
    const auto single = *Utils::getBoundingBoxFromLocations({at(59.5, 10.25)});
    EXPECT_EQ(single.value("minLat"), single.value("maxLat"));
    EXPECT_EQ(single.value("minLon").toFloat(), 10.25f);
    const auto box = *Utils::getBoundingBoxFromLocations({at(1, 5), at(-2, 7), at(0, 6)});
    EXPECT_EQ(box, (QVariantMap{{"minLat", -2.0f}, {"minLon", 5.0f}, {"maxLat", 1.0f}, {"maxLon", 7.0f}}));
    EXPECT_FALSE(Utils::getBoundingBoxFromLocations({}));
    // The legs are added up: 100 m and then 200 m. With a single location there is no leg, so the
    // sum is 0.
    EXPECT_NEAR(Utils::distanceBetweenLocations({at(0, 0), north(100), north(300)}), 300, 1e-6);
    EXPECT_EQ(Utils::distanceBetweenLocations({at(0, 0)}), 0);

    platform::LocationFix moving = at(0, 0);
    moving.speed = 0;
    moving.course = 90;
    moving.timestamp = 1000;
    // The fix is 4000 s old, but at speed 0 the estimate must stay exactly on the starting point,
    // hence the comparisons without tolerance.
    const auto still = app::estimatedLocationAtTimestamp(moving, 5000);
    EXPECT_EQ(still.latitude, 0);
    EXPECT_EQ(still.longitude, 0);
    moving.speed = 10; // 10 m/s east for 100 s: 1 km
    const auto east = app::estimatedLocationAtTimestamp(moving, 1100);
    EXPECT_NEAR(east.latitude, 0, 1e-9);
    EXPECT_NEAR(Utils::getDistanceFrom(moving, east), 1000, 1e-6);
    EXPECT_NEAR(app::bearingToLocation(moving, east), 90, 1e-9);

    // Across the date line either way the longitude comes back into -180..180: 10 km along the
    // equator is 10 km / R radians of longitude.
    const double step = 10000.0 / 6371000.0 * 180.0 / M_PI;
    // A step is about 0.0899 degrees, so 179.95 east runs to 180.0399 and has to come back as
    // -179.9601; the second case is its mirror image going west.
    for (const auto& [longitude, course, expected] :
         {std::tuple{179.95, 90.0, 179.95 + step - 360}, std::tuple{-179.95, 270.0, -179.95 - step + 360}}) {
        platform::LocationFix ship = at(0, longitude);
        ship.speed = 10;
        ship.course = course;
        ship.timestamp = 0;
        const auto ahead = app::estimatedLocationAtTimestamp(ship, 1000);
        EXPECT_NEAR(ahead.longitude, expected, 1e-9) << longitude;
        EXPECT_NEAR(ahead.latitude, 0, 1e-9);
    }

    // The second term is cut towards zero: 120.4346 - 200 = -79.5654 becomes -79, not -80. With
    // the first term of about 166.07 the expected offset is about 34.87.
    EXPECT_NEAR(Utils::calculateNewOffset(100, 18, 1, 200), 100 / 200.0 * 200 / 0.602173 + std::trunc(120.4346 - 200) / 0.602173,
                1e-6);
}

TEST_F(UtilsTest, ViewsPaintOffScreenAndImagesGetAMargin)
{
    QWidget view;
    view.resize(40, 20);
    view.setAutoFillBackground(true);
    view.setPalette(QPalette(Qt::blue));
    // The child belongs to the view, which deletes it. It covers only the right half, so the pixel
    // at x = 5 proves the view itself is painted and the one at x = 35 that its children are too.
    auto* child = new QWidget(&view);
    child->setGeometry(20, 0, 20, 20);
    child->setAutoFillBackground(true);
    child->setPalette(QPalette(Qt::red));
    const QImage image = Utils::imageWithView(&view);
    ASSERT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(QColor(image.pixel(5, 10)), QColor(Qt::blue));
    EXPECT_EQ(QColor(image.pixel(35, 10)), QColor(Qt::red));
    EXPECT_TRUE(Utils::imageWithView(nullptr).isNull());

    QImage square(10, 10, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::green);
    const QImage framed = Utils::renderImageForAntialiasing(square, QMargins(1, 2, 3, 4)); // left, top, right, bottom
    // Margins are added before scaling: (10 + 1 + 3) * 2 = 28 wide and (10 + 2 + 4) * 2 = 32 high.
    // The square therefore fills x 2 to 21 and y 4 to 23, and the pixels checked below lie on
    // either side of its corners.
    ASSERT_EQ(framed.size(), QSize(28, 32)); // scale 2
    EXPECT_EQ(qAlpha(framed.pixel(1, 3)), 0);
    EXPECT_EQ(QColor(framed.pixel(2, 4)), QColor(Qt::green));
    EXPECT_EQ(qAlpha(framed.pixel(22, 24)), 0);
}

TEST_F(UtilsTest, DownloadsWriteOnlySuccessfulAnswers)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/boat.jpg", {200, "JPEG bytes"});
    server.setReply("/gone.jpg", {404, "not here"});
    const QString saved = home.filePath("boat.jpg"), missing = home.filePath("gone.jpg");
    // The wait below ends on the first post and the first console line, so anything left over from
    // the set-up would end it too early.
    console.clear();
    posts.clear();
    Utils::startAsyncDownload(QString::fromStdString(server.url("/boat.jpg")), saved, QString("boat"));
    Utils::startAsyncDownload(QString::fromStdString(server.url("/gone.jpg")), missing, QString("gone"));
    // Completions arrive through the event loop; real time only bounds the wait.
    QElapsedTimer waited;
    waited.start();
    // The successful download leaves a post and the failed one a console line, in either order, so
    // the loop goes on until both are there or 20 s have passed.
    while ((posts.isEmpty() || console.isEmpty()) && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(apptest::readFile(saved), "JPEG bytes");
    // The 404 answer has a body too, but it must not be saved, where it could later be taken for
    // an image.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(posts, QStringList{"kNotificationImageLoaded"});
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("error in downloading description")) << console[0].toStdString();
    server.stop();
}

TEST_F(UtilsTest, DiskSpaceDeviceAndFiles)
{
    platform->device().setFreeBytes(2048 * 1024);
    EXPECT_EQ(Utils::kbFreeDiskspace(), 2048);
    // Dividing -1 by 1024 in integers would give 0 as well, so the console line is what shows that
    // the failure was noticed.
    platform->device().setFreeBytes(-1);
    EXPECT_EQ(Utils::kbFreeDiskspace(), 0);
    EXPECT_EQ(console.last(), "Error Obtaining System Memory Info");
    // Map sizes count a million bytes to the megabyte; with 1024 * 1024 the result would be about
    // 1.4. The free space above is counted in units of 1024 bytes.
    EXPECT_EQ(Utils::readableMapSize(1500000), "1.5 MB");

    // A tablet counts as having GPS only when the pdp_ip0 interface is listed, whereas the phone
    // below passes whatever its interfaces are.
    platform::Device pad(platform::Device::Idiom::Pad, 2, QSize(768, 1024));
    pad.setNetworkInterfaces(QStringList{"lo", "en0"});
    EXPECT_FALSE(app::detectGPSHardware(pad));
    pad.setNetworkInterfaces(QStringList{"lo", "pdp_ip0"});
    EXPECT_TRUE(app::detectGPSHardware(pad));
    EXPECT_TRUE(app::detectGPSHardware(platform->device())); // a phone

    EXPECT_EQ(app::FileUtils::pathToBoatImage(), home.filePath("Library/Application Support/boatImage.jpg"));
    app::TLVCache::cache().setObject("NO", "Norway");
    EXPECT_EQ(app::TLVCache::cache().objectForKey("NO"), QVariant("Norway"));
    app::TLVCache::cache().removeAllObjects();
    EXPECT_FALSE(app::TLVCache::cache().objectForKey("NO").isValid());

    auto& ais = app::AISManagerState::sharedInstance();
    EXPECT_FALSE(ais.AISIsOn());
    ais.setAISIsOn(true);
    EXPECT_TRUE(app::AISManagerState::sharedInstance().AISIsOn());
    // The shared state outlives this test, and the check above expects it to begin switched off,
    // so it is set back.
    ais.setAISIsOn(false);
}

TEST_F(UtilsTest, LocationSourceSwitchesPermissionAndUpdates)
{
    // The stored setting is written before the manager is first asked for, so that the new
    // instance finds it.
    platform->defaults().setObject("kTraceKey", true);
    auto& location = app::LocationManager::getInstance();
    EXPECT_TRUE(location.traceOn());
    EXPECT_FALSE(location.backgroundLocation());
    location.setBackgroundLocation(true);
    EXPECT_EQ(platform->defaults().object("kBackgroundLocationKey"), QVariant(true));

    // Status 0: start asks for permission and starts nothing.
    location.start();
    EXPECT_EQ(platform->location().permissionRequests(), 1);
    EXPECT_FALSE(platform->location().isUpdating());
    // The silent start leaves the request count at 1: it never brings up the permission question
    // itself.
    location.startSilently();
    EXPECT_EQ(platform->location().permissionRequests(), 1);
    // The user allows it while in use: updates start and the change is posted.
    posts.clear();
    platform->location().setAuthorizationStatus(4);
    EXPECT_TRUE(platform->location().isUpdating());
    EXPECT_EQ(posts, QStringList{"kNotificationPermissionLocationUpdated"});

    QVariantMap texts;
    // The listener writes into a local variable by reference, so it has to be removed before this
    // test returns. It keeps only the texts of the latest notification.
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { texts = *n.userInfo; }, "kNotificationLocationUpdated");
    platform::LocationFix fix = at(59.5, 10.75);
    fix.course = 92;
    fix.speed = 1852.0 / 3600 * 5.5; // 5.5 knots
    platform->location().setFix(fix);
    platform->location().setFix(north(1852));
    EXPECT_EQ(location.traceArray().size(), 1u); // the first fix of a run is not traced
    EXPECT_EQ(location.currentLocation()->latitude, north(1852).latitude);
    // The fix without course and speed has just replaced the texts, so the full one is sent again
    // before they are checked.
    platform->location().setFix(fix);
    app::NotificationManager::getInstance().removeListener(this, "kNotificationLocationUpdated");
    EXPECT_EQ(texts.value("latitudeString"), "59°30.000N");
    EXPECT_EQ(texts.value("directionString"), "E");
    EXPECT_EQ(texts.value("headingString"), "92");
    EXPECT_EQ(texts.value("speedString"), "5.5");
    EXPECT_EQ(texts.value("speedDecimalString"), "");

    // Denied: updates stop; a failure is posted with the source.
    posts.clear();
    platform->location().setAuthorizationStatus(2);
    EXPECT_FALSE(platform->location().isUpdating());
    location.start(); // any status but 0 starts the updates
    EXPECT_TRUE(platform->location().isUpdating());
    location.stop();
    EXPECT_FALSE(platform->location().isUpdating());
    platform->location().reportFailure();
    // The list must match exactly, which also proves that start and stop post nothing of their
    // own.
    EXPECT_EQ(posts, QStringList({"kNotificationPermissionLocationUpdated", "kNotificationLocationFailed"}));
    platform->location().setServicesEnabled(false);
    EXPECT_FALSE(location.locationServicesEnabled());
}

} // namespace
