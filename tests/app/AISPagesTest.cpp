// The AIS ship pages: the detail page's texts, its phone and tablet adjustments, the web image
// search it opens, and the ship search page against a loopback AIS server on the manual clock
// (typing, stale answers, messages, the hits' cells, touches through its empty area).
#include "AppFixture.h"
#include "boating/AISMapFullDialogViewController.h"
#include "boating/AISSearchViewController.h"
#include "look/Talvo.h"
#include "shell/BasicWebViewController.h"
#include "shell/TLVAlertManager.h"
#include "LoopbackReply.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/SyntheticInput.h"
#include "utils/Utils.h"

#include <QLocale>
#include <QTest>
#include <QUrlQuery>

#include <json/json.h>

namespace {

using app::AISMapFullDialogViewController;
using app::AISSearchViewController;
using app::AISShip;
using testsupport::LoopbackHttpServer;

// The times in the test records are counted back from this start of the manual clock, so ages such
// as "just now" come out the same on every run.
const double kNow = platform::Scheduler::kManualStartDate;

using apptest::reply;

// Some labels carry their unformatted words in a "plainText" property. That property wins when it
// is set, and a label without it gives its ordinary text, so one helper reads both kinds.
QString plain(const QLabel* label)
{
    return label->property("plainText").isValid() ? label->property("plainText").toString() : label->text();
}

// Name, callsign, ETA, destination, dimensions and draught stay unset, so a page made from this
// record shows its forms for missing values. The speed is in metres per second: 5.14444444 x 3600
// / 1852 gives the 10.0 knots the tests expect. The timestamp, 30 seconds back, stays under the
// minute that counts as just now.
AISShip bareShip()
{
    AISShip s;
    s.mmsi = "257000001";
    s.location.latitude = 59.5;
    s.location.longitude = 10.25;
    s.location.speed = 5.14444444;
    s.location.course = 90;
    s.location.timestamp = kNow - 30;
    s.shipTypeCategory = 7;
    s.navigationalStatus = 5;
    return s;
}

// Tests of the detail page run on this fixture. It fixes the locale, the country table and the few
// localized strings that the expected texts depend on, and can rebuild the platform for another
// screen or device kind.
class AISPages : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below write into the bundle directory.
        AppFixture::SetUp();
        // Expected texts such as "1,022m" and the short dates use US separators and order, so the
        // machine's own locale must not decide them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The shipped table of MMSI countries, for the flags (read once into the shared cache).
        app::TLVCache::cache().removeAllObjects();
        QFile::copy(QString(GRIDAL_APP_BUNDLE_DIR) + "/AISMMSIMIDCountryMap.plist",
                    bundle.filePath("AISMMSIMIDCountryMap.plist"));
        // Only keys whose pattern takes an argument are defined. Other keys come back as
        // themselves, which is why the tests compare labels with texts such as "ais_length" or
        // "ais_not_available".
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"ais_time_received\" = \"%@ | %@\";\n"
                           "\"ais_search_no_results\" = \"No ships for '%@'\";\n");
    }
    // The screen and the idiom are options given when the platform is built, so changing them
    // takes a new platform. The old one is destroyed before the new one is made, so two never
    // exist together. Home and bundle directories stay the same, and the clock stays manual.
    void restart(QSize screen, platform::Device::Idiom idiom = platform::Device::Idiom::Phone)
    {
        app::AppOptions options;
        platform.reset();
        options.home = home.path();
        options.bundle = bundle.path();
        options.idiom = idiom;
        options.screenPoints = screen;
        options.clock = platform::Scheduler::ClockMode::Manual;
        platform = std::make_unique<app::AppPlatform>(options);
    }
    void TearDown() override
    {
        // The cache outlives the fixture. Emptying it keeps the table read from this test's bundle
        // from answering lookups in a later test.
        app::TLVCache::cache().removeAllObjects();
        QLocale::setDefault(QLocale::c());
        AppFixture::TearDown();
    }
};

// ---- The detail page

TEST_F(AISPages, DetailTextsOfSpeedsDimensionsAndMissingValues)
{
    // Knots switch to whole numbers where the shown value reaches 100: 51.4444444 m/s is
    // 99.99993 kn, which one decimal shows as 100.0.
    const std::pair<double, const char*> speeds[] = {
        {5.14444444, "10.0"}, {51.4444444, "100"}, {51.39, "99.9"}, {0, "0.0"}, {60, "117"}};
    // The factor is 3600 / 1852: 51.39 m/s is 99.89 kn and keeps its decimal as "99.9", while 60
    // m/s is 116.63 kn and rounds to "117".
    for (const auto& [value, text] : speeds)
        EXPECT_EQ(AISMapFullDialogViewController::speedText(value), text) << value;
    // 12.25 lies exactly between two tenths and goes to the even one, "12.2m". A whole value drops
    // its decimal, and zero or less gives a dash.
    const std::pair<double, const char*> metres[] = {{8.5, "8.5m"}, {12.25, "12.2m"}, {120, "120m"}, {0, "-"}, {-3, "-"}};
    for (const auto& [value, text] : metres)
        EXPECT_EQ(AISMapFullDialogViewController::metersText(value), text) << value;

    AISShip s = bareShip();
    // Draught is held in tenths of a metre, so 85 must show as 8.5m.
    s.draught = 85;
    AISMapFullDialogViewController page(s);
    // Loading the view comes before any label is read; the other tests of this page keep the same
    // order.
    page.loadViewIfNeeded();
    EXPECT_EQ(plain(page.speedValueLabel), "10.0");
    EXPECT_EQ(plain(page.headingValueLabel), "090°");
    EXPECT_EQ(plain(page.draughtValueLabel), "8.5m");
    EXPECT_EQ(plain(page.lengthValueLabel), "-");
    EXPECT_EQ(plain(page.widthValueLabel), "-");
    EXPECT_EQ(page.etaValueLabel->text(), "-");
    EXPECT_EQ(page.imoValueLabel->text(), "-");
    EXPECT_EQ(page.destinationValueLabel->text(), "-");
    // A missing callsign leaves its label empty, unlike the ETA, IMO number and destination above,
    // which show a dash.
    EXPECT_EQ(page.callsignValueLabel->text(), "");
    EXPECT_EQ(page.mmsiValueButton->text(), "257000001 ");
    // Half a degree becomes 0.5 x 60 = 30.000 minutes.
    EXPECT_EQ(page.latitudeValueLabel->text(), "59°30.000N");
    EXPECT_EQ(page.typeValueLabel->text(), "Cargo");
    EXPECT_EQ(page.statusValueLabel->text(), "Moored");
    EXPECT_EQ(page.lengthTitleLabel->text(), "ais_length");
    // Norway's flag is asked for; the test bundle holds no flags, so none shows.
    EXPECT_EQ(page.flagImageName(), "ais_flag_no");
    EXPECT_TRUE(page.flagImageView->image().isNull());

    // A fresh record refills everything; an MMSI of no known country asks for "ais_flag_-".
    s.mmsi = "999000001";
    s.location.speed = 51.4444444;
    s.size.length = 120;
    s.eta = "06-01 12:00";
    s.callsign = "LAXX";
    // The view is already loaded here, so this checks that a new record rewrites labels that are
    // filled, not just that they are filled once.
    page.setShip(s);
    EXPECT_EQ(plain(page.speedValueLabel), "100");
    EXPECT_EQ(plain(page.lengthValueLabel), "120m");
    EXPECT_EQ(page.etaValueLabel->text(), "06-01 12:00");
    EXPECT_EQ(page.callsignValueLabel->text(), "LAXX");
    EXPECT_EQ(page.flagImageName(), "ais_flag_-");
    EXPECT_TRUE(page.flagImageView->image().isNull());
}

TEST_F(AISPages, ValuesTheShipSentAsNotAvailableAreSaidSo)
{
    // As the service sends them: speed 102.3 kn, course 360, latitude 91.
    Json::Value feature;
    // newCharReader() hands over a raw pointer that the caller must delete, hence the unique_ptr.
    // The one reader parses the first record and then each of the cases below.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const std::string text = R"({"geometry":{"coordinates":[10.75,91]},)"
                             R"("properties":{"mmsi":257000001,"sog":102.3,"cog":360,"heading":511}})";
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &feature, nullptr));
    const auto s = AISShip::fromFeature(feature);
    ASSERT_TRUE(s.has_value());
    // The heading of 511 is dropped while parsing, so the record holds no value for it rather than
    // a number.
    EXPECT_FALSE(s->heading.has_value());
    AISMapFullDialogViewController page(*s);
    page.loadViewIfNeeded();
    // The longitude of 10.75 is valid on its own, but the latitude of 91 spoils the position as a
    // whole, so both coordinates must read as not available.
    for (const QLabel* label : {page.speedValueLabel, page.headingValueLabel, page.latitudeValueLabel,
                                page.longitudeValueLabel})
        EXPECT_EQ(plain(label), "ais_not_available") << label->objectName().toStdString();

    // Dimensions and draught beyond their AIS fields (bow and stern 9 bits, port and starboard
    // 6, draught 8 bits of tenths): never "INFm" or a 300-digit figure. Each bad field takes
    // only its own row; 0 is still "not reported".
    const struct {
        // A fragment of JSON that is placed after the MMSI in the record's properties, so it needs
        // no comma of its own at either end.
        const char* properties;
        const char* length;
        const char* width;
        const char* draught;
    } cases[] = {
        {R"("dimensionToBow":1e308,"dimensionToStern":1e308,"dimensionToPort":5,"dimensionToStarboard":7,"draught":1e300)",
         "ais_not_available", "12m", "ais_not_available"},
        {R"("dimensionToBow":511,"dimensionToStern":511,"dimensionToPort":63,"dimensionToStarboard":63,"draught":255)",
         "1,022m", "126m", "25.5m"},
        {R"("dimensionToBow":512,"dimensionToStern":0,"dimensionToPort":64,"dimensionToStarboard":1,"draught":256)",
         "ais_not_available", "ais_not_available", "ais_not_available"},
        {R"("dimensionToBow":-3,"dimensionToStern":10,"dimensionToPort":"x","draught":-1)", "ais_not_available", "-",
         "ais_not_available"},
        {R"("dimensionToBow":0,"dimensionToStern":0,"draught":0)", "-", "-", "-"},
    };
    // Length is bow plus stern and width is port plus starboard. The largest valid parts give 511
    // + 511 = 1,022 and 63 + 63 = 126, and a draught of 255 tenths gives 25.5. One step further,
    // at 512, 64 or 256, the row turns to not available. In the fourth case the text "x" counts as
    // no report, so the width is a dash, while the negative bow spoils the length.
    for (const auto& c : cases) {
        const std::string shipText =
            std::string(R"({"geometry":{"coordinates":[10.75,59.9]},"properties":{"mmsi":257000001,)") + c.properties +
            "}}";
        Json::Value sized;
        ASSERT_TRUE(reader->parse(shipText.data(), shipText.data() + shipText.size(), &sized, nullptr)) << shipText;
        const auto ship = AISShip::fromFeature(sized);
        ASSERT_TRUE(ship.has_value()) << c.properties;
        // The same page takes every case in turn, so a value left over from the case before would
        // show up as a failure.
        page.setShip(*ship);
        for (QLabel* label : {page.lengthValueLabel, page.length2ValueLabel}) {
            // The second length label can be absent, since it belongs to the boat drawing that
            // some screens leave out. Where it exists it must agree with the first.
            if (label) {
                EXPECT_EQ(plain(label), c.length) << c.properties;
            }
        }
        EXPECT_EQ(plain(page.widthValueLabel), c.width) << c.properties;
        EXPECT_EQ(plain(page.draughtValueLabel), c.draught) << c.properties;
    }

    // Known values come back with a fresh record; a course of 359.6 rounds to 000, not 360.
    AISShip known = bareShip();
    known.location.course = 359.6;
    page.setShip(known);
    EXPECT_EQ(plain(page.speedValueLabel), "10.0");
    EXPECT_EQ(plain(page.headingValueLabel), "000°");
    EXPECT_EQ(page.latitudeValueLabel->text(), "59°30.000N");
}

TEST_F(AISPages, ReceivedTimeIsJustNowUnderAMinuteThenRelative)
{
    // The first argument is the time of the report and the second is the present, both in seconds.
    // The 5 seconds beyond two hours in the third check do not alter the text.
    EXPECT_EQ(AISMapFullDialogViewController::relativeTimeText(kNow - 30, kNow), "ais_time_justnow");
    EXPECT_EQ(AISMapFullDialogViewController::relativeTimeText(kNow - 300, kNow), "5 minutes ago");
    EXPECT_EQ(AISMapFullDialogViewController::relativeTimeText(kNow - 2 * 3600 - 5, kNow), "2 hours ago");
    EXPECT_EQ(AISMapFullDialogViewController::relativeTimeText(kNow - 3 * 86400, kNow), "3 days ago");
    const QString date = AISMapFullDialogViewController::dateTimeText(kNow - 300);
    // Only the year is compared, because the day itself depends on the time zone of the machine
    // running the test.
    EXPECT_TRUE(date.contains("/25")) << date.toStdString(); // the short date of 1 June 2025
    // The date takes the locale's own form, never the US one unasked; the words stay English.
    const QDate day = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kNow - 300)).toLocalTime().date();
    const std::pair<QLocale, QString> dates[] = {{QLocale::c(), day.toString("dd/MM/yyyy")},
                                                 {QLocale(QLocale::NorwegianBokmal, QLocale::Norway), day.toString("dd.MM.yyyy")}};
    for (const auto& [locale, expected] : dates) {
        // The page texts follow the default locale, so changing it here is enough and the page
        // needs no locale argument.
        QLocale::setDefault(locale);
        const QString text = AISMapFullDialogViewController::dateTimeText(kNow - 300);
        EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
        EXPECT_EQ(AISMapFullDialogViewController::relativeTimeText(kNow - 300, kNow), "5 minutes ago");
    }
    // The variable "date" was made under the US locale. The combined text below must be built
    // under the same one, or its date part would differ.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The separator comes from the "ais_time_received" pattern written in SetUp. Without a time
    // the pattern is skipped altogether, so no lone separator is left behind.
    EXPECT_EQ(AISMapFullDialogViewController::receivedText(kNow - 300, kNow), "5 minutes ago | " + date);
    EXPECT_EQ(AISMapFullDialogViewController::receivedText(std::nullopt, kNow), "");

    AISMapFullDialogViewController page(bareShip());
    page.loadViewIfNeeded();
    EXPECT_TRUE(page.timestampLabel->text().startsWith("ais_time_justnow | ")) << page.timestampLabel->text().toStdString();
}

TEST_F(AISPages, ImageSearchAddressCarriesTheMMSIAndTheEscapedName)
{
    // The address is put in the bundle before start(), an order the other tests with a service
    // address keep as well.
    setBundle("2.1", "production", QVariantMap{{"AISImageSearchBaseURL", "http://127.0.0.1:9/images/"}});
    start();
    AISShip s = bareShip();
    EXPECT_EQ(AISMapFullDialogViewController::imageSearchURL(s).toString(QUrl::FullyEncoded),
              "http://127.0.0.1:9/images/search?q=MMSI+257000001&tbm=isch");
    // Blanks and the query's own characters stay inside "q".
    s.name = "ANNA & B#1";
    const QUrl url = AISMapFullDialogViewController::imageSearchURL(s);
    // The parts of the query are joined by "+", while blanks inside the name become %20. A bare
    // "&" would begin a new parameter and a bare "#" would end the query, which would cut off the
    // rest of the name and lose "tbm".
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "http://127.0.0.1:9/images/search?q=MMSI+257000001+ANNA%20%26%20B%231&tbm=isch");
    EXPECT_EQ(QUrlQuery(url).queryItemValue("tbm"), "isch");

    // Pressing the MMSI shows the page in a navigation stack over the screen.
    app::ui::Window window;
    app::ui::ViewController* root = apptest::showPhoneWindow(window);
    AISMapFullDialogViewController page(s);
    page.loadViewIfNeeded();
    // The page itself is not in the window. What it opens is presented on the window's root
    // controller, so that is where the test looks for it.
    page.didPressMMSINumber();
    auto* stack = dynamic_cast<app::ui::NavigationController*>(root->presentedViewController());
    ASSERT_NE(stack, nullptr);
    auto* web = dynamic_cast<app::BasicWebViewController*>(stack->childViewControllers().front());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->url(), url);
    const auto& events = platform->recorders().analytics.entries();
    // last() requires a list that is not empty, so this has to stop the test first.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().value("action").toString(), "lead.nn_ai_google_search");
}

TEST_F(AISPages, WithoutAnImageSearchTheMMSISaysNoneIsSetUp)
{
    setBundle("2.1", "production", QVariantMap{{"AISImageSearchBaseURL", ""}});
    start();
    app::ui::Window window;
    app::ui::ViewController* root = apptest::showPhoneWindow(window);
    AISMapFullDialogViewController page(bareShip());
    page.loadViewIfNeeded();
    // The second round shows that the message comes up at each press, while the console line
    // counted after the loop is written just once.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(page.mmsiValueButton, Qt::LeftButton);
        // Work that the click leaves on the scheduler runs only when the test asks for it, since
        // the clock is manual.
        platform->scheduler().runPending();
        auto* alert = dynamic_cast<app::TLVAlertController*>(root->presentedViewController());
        ASSERT_NE(alert, nullptr) << "round " << round << ": no page without an address, a message instead";
        EXPECT_EQ(alert->message().value_or(QString()), "ais_images_not_configured");
        ASSERT_TRUE(alert->pressAction(0));
        // Moves the manual clock on after the alert's button was pressed, so that the next round
        // meets a new alert and not the one being closed.
        platform->scheduler().advance(1000);
        platform->scheduler().runPending();
    }
    EXPECT_EQ(console.filter("no address for the service of 'AISImageSearchBaseURL'").size(), 1)
        << console.join('\n').toStdString();
}

TEST_F(AISPages, TallPhonesScaleTheFontsSmallOnesAndTabletsLoseTheBoat)
{
    const struct {
        QSize screen;
        platform::Device::Idiom idiom;
        bool boat;
        int nameSize; // the name label's 18 points, scaled
    } cases[] = {
        {{320, 480}, platform::Device::Idiom::Phone, false, 18},
        {{320, 568}, platform::Device::Idiom::Phone, true, 18},
        {{375, 667}, platform::Device::Idiom::Phone, true, 21}, // 18 x 375 / 320 = 21.09
        {{414, 896}, platform::Device::Idiom::Phone, true, 23},
        {{768, 1024}, platform::Device::Idiom::Pad, false, 18},
    };
    // On phones the factor is the screen width over 320: 414 / 320 x 18 = 23.29, so 23. A width of
    // 320 leaves 18 as it is. The tablet keeps 18 too, although its width would give 43. The two
    // narrow phones differ only in height, and the shorter one has no boat.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.height());
        // Each page must be built after the restart, because it adjusts itself to the device it
        // finds.
        restart(c.screen, c.idiom);
        AISMapFullDialogViewController page(bareShip());
        page.loadViewIfNeeded();
        EXPECT_EQ(page.paperboatView != nullptr, c.boat);
        EXPECT_EQ(page.nameLabel->font().pixelSize(), c.nameSize);
        EXPECT_EQ(page.shadowLayer != nullptr, c.idiom == platform::Device::Idiom::Pad);
    }
    // The boat's own labels and the MMSI button grow too.
    restart({375, 667});
    AISMapFullDialogViewController page(bareShip());
    page.loadViewIfNeeded();
    EXPECT_EQ(page.length2ValueLabel->font().pixelSize(), 16); // 14 x 1.17
    EXPECT_EQ(page.mmsiValueButton->font().pixelSize(), 16);
}

TEST(AISFontScaling, LabelsAndButtonsGrowPlainViewsAreEnteredOthersAreLeftAlone)
{
    // The root owns the widgets created below through their parent links, so none of them is
    // deleted by hand.
    QWidget root;
    auto* label = new QLabel(&root);
    label->setFont(app::tlv_appNormalFontWithSize(10));
    auto* plainView = new QWidget(&root);
    auto* inner = new QLabel(plainView);
    inner->setFont(app::tlv_appNormalFontWithSize(10));
    auto* button = new app::controls::Button(&root);
    button->titleLabel()->setFont(app::tlv_appNormalFontWithSize(10));
    auto* other = new app::controls::LayerView(&root); // not a plain view
    auto* hidden = new QLabel(other);
    hidden->setFont(app::tlv_appNormalFontWithSize(10));
    // Just the direct children are passed in. "inner" must be reached by the function going into
    // the plain view; a recursive list would name it directly as well and would also include
    // "hidden", which has to stay at 10.
    const QList<QWidget*> views = root.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // A factor of 1 must change nothing, so the sizes below are still scaled from 10.
    app::scaleFontsInViews(views, 1);
    EXPECT_EQ(label->font().pixelSize(), 10);
    app::scaleFontsInViews(views, 1.25);
    EXPECT_EQ(label->font().pixelSize(), 13); // 12.5 rounds up
    EXPECT_EQ(inner->font().pixelSize(), 13);
    EXPECT_EQ(button->titleLabel()->font().pixelSize(), 13);
    EXPECT_EQ(hidden->font().pixelSize(), 10);
    EXPECT_EQ(label->font().family(), app::tlv_appNormalFontWithSize(10).family());
}

// ---- The search page

const char* const kHits = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.75,59.9]},
  "properties":{"mmsi":257000001,"name":"NORDIC STAR","callSign":"LAXX","dimensionToBow":10,"dimensionToStern":2.25,
                "shipTypeCode":70,"time":"2025-06-01T00:00:00.000Z"}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.76,59.91]},
  "properties":{"mmsi":265000002,"name":"NORDIC SUN","shipTypeCode":52,"time":"2025-06-01T00:00:00.000Z"}}]})";

// Runs the real search page against a server on the loopback address and acts as the page's
// delegate, recording chosen ships and cancels. A key press edits the field, the edit starts a
// task, and the task's answer fills the list or the message. The network is real while the
// scheduler's clock is manual, so tests wait for answers through the Qt event loop.
class AISSearch : public AISPages, public app::AISSearchViewControllerDelegate {
protected:
    void SetUp() override
    {
        // The server starts first, because its address goes into the bundle before the app starts.
        ASSERT_TRUE(server.start());
        AISPages::SetUp();
        setBundle("2.1", "production", QVariantMap{{"AISServiceBaseURL", QString::fromStdString(server.url("/ais/"))}});
        start();
        // The page asks for "sql" below the configured base, so the path is "/ais/" plus "sql".
        // The reply stays in place until a test sets another.
        server.setReply("/ais/sql", reply(kHits));
        page = std::make_unique<AISSearchViewController>();
        page->setDelegate(this);
        // The hit tests near the end rely on this size: their point at (160, 300) lies inside the
        // view and below the bar.
        page->view()->resize(320, 480);
        page->view()->show();
    }
    void TearDown() override
    {
        // The page goes before the server and the platform, so no search of its own is left when
        // they shut down.
        page.reset();
        server.stop();
        AISPages::TearDown();
    }
    // Sends one key event for each character, so the field sees real edits and a search can start
    // after each of them. Setting the text directly would start none.
    void type(const QString& text)
    {
        for (const QChar c : text)
            app::ui::sendKey(page->textField, 0, c);
    }
    void waitForAnswer()
    {
        // The page drops its task once the answer has been handled, so an empty task means the
        // list or the message is up to date. The limit is 20 seconds of real time, during which
        // the event loop keeps running.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->task(); }, 20000));
    }
    std::size_t requests() { return server.requestCount(); }

    void AISSearchViewControllerDidPressCancel(AISSearchViewController*) override { ++cancels; }
    void AISSearchViewControllerDidBeginEditing(AISSearchViewController*) override {}
    void AISSearchViewControllerDidSelectShip(AISSearchViewController*, const AISShip& ship) override
    {
        chosen.push_back(ship.mmsi);
    }

    LoopbackHttpServer server;
    std::unique_ptr<AISSearchViewController> page;
    QStringList chosen;
    int cancels = 0;
};

TEST_F(AISSearch, TypingSearchesFromTheSecondLetterInCapitalsAndListsTheHits)
{
    type("n");
    EXPECT_EQ(page->textField->text(), "N");
    EXPECT_FALSE(page->task());
    EXPECT_FALSE(page->activityIndicatorView->isAnimating());
    EXPECT_EQ(page->tableView->model()->rowCount(), 0);
    EXPECT_EQ(requests(), 0u);

    type("o");
    EXPECT_EQ(page->textField->text(), "NO");
    ASSERT_TRUE(page->task());
    EXPECT_TRUE(page->activityIndicatorView->isAnimating());
    // The list is hidden while a search runs and comes back with the answer.
    EXPECT_EQ(app::ui::alpha(page->tableView), 0);
    waitForAnswer();
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(page->activityIndicatorView->isAnimating());
    EXPECT_EQ(app::ui::alpha(page->tableView), 1);
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 0);
    ASSERT_EQ(page->tableView->model()->rowCount(), 2);

    // An index path is section first, then row.
    auto* cell = dynamic_cast<app::AISSearchShipCell*>(page->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->nameLabel->text(), "NORDIC STAR");
    EXPECT_EQ(cell->callsignLabel->text(), "LAXX");
    EXPECT_EQ(cell->lengthLabel->text(), "12.2M"); // 12.25, ties to even
    EXPECT_EQ(cell->mmsiLabel->text(), "257000001");
    EXPECT_EQ(cell->typeLabel->text(), "CARGO");
    EXPECT_EQ(cell->flagImageName(), "ais_flag_no");
    EXPECT_DOUBLE_EQ(cell->separatorHeightConstraint, 0.5);
    auto* second = dynamic_cast<app::AISSearchShipCell*>(page->tableView->cellForRowAtIndexPath({0, 1}));
    ASSERT_NE(second, nullptr);
    // The second hit has neither callsign nor dimensions. The list shows a dash for both, whereas
    // the detail page leaves a missing callsign empty.
    EXPECT_EQ(second->callsignLabel->text(), "-");
    EXPECT_EQ(second->lengthLabel->text(), "-");
    EXPECT_EQ(second->typeLabel->text(), "TUG");

    // The row is translated into its ship, and the delegate receives the whole record.
    page->didSelectRowAtIndexPath(page->tableView, {0, 1});
    EXPECT_EQ(chosen, QStringList({"265000002"}));

    // Back to one letter: the list empties and nothing is sent.
    app::ui::sendKey(page->textField, Qt::Key_Backspace);
    EXPECT_EQ(page->textField->text(), "N");
    EXPECT_EQ(page->tableView->model()->rowCount(), 0);
    EXPECT_FALSE(page->task());
    EXPECT_EQ(requests(), 1u);
}

TEST_F(AISSearch, OnlyTheAnswerForTheTextInTheFieldIsShown)
{
    type("NOR");
    // "NO" already started a search that "NOR" replaced, so this is the task for "NOR". Holding a
    // shared pointer keeps it alive after the page lets go of it, so its state can still be asked
    // for below.
    std::shared_ptr<app::AISDataTask> older = page->task();
    ASSERT_TRUE(older);
    type("D");
    EXPECT_NE(page->task(), older);
    EXPECT_FALSE(older->isRunning()); // the older search was cancelled
    waitForAnswer();
    EXPECT_EQ(page->tableView->model()->rowCount(), 2);
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 0); // the cancelled one shows no message

    // An answer that arrives for a text no longer in the field is dropped.
    server.setReply("/ais/sql", reply(R"({"type":"FeatureCollection","features":[]})"));
    type("X");
    const std::shared_ptr<app::AISDataTask> stale = page->task();
    ASSERT_TRUE(stale);
    page->textField->setText("NORDX?"); // written without an edit: no new search
    // Waits on the held task itself, because what matters is the end of this one request and not
    // the page's state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stale->isRunning(); }, 20000));
    // Lets anything the finished task has queued be delivered first; otherwise the checks could
    // pass simply because the answer had not been handled yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->tableView->model()->rowCount(), 2);
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 0);
}

TEST_F(AISSearch, NoHitsAndFailuresShowAMessageAndReturnRepeatsTheSearch)
{
    // Two blanks clean to nothing: answered at once, no request, the blanks in the message.
    type("  ");
    // Two blanks are long enough to count as a search, yet nothing is left to ask for once they
    // are trimmed.
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(page->activityIndicatorView->isAnimating());
    EXPECT_EQ(page->errorLabel->text(), "No ships for '  '");
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 1);

    // Empties the field so that the next text is "NO" alone, without the two blanks in front.
    page->textField->clear();
    server.setReply("/ais/sql", reply("down", 500, "text/plain"));
    type("NO");
    waitForAnswer();
    EXPECT_EQ(page->errorLabel->text(), "ais_search_error_unexpected");
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 1);
    // After a failure the page holds no result at all, which differs from a result with no ships
    // in it.
    EXPECT_FALSE(page->ships());

    server.setReply("/ais/sql", reply(kHits));
    page->textFieldShouldReturn();
    waitForAnswer();
    // One request for the failed search and one for its repeat: the return key searches again
    // although the text has not changed.
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(page->tableView->model()->rowCount(), 2);
    EXPECT_EQ(app::ui::alpha(page->errorLabel), 0);

    const struct {
        QString domain;
        int code;
        const char* text;
    } errors[] = {
        {app::kURLErrorDomain, -1001, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1004, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1005, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1006, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1008, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1009, "ais_search_error_connection"},
        {app::kURLErrorDomain, -1011, "ais_search_error_connection"},
        {app::kURLErrorDomain, -999, ""},
        {app::kURLErrorDomain, -1003, "ais_search_error_unexpected"},
        {app::kURLErrorDomain, -1, "ais_search_error_unexpected"},
        {app::kAISManagerErrorDomain, -1001, "ais_search_error_unexpected"},
    };
    // Domain and code decide together: -1001 is a connection error in the URL domain but an
    // unexpected one in the manager's domain. The code -999 gives an empty text, so there is
    // nothing to show for it.
    for (const auto& e : errors)
        EXPECT_EQ(AISSearchViewController::textForError({e.domain, e.code}), e.text) << e.code;
}

TEST_F(AISSearch, AConnectionFailureShowsTheConnectionMessage)
{
    const std::string closed = server.url("/ais/");
    // TearDown stops the server again, so stop() has to accept a second call.
    server.stop(); // nothing listens there any more
    type("NO");
    waitForAnswer();
    EXPECT_EQ(page->errorLabel->text(), "ais_search_error_connection") << closed;
}

TEST_F(AISSearch, TheRootViewLetsTouchesOnItsEmptyAreaThrough)
{
    auto* root = dynamic_cast<app::AISSearchView*>(page->view());
    ASSERT_NE(root, nullptr);
    QWidget* bar = page->searchBackgroundView;
    // geometry() is given in the coordinates of the bar's parent and is used here as a point of
    // the root. The hit must be the bar or something in it; getting the root itself would mean the
    // empty area had caught the touch.
    const QWidget* onBar = root->hitTest(bar->geometry().center());
    EXPECT_NE(onBar, nullptr);
    EXPECT_NE(onBar, root);
    // On a phone a choice hides the white area: only the bar is left to touch.
    page->backgroundView->hide();
    const QPoint below(160, 300);
    EXPECT_EQ(root->hitTest(below), nullptr);
    // hitTest() is the app's own lookup, while Qt goes by the widget's mask. Both must leave out
    // the hidden area, so the mask has to follow when the background is hidden.
    EXPECT_FALSE(root->mask().contains(below));
    EXPECT_TRUE(root->mask().contains(bar->geometry().center()));

    // The toolkit finds the view behind the page under its empty area (touches go where
    // `childAt` points), and the page's bar where the bar is.
    QWidget window;
    window.resize(320, 480);
    auto* behind = new QWidget(&window);
    behind->setGeometry(window.rect());
    // Added after "behind", so the page lies on top of it. Both fill the window, and only the mask
    // lets the lower one be found.
    root->setParent(&window);
    root->setGeometry(window.rect());
    // Showing comes after the new parent is set, because setParent() hides a widget and childAt()
    // skips hidden ones.
    window.show();
    EXPECT_EQ(window.childAt(below), behind);
    EXPECT_TRUE(root->isAncestorOf(window.childAt(bar->geometry().center())));
    // The window deletes the children it still has when it goes out of scope. The view belongs to
    // the page, which is used below and destroyed later, so it must be taken out first.
    root->setParent(nullptr);

    page->didPressCancelButton();
    EXPECT_EQ(cancels, 1);
}

} // namespace
