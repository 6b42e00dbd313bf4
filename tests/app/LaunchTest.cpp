// Start-up and lifecycle, analytics, the launch picture and the permissions guide.
#include "AppFixture.h"
#include "RecordingEngine.h"

#include "foundation/AppModel.h"
#include "look/Talvo.h"
#include "foundation/SitecatalystManager.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "search/CompanyRecords.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchImageViewController.h"
#include "shell/PermissionsPageViewController.h"
#include "shell/PushClient.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

using app::PermissionsPageViewController;

// The engine's start, noting the run counter it finds.
struct CountingEngine : apptest::RecordingEngine {
    // The counter is read before the base class starts the engine, so the line shows whether the
    // launch had already raised it. A first launch must give "engine run=1"; a raise that came
    // after the engine's start would show up as a lower number here.
    bool initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor) override
    {
        events->append(QString("engine run=%1").arg(app::SettingsManager::persistent_appRunNumber()));
        return RecordingEngine::initialize(configuration, executor);
    }
    // Not owned. It has to point at the fixture's list before the engine is initialized, because
    // initialize() writes through it without a check; SetUp sets it before any launch.
    QStringList* events = nullptr;
};

// What the offline download manager hears.
struct Downloads : app::DownloadManagerLifecycle {
    void switchState(int state) override { heard << QString("switchState %1").arg(state); }
    // Runs the handler at once, inside the call, so a test can compare its call count right after
    // the delegate returns, with no queue to drain.
    void setBackgroundHandler(std::function<void()> handler) override
    {
        heard << "handler";
        handler();
    }
    // The delegate's handler test sends this exact text, a different one, an empty one and this
    // one with a suffix, so changing it here means changing it there too.
    QString backgroundSessionIdentifier() const override { return "org.gridal.app.offline"; }
    QStringList heard;
};

// A started application whose observable effects all end up in one list. The engine, the
// recorders, the console and the notification centre each append a line to events, so a test can
// compare the order of things that happen in different subsystems. Tests that need a whole start
// call launch(); the analytics and launch picture tests drive the classes directly on the started
// platform.
class Launch : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The bundle is written before start(), and the platform is touched only after it. Tests
        // that need another bundle or idiom repeat the same order.
        setBundle("2.1", "production", QVariantMap{{"SITE_CATALYST", siteCatalyst("YES")}});
        start();
        engine.events = &events;
        // A recorder's line is a JSON object. Only its recorder and event names are kept, for
        // example "record push start", so the order can be compared without the data; tests that
        // need the data read the recorder's entries instead.
        platform->recorders().setSink([this](const QString& line) {
            const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
            events << "record " + entry.value("recorder").toString() + " " + entry.value("event").toString();
        });
        app::setConsoleSink([this](const QString& line) { events << "console " + line; });
        // The empty name subscribes to notifications of different names: the settings' and the
        // permissions' ones both arrive here. The address of events serves as the observer's key,
        // which TearDown uses to remove it.
        platform->notifications().addObserver(&events, QString(), [this](const platform::Notification& n) {
            events << "post " + n.name;
        });
        // The model is one object for the whole process and outlives a test, so what an earlier
        // test left in it is overwritten. The push test relies on these two starting values to see
        // both of them change.
        auto& model = app::AppModel::getAppModel();
        model.remoteNotificationsSupported = true;
        model.remoteNotificationsDidInit = false;
        model.searchResults.reset();
    }

    // Undoes what a test left in process-wide objects: the singletons, the bar appearance, the
    // first-appearance flag and the map interface. The guide's test also calls it in the middle of
    // its body, once per walk and followed by SetUp, so it must leave a state from which SetUp can
    // run again. The resets come before the base class's own teardown.
    void TearDown() override
    {
        // The delegate goes first, while the singletons it was launched with still exist.
        delegate.reset();
        app::SitecatalystManager::resetInstance();
        app::LocationManager::resetInstance();
        app::PushClient::resetInstance();
        app::CoreDataManager::resetInstance();
        app::LaunchImageViewController::resetFirstAppearance();
        app::ui::NavigationController::appearance() = {};
        app::GridalInterface::reset();
        app::AppModel::getAppModel().searchResults.reset();
        // The observer's lambda captures this fixture, so it must not stay registered beyond it.
        // The check covers a platform that is null.
        if (platform)
            platform->notifications().removeObserver(&events);
        AppFixture::TearDown();
    }

    // An invalid variant leaves the ACTIVE key out altogether, which lets a test tell a missing
    // key from "NO" and from a boolean.
    static QVariantMap siteCatalyst(const QVariant& active)
    {
        QVariantMap config{{"SUITE_ID", "suite-prod"}, {"SUITE_ID_DEV", "suite-dev"}, {"APPNAME", "gridal"}};
        if (active.isValid())
            config["ACTIVE"] = active;
        return config;
    }

    // Starts the application as the system would. The tap is set before the launch call, otherwise
    // "step 1" would be missed. The assignment builds the new delegate before it destroys an old
    // one, so tests that launch repeatedly reset the delegate, and the map interface with it,
    // between two launches.
    app::AppDelegate& launch()
    {
        delegate = std::make_unique<app::AppDelegate>();
        delegate->setLaunchTap([this](int step, const QString&) { events << QString("step %1").arg(step); });
        delegate->didFinishLaunchingWithOptions({});
        return *delegate;
    }

    // The analytics client's lines of one kind, as JSON.
    QList<QJsonObject> analytics(const QString& event) const
    {
        QList<QJsonObject> found;
        // Entries stay in the order they were recorded, so last() is the latest call of that kind.
        // The list is empty when nothing matched, and callers that take last() need at least one
        // entry.
        for (const QJsonObject& entry : platform->recorders().analytics.entries())
            if (entry.value("event").toString() == event)
                found << entry;
        return found;
    }

    CountingEngine engine;
    QStringList events;
    // Null until launch(). Declared after the engine and the list, so it would be destroyed before
    // both even without TearDown.
    std::unique_ptr<app::AppDelegate> delegate;
};

TEST_F(Launch, TheStepsRunInOrderAndTheIdleTimerIsLeftAloneByDefault)
{
    // Two of the lines expected below are console lines at INFO level, so that level is switched
    // on before the launch.
    app::TVLog::getInstance().setActiveLogLevel(app::kLogInfo);
    launch();
    // The whole list is compared, so an extra line fails as well as a missing or misplaced one. It
    // pins these relations: the engine starts between steps 2 and 3 with the counter already at 1,
    // the settings are posted as loading and then received between steps 7 and 8, and push starts
    // after step 8. No idle timer line appears, which is how the timer is seen to be left alone.
    EXPECT_EQ(events, QStringList({"step 1",
                                   "step 2",
                                   "engine run=1",
                                   "step 3",
                                   "record activityIndicator automaticIndicatorEnabled",
                                   "step 4",
                                   "console INFO: Running environment 'production'",
                                   "step 5",
                                   "record analytics collectLifecycleData",
                                   "step 6",
                                   "step 7",
                                   "post kNotificationSettingsLoading",
                                   "post kNotificationSettingsReceived",
                                   "console INFO: Settings loaded completely",
                                   "step 8",
                                   "record push start",
                                   "step 9"}));
    const QJsonObject push = platform->recorders().push.entries().first();
    // Comparing with a JSON false also fails when the key is absent, since an absent value is not
    // equal to false.
    EXPECT_EQ(push.value("autoPrompt"), QJsonValue(false));
    EXPECT_EQ(push.value("openedHandler"), QJsonValue(false));
    EXPECT_EQ(platform->defaults().object("kPersistentSettingLastAppRunVersion"), QVariant("2.1"));
    const auto& bar = app::ui::NavigationController::appearance();
    // Both fonts are dereferenced below, so the test has to stop here if either is unset.
    ASSERT_TRUE(bar.titleFont && bar.buttonFont);
    EXPECT_EQ(*bar.titleFont, app::tlv_appNormalFontWithSize(20));
    EXPECT_EQ(*bar.buttonFont, app::tlv_appThinFontWithSize(16));
    EXPECT_EQ(bar.titleColor, app::tlv_darkColor());
    EXPECT_EQ(bar.buttonColor, app::tlv_darkColor());

    // The session started inside the settings' delivery: its suite arrives on the main queue.
    app::SitecatalystManager::getInstance().waitForIdentifierFetch();
    // Even with the fetch finished the suite is still empty: the result waits on the scheduler
    // until runPending() delivers it. Both halves are checked, so a session that set its suite
    // directly from the fetch would fail here.
    EXPECT_EQ(app::SitecatalystManager::getInstance().sitecatalyst_rsid(), "");
    platform->scheduler().runPending();
    EXPECT_EQ(app::SitecatalystManager::getInstance().sitecatalyst_rsid(), "suite-prod");
    EXPECT_FALSE(app::SitecatalystManager::getInstance().sitecatalyst_visitorId().isEmpty());
}

TEST_F(Launch, AUserWhoKeepsTheScreenAwakeHasTheIdleTimerDisabledAtTheNextLaunch)
{
    // The defaults are kept from one round to the next. The first round has no stored value, the
    // second stores true, and the third overwrites it with false, the one value that leads to a
    // timer call. The stored setting says "timer enabled", so it is the opposite of the expected
    // "disabled".
    for (const auto& [stored, disabled] : std::vector<std::pair<QVariant, bool>>{
             {QVariant(), false}, {QVariant(true), false}, {QVariant(false), true}}) {
        if (stored.isValid())
            platform->defaults().setObject("kPersistentSettingIdleTimerEnabled", stored);
        // The recorder keeps the entries of earlier rounds, so the difference is what counts for
        // this launch.
        const auto before = platform->recorders().idleTimer.entries().size();
        launch();
        EXPECT_EQ(platform->recorders().idleTimer.entries().size() - before, disabled ? 1 : 0) << stored.toString().toStdString();
        delegate.reset();
        app::GridalInterface::reset();
    }
    // Three launches over the same defaults leave 3, so the counter is raised once per launch and
    // survives the delegate's replacement.
    EXPECT_EQ(platform->defaults().object("kPersistentSettingAppRunNumber"), QVariant(3));
}

TEST_F(Launch, ActivityChangesReachTheLocationSourceAndTheDownloadManager)
{
    Downloads downloads;
    for (bool background : {false, true}) {
        // This local reference hides the member of the same name, which is why the reset at the
        // end of the round goes through this->.
        auto& delegate = launch();
        delegate.setDownloadManager(&downloads);
        // Drops whatever was heard while the manager was being attached, so that the comparison
        // below covers just the two activity changes.
        downloads.heard.clear();
        platform->location().setAuthorizationStatus(4);
        auto& location = app::LocationManager::getInstance();
        // This flag decides the outcome: with false, resigning stops the location source; with
        // true it keeps updating. In both rounds the source is updating again once the application
        // is active.
        location.setBackgroundLocation(background);
        location.startSilently();
        ASSERT_TRUE(platform->location().isUpdating());
        delegate.applicationWillResignActive();
        EXPECT_EQ(platform->location().isUpdating(), background);
        delegate.applicationDidBecomeActive();
        EXPECT_TRUE(platform->location().isUpdating());
        // Resigning is heard as 1 and becoming active as 0, whatever the background flag says.
        EXPECT_EQ(downloads.heard, QStringList({"switchState 1", "switchState 0"}));
        this->delegate.reset();
        app::GridalInterface::reset();
    }
}

TEST_F(Launch, OnlyTheDownloadSessionsOwnCompletionHandlerIsTaken)
{
    auto& delegate = launch();
    int called = 0;
    // The identifier is the right one, but no download manager has been set yet, so this handler
    // is not called, neither now nor when the manager arrives: the count is still 0 further down.
    delegate.handleEventsForBackgroundURLSession("org.gridal.app.offline", [&] { ++called; });
    Downloads downloads;
    delegate.setDownloadManager(&downloads);
    // The last of the three begins with the manager's own identifier, so a comparison by prefix
    // would wrongly take it; the null string stands for a session without a name.
    for (const QString& other : {QString("org.other.session"), QString(), QString("org.gridal.app.offline.x")})
        delegate.handleEventsForBackgroundURLSession(other, [&] { ++called; });
    EXPECT_EQ(called, 0);
    // Same identifier as the first call, now with a manager present: the handler is passed on
    // exactly once and the double runs it immediately, which makes the count 1.
    delegate.handleEventsForBackgroundURLSession("org.gridal.app.offline", [&] { ++called; });
    EXPECT_EQ(downloads.heard, QStringList{"handler"});
    EXPECT_EQ(called, 1);
}

TEST_F(Launch, PushAnswersAreRecordedOnTheModelAndPosted)
{
    auto& delegate = launch();
    // Removes the lines of the launch itself, so that the list below holds only what the two
    // answers cause.
    events.clear();
    auto& model = app::AppModel::getAppModel();
    delegate.didRegisterUserNotificationSettings(app::PushClient::kAlert);
    EXPECT_TRUE(model.remoteNotificationsDidInit);
    EXPECT_TRUE(model.remoteNotificationsSupported);
    // A failure withdraws the supported flag that the earlier answer had left true. Both kinds of
    // answer post the same notification, so a listener has to read the model to tell them apart.
    delegate.didFailToRegisterForRemoteNotificationsWithError("no service");
    EXPECT_FALSE(model.remoteNotificationsSupported);
    EXPECT_EQ(events, QStringList({"post kNotificationPermissionNotificationsUpdated",
                                   "post kNotificationPermissionNotificationsUpdated"}));
}

TEST_F(Launch, TheStoreIsOpenedOnceAndAStoreThatCannotOpenLeavesTheStartRunning)
{
    auto& delegate = launch();
    platform::store::Store* context = delegate.managedObjectContext();
    ASSERT_NE(context, nullptr);
    // A second request must return the same store, not open another one on the same file.
    EXPECT_EQ(delegate.managedObjectContext(), context);
    EXPECT_EQ(app::CoreDataManager::getInstance().managedObjectContext(), context) << "one store for the application";
    // This route is the evidence for the end of the test: it is written to the file that is moved
    // aside and must be found again once the file is back.
    ASSERT_NE(app::CoreDataManager::getInstance().newRoute(), nullptr);

    // A folder where the file should be: the start goes on, saves fail and say so, and the
    // store is tried again once it can be opened.
    this->delegate.reset();
    app::GridalInterface::reset();
    // Without this the next launch would go on using the store that is already open and never meet
    // the blocked path.
    app::CoreDataManager::resetInstance();
    const QString file = platform->files().documents() + "/DataModel.sqlite";
    // Renamed, not deleted, so that the saved route survives the failure. A directory then takes
    // the file's name, which makes opening fail while the path still exists.
    ASSERT_TRUE(QFile::rename(file, file + ".kept"));
    ASSERT_TRUE(QDir().mkpath(file));
    auto& broken = launch();
    EXPECT_EQ(broken.managedObjectContext(), nullptr);
    // A failed save is reported by a null record and a console line, and that line has to be the
    // last event so far.
    EXPECT_EQ(app::CoreDataManager::getInstance().newRoute(), nullptr);
    EXPECT_TRUE(events.last().startsWith("console CoreDataManager: Error - couldn't save routeVO: ")) << events.last().toStdString();
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + ".kept", file));
    // The same delegate is asked again, without a new launch: the earlier failure must not be
    // remembered as final.
    ASSERT_NE(broken.managedObjectContext(), nullptr);
    // One record, not two: the route from before is back, and the attempt made while the store
    // could not be opened left nothing behind.
    EXPECT_EQ(app::CoreDataManager::getInstance().getAllRouteRecords().size(), 1u);
}

// --- analytics ---

TEST_F(Launch, TheSessionStartsOnlyWhenActiveWithTheSuiteOfTheEnvironment)
{
    struct Case {
        // Invalid means that the ACTIVE key is missing from the configuration.
        QVariant active;
        QString environment;
        QString suite; // "" when no session starts
    };
    // Only the text "YES" starts a session. The last case holds a boolean true, which is not that
    // text and so starts nothing. The environment picks between the two suites: "development"
    // takes SUITE_ID_DEV, "production" takes SUITE_ID.
    const std::vector<Case> cases{{"YES", "production", "suite-prod"},
                                  {"YES", "development", "suite-dev"},
                                  {"NO", "production", ""},
                                  {QVariant(), "production", ""},
                                  {true, "production", ""}};
    for (const Case& c : cases) {
        app::SitecatalystManager::resetInstance();
        setBundle("2.1", c.environment, QVariantMap{{"SITE_CATALYST", siteCatalyst(c.active)}});
        // The first two cases write an identifier file. Unless the home is emptied, the file would
        // still be there in the later cases, and the check that no session means no file would
        // fail.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        start();
        auto& manager = app::SitecatalystManager::getInstance();
        // Called directly, without a launch. The wait and the pending queue are then both needed
        // before the suite can be read, also in the cases where nothing is expected, so that a
        // late arrival would be noticed.
        manager.sessionInit();
        manager.waitForIdentifierFetch();
        platform->scheduler().runPending();
        EXPECT_EQ(manager.sitecatalyst_rsid(), c.suite) << c.active.toString().toStdString();
        EXPECT_EQ(manager.sitecatalyst_visitorId().isEmpty(), c.suite.isEmpty());
        EXPECT_EQ(QFile::exists(platform->files().applicationSupport() + "/analytics-identifier"), !c.suite.isEmpty())
            << "the identifier is fetched only for a session";
    }
}

TEST_F(Launch, LeadsAndPagesAreNamedWithTheirData)
{
    auto& manager = app::SitecatalystManager::getInstance();
    manager.sessionInit();
    manager.waitForIdentifierFetch();

    auto company = std::make_shared<app::FullCompany>();
    // The defaults come first; the fields set after them are the ones that show up in the products
    // text.
    company->setDefaultValues();
    company->talvoId = "42";
    company->order = 3;
    company->relevanceLevel = "A";
    company->backEndPoints = 12;
    // A value object that is not a company. It gives the lead name the prefix "ps", where a
    // company gives "cs" and no object gives "nn".
    struct Person : app::BaseValueObject {};
    auto results = std::make_shared<app::FullMapApiSearchResultsVO>();
    results->metadata = app::SearchMetaDataVO();
    results->metadata->searchWord = "marina";
    auto list = std::make_shared<app::CompanySearchResults>();
    // Two districts separated by a semicolon are reported as "M". With a single one, as later in
    // this test, the district code itself is sent.
    list->districtCode = "0301;0302";
    list->totalHits = 7;
    list->searchType = "word";
    results->ypResults = list;
    // The model shares these objects with the test, so the later changes to list and results take
    // effect without setting them again.
    app::AppModel::getAppModel().searchResults = results;

    struct Case {
        QString pageType, leadType;
        std::shared_ptr<app::BaseValueObject> object;
        QJsonObject data;
    };
    // In ";42;;;event30=0.90;evar5=3|evar6=A|evar7=12" the 42 is the company's talvoId, 3 its
    // order, A its relevance level and 12 its backEndPoints. The event30 figure depends on page
    // and click: 0.90 for a phone click on "hl", 0.65 for a route click on "ip", 0.00 for the
    // unknown page "xx". No geographic word is set yet, hence "[empty]". Without a company the
    // products are just ";" and the search keys are left out, although the model still holds
    // results.
    const std::vector<Case> cases{
        {"hl", "phone_click", company,
         {{"&&products", ";42;;;event30=0.90;evar5=3|evar6=A|evar7=12"}, {"lead.keyword", "marina"},
          {"lead.geo", "[empty]"}, {"lead.locationid", "M"}, {"lead.numofhits", "7"}, {"lead.typeofsearch", "word"},
          {"Lead Name", "lead.cs_hl_phone_click"}}},
        {"ip", "showroute_click", company,
         {{"&&products", ";42;;;event30=0.65;evar5=3|evar6=A|evar7=12"}, {"lead.keyword", "marina"},
          {"lead.geo", "[empty]"}, {"lead.locationid", "M"}, {"lead.numofhits", "7"}, {"lead.typeofsearch", "word"},
          {"Lead Name", "lead.cs_ip_showroute_click"}}},
        {"xx", "phone_click", company,
         {{"&&products", ";42;;;event30=0.00;evar5=3|evar6=A|evar7=12"}, {"lead.keyword", "marina"},
          {"lead.geo", "[empty]"}, {"lead.locationid", "M"}, {"lead.numofhits", "7"}, {"lead.typeofsearch", "word"},
          {"Lead Name", "lead.cs_xx_phone_click"}}},
        {"hl", "phone_click", std::make_shared<Person>(), {{"&&products", ";"}, {"Lead Name", "lead.ps_hl_phone_click"}}},
        {"pg", "warning_next", nullptr, {{"&&products", ";"}, {"Lead Name", "lead.nn_pg_warning_next"}}},
    };
    for (const Case& c : cases) {
        manager.siteCatalystLogPageType(c.pageType, c.leadType, "a link", c.object);
        const QJsonObject sent = analytics("trackAction").last();
        // The action's name is the same text as the "Lead Name" in its data. The data is compared
        // as a whole object, so an unexpected extra key fails too.
        EXPECT_EQ(sent.value("action").toString(), c.data.value("Lead Name").toString());
        EXPECT_EQ(sent.value("data").toObject(), c.data) << c.leadType.toStdString();
    }

    // One district, a geographic word and a missing relevance; no list at all.
    list->districtCode = "0301";
    results->metadata->geoSearchWord = "Oslo";
    // A missing relevance level leaves "evar6=" in place with nothing after it, so the positions
    // of the other values do not shift.
    company->relevanceLevel.reset();
    manager.siteCatalystLogPageType("ip", "mail_click", {}, company);
    QJsonObject data = analytics("trackAction").last().value("data").toObject();
    EXPECT_EQ(data.value("&&products").toString(), ";42;;;event30=0.50;evar5=3|evar6=|evar7=12");
    EXPECT_EQ(data.value("lead.locationid").toString(), "0301");
    EXPECT_EQ(data.value("lead.geo").toString(), "Oslo");
    // With the company list gone the location key must be absent, not empty.
    results->ypResults.reset();
    manager.siteCatalystLogProfilePageWithObject(company);
    data = analytics("trackAction").last().value("data").toObject();
    EXPECT_EQ(data.value("Lead Name").toString(), "lead.cs_ip_profile_view");
    EXPECT_FALSE(data.contains("lead.locationid"));

    // The page comes first and the section second in the call, but in the state's name the section
    // stands before the page.
    manager.siteCatelystLogPage("warning", "permissions");
    const QJsonObject page = analytics("trackState").last();
    EXPECT_EQ(page.value("state").toString(), "gridal > permissions > warning");
    EXPECT_EQ(page.value("data").toObject(), QJsonObject({{"screen.section", "permissions"}}));
}

// --- the launch picture ---

class LaunchPicture : public Launch {
protected:
    // Replaces the Info.plist after the base fixture has already started the platform. The test
    // that depends on these entries therefore calls start() again before it builds an overlay.
    void SetUp() override
    {
        Launch::SetUp();
        QVariantMap info{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "77"}};
        // The second entry lacks the comma in its size, so it cannot be read and has to be passed
        // over: the landscape cases expect "pad-landscape", which has the same size and
        // orientation but comes after it. The sizes also differ in the space after the comma,
        // which must not matter.
        info["UILaunchImages"] = QVariantList{
            QVariantMap{{"UILaunchImageSize", "{320, 480}"}, {"UILaunchImageOrientation", "Portrait"}, {"UILaunchImageName", "phone"}},
            QVariantMap{{"UILaunchImageSize", "{768 1024}"}, {"UILaunchImageOrientation", "Landscape"}, {"UILaunchImageName", "broken"}},
            QVariantMap{{"UILaunchImageSize", "{768, 1024}"}, {"UILaunchImageOrientation", "Landscape"}, {"UILaunchImageName", "pad-landscape"}},
            QVariantMap{{"UILaunchImageSize", "{768,1024}"}, {"UILaunchImageOrientation", "Portrait"}, {"UILaunchImageName", "pad-portrait"}}};
        apptest::writeFile(bundle.filePath("Info.plist"), platform::writePropertyList(info));
    }
};

TEST_F(LaunchPicture, TheEntryIsChosenBySizeOrientationIdiomAndSystem)
{
    using O = platform::Device::Orientation;
    using I = platform::Device::Idiom;
    struct Case {
        I idiom;
        QString system;
        O orientation;
        QSize bounds;
        QString name; // null: none fits
    };
    // In landscape the entries still give their size as 768 by 1024. A pad at 8.0 or later reports
    // bounds of 1024 by 768, which must match that entry turned round; at 7.1 the bounds match
    // unturned, and 1024 by 768 finds nothing. As text "17.0" sorts before "8.0", so versions have
    // to be compared as numbers. A phone with the pad's landscape bounds gets none, and upside
    // down counts as portrait.
    const std::vector<Case> cases{
        {I::Pad, "8.0", O::LandscapeLeft, {1024, 768}, "pad-landscape"},
        {I::Pad, "17.0", O::LandscapeRight, {1024, 768}, "pad-landscape"},
        {I::Phone, "8.0", O::LandscapeLeft, {1024, 768}, QString()},
        {I::Pad, "7.1", O::LandscapeLeft, {768, 1024}, "pad-landscape"},
        {I::Pad, "7.1", O::LandscapeLeft, {1024, 768}, QString()},
        {I::Pad, "17.0", O::Portrait, {768, 1024}, "pad-portrait"},
        {I::Phone, "17.0", O::PortraitUpsideDown, {320, 480}, "phone"},
        {I::Phone, "17.0", O::Portrait, {320, 568}, QString()},
    };
    for (const Case& c : cases) {
        start(c.idiom);
        // System and orientation are set after start() and before the overlay is built, so the
        // overlay finds them in place when it picks its entry.
        platform->device().setSystemVersion(c.system);
        platform->device().setOrientation(c.orientation);
        app::LaunchScreenView overlay(QRect(QPoint(), c.bounds));
        EXPECT_EQ(overlay.splashImageName(), c.name) << c.system.toStdString() << " " << c.bounds.width();
    }
    // The chosen entry's picture is shown.
    QImage picture(4, 6, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // The entry for 320 by 480 is named "phone", so its picture is looked for as phone.png in the
    // bundle.
    ASSERT_TRUE(picture.save(bundle.filePath("phone.png")));
    start();
    EXPECT_FALSE(app::LaunchScreenView(QRect(0, 0, 320, 480)).logoImageView()->pixmap().isNull());

    apptest::writeFile(bundle.filePath("Info.plist"), platform::writePropertyList(QVariantMap{}));
    start();
    EXPECT_TRUE(app::LaunchScreenView(QRect(0, 0, 320, 480)).splashImageName().isNull());
    // Three numbers, missing braces, a part that is not a number and an empty text all give no
    // size, where a zero size could be mistaken for a real one.
    for (const char* text : {"{1, 2, 3}", "1, 2", "{a, 2}", ""})
        EXPECT_FALSE(app::sizeFromString(text)) << text;
    EXPECT_EQ(app::sizeFromString(" {768.5,1024} "), QSizeF(768.5, 1024));
}

// A root screen in its window over a fresh start.
struct Screen {
    // The default size is that of the "phone" entry; a test that wants an overlay without a
    // picture passes another. The window gets the root but is not shown, so a test can look at the
    // overlay before the first appearance.
    explicit Screen(QSize size = {320, 480})
    {
        window.resize(size);
        root = new app::LaunchImageViewController;
        window.setRootViewController(root);
        root->view()->resize(size);
    }
    app::ui::Window window;
    // A plain pointer to the controller given to the window; this struct does not delete it.
    app::LaunchImageViewController* root;
};

TEST_F(LaunchPicture, WithNothingToConfirmAPlainBlackOverlayFadesOnceAtTheFirstAppearance)
{
    // With the warning turned off, the push question already asked and location allowed, no page
    // is due. The assertion confirms this first, because a due page would put the guide on screen
    // instead.
    platform->defaults().setObject("kPersistentSettingShowLaunchWarning", false);
    platform->defaults().setObject("kPersistentSettingDidShowPushNotificationsDialog", true);
    platform->location().setAuthorizationStatus(4);
    ASSERT_FALSE(PermissionsPageViewController::areAnyPermissionsToConfirm());
    Screen screen({300, 300}); // no entry has this size
    // A guarded pointer, since the overlay may be deleted when its fade ends; it then reads as
    // null instead of dangling.
    QPointer<app::LaunchScreenView> overlay = screen.root->launchScreen();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->logoImageView()->pixmap().isNull());
    EXPECT_EQ(overlay->palette().color(QPalette::Window), QColor(0, 0, 0));
    // Qt paints later siblings above earlier ones, so the last child lies on top.
    EXPECT_EQ(screen.root->view()->children().last(), overlay.data()) << "over everything";
    screen.window.makeKeyAndVisible();
    // The root lets go of its overlay as soon as the fade begins, while the widget itself lives on
    // until the fade ends. That is why the test holds its own pointer.
    EXPECT_EQ(screen.root->launchScreen(), nullptr);
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    // Two steps of 165 ms make up the fade of 330 ms. Halfway the overlay has to be partly
    // transparent, which rules out both a jump at the start and one at the end.
    platform->scheduler().advance(165);
    ASSERT_TRUE(overlay);
    EXPECT_GT(app::ui::alpha(overlay), 0.0);
    EXPECT_LT(app::ui::alpha(overlay), 1.0);
    platform->scheduler().advance(165);
    EXPECT_TRUE(!overlay || !overlay->parent()) << "gone after 0.33 s";

    // Later appearances, and other roots, leave the guide and their overlay alone.
    platform->defaults().setObject("kPersistentSettingShowLaunchWarning", true);
    // Hiding and showing makes a second appearance, now with the warning due again. The guide must
    // still stay away.
    screen.window.hide();
    screen.window.show();
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    // A new root does not count as a first appearance either: that is remembered for the process,
    // not per controller. TearDown resets it so that the next test starts afresh.
    Screen second;
    second.window.show();
    EXPECT_NE(second.root->launchScreen(), nullptr);
    EXPECT_EQ(second.root->presentedViewController(), nullptr);
}

// --- the permissions guide ---

// One walk through the guide: the pages in order, each answered by the user.
struct Walk {
    QString name;
    platform::Device::Idiom idiom;
    // Turned into the list of network interfaces: with "pdp_ip0" when true, with "en0" in its
    // place when false.
    bool cellular;
    // The location authorization in force before the guide opens; 0 is the undetermined state and
    // 2 the denied one.
    int status;
    QVariantMap defaults;
    // Per page: "next", "tick+next", "skip"; then the system's answer, if any: "status N",
    // "granted", "denied", "failed".
    std::vector<std::pair<QString, QString>> answers;
    QStringList pages;
    // Whether the first page slides in from the right edge or is in place at once. In the walks
    // below a guide that opens on the warning starts in place, and the others slide.
    bool firstAnimated;
    QVariantMap after; // defaults after the walk (an invalid value: absent)
};

TEST_F(Launch, TheGuideShowsEachPageOnlyWhenItIsDue)
{
    const QVariantMap warned{{"kPersistentSettingShowLaunchWarning", false}};
    QVariantMap warnedAndAsked = warned;
    warnedAndAsked["kPersistentSettingDidShowPushNotificationsDialog"] = true;
    // The gps page comes up only on a pad without cellular, and only once location is allowed,
    // either from the start (status 4) or during the walk (status 3). Ticking a box stores false
    // for that page's "show" setting, and "next" without a tick stores true. Skipping stores
    // nothing, so the page stays due. A failed registration still counts as asked. When location
    // was denied, "next" opens the settings and the location page comes again, until it is
    // skipped.
    const std::vector<Walk> walks{
        {"first phone launch", platform::Device::Idiom::Phone, true, 0, {},
         {{"next", ""}, {"next", "status 4"}, {"next", "granted"}},
         {"warning", "location", "notifications"}, false,
         {{"kPersistentSettingShowLaunchWarning", true},
          {"kPersistentSettingDidShowLocationDialog", true},
          {"kPersistentSettingDidShowPushNotificationsDialog", true}}},
        {"pad without cellular, location allowed", platform::Device::Idiom::Pad, false, 4, warnedAndAsked,
         {{"tick+next", ""}}, {"gps"}, true, {{"kPersistentSettingShowGPSWarning", false}}},
        {"pad allowing location on the location page", platform::Device::Idiom::Pad, false, 0, warnedAndAsked,
         {{"next", "status 3"}, {"next", ""}}, {"location", "gps"}, true,
         {{"kPersistentSettingShowGPSWarning", true}, {"kPersistentSettingDidShowLocationDialog", true}}},
        {"skipped location while undetermined", platform::Device::Idiom::Pad, false, 0, warned,
         {{"skip", ""}, {"skip", ""}}, {"location", "notifications"}, true,
         {{"kPersistentSettingDidShowLocationDialog", QVariant()},
          {"kPersistentSettingDidShowPushNotificationsDialog", QVariant()}}},
        {"ticked warning by its caption, failed registration", platform::Device::Idiom::Phone, true, 4, {},
         {{"caption+next", ""}, {"next", "failed"}}, {"warning", "notifications"}, false,
         {{"kPersistentSettingShowLaunchWarning", false},
          {"kPersistentSettingDidShowPushNotificationsDialog", true}}},
        {"location denied", platform::Device::Idiom::Phone, true, 2, warnedAndAsked,
         {{"next", ""}, {"skip", ""}}, {"location", "location"}, true, {{"kPersistentSettingDidShowLocationDialog", QVariant()}}},
    };
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"permissions_gps_description\" = \"Your %@ has no GPS.\";\n");
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.name.toStdString());
        // Each walk needs a first launch of its own, so the fixture is taken down and set up again
        // by hand. The framework's own SetUp pairs with the first of these calls, and its TearDown
        // with the last SetUp.
        TearDown();
        // Removes the settings the previous walk stored; they would otherwise decide which pages
        // are due in this one.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        SetUp();
        start(walk.idiom);
        // Interfaces, authorization and defaults must all be in place before the screen is shown,
        // because the guide picks its first page at that moment.
        platform->device().setNetworkInterfaces(walk.cellular ? QStringList{"lo", "pdp_ip0"} : QStringList{"lo", "en0"});
        platform->location().setAuthorizationStatus(walk.status);
        for (auto it = walk.defaults.begin(); it != walk.defaults.end(); ++it)
            platform->defaults().setObject(it.key(), it.value());

        Screen screen;
        QPointer<app::LaunchScreenView> rootOverlay = screen.root->launchScreen();
        screen.window.makeKeyAndVisible();
        auto* guide = qobject_cast<PermissionsPageViewController*>(screen.root->presentedViewController());
        ASSERT_NE(guide, nullptr);
        EXPECT_TRUE(guide->prefersStatusBarHidden());
        EXPECT_EQ(screen.root->launchScreen(), nullptr) << "the root's overlay fades once the guide is on screen";
        EXPECT_TRUE(rootOverlay && rootOverlay->parent());
        ASSERT_NE(guide->currentPage(), nullptr);
        // 320 is the width of the screen, so a page at that position is still just outside the
        // right edge.
        EXPECT_EQ(guide->currentPage()->view()->x(), walk.firstAnimated ? 320 : 0) << "slides in when animated";

        QStringList pages;
        QPointer<PermissionsPageViewController> alive(guide);
        for (const auto& [press, answer] : walk.answers) {
            // Long enough for a page's slide to finish, which the check for position 0 below
            // confirms before the page is used.
            platform->scheduler().advance(400);
            ASSERT_TRUE(alive);
            // Fetched anew in every round, since a press may have replaced the page.
            auto* page = qobject_cast<app::PermissionsPage*>(guide->currentPage());
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->view()->x(), 0);
            pages << page->view()->objectName();
            if (pages.last() == "gps") {
                EXPECT_EQ(page->descriptionLabel->text(), "Your pad WiFi has no GPS.");
            }
            if (pages.last() == "location") {
                // The bundle's strings file holds only the gps description, so a title appears as
                // its own key. With location denied beforehand, the "skipped" title is expected on
                // both visits.
                EXPECT_EQ(page->titleLabel->text(), walk.status == 2 ? "permissions_location_skipped_title"
                                                                     : "permissions_location_title");
            }
            // The tick goes before the press on "next", because leaving the page is what ends the
            // user's chance to change it.
            if (press.startsWith("tick"))
                page->checkboxButton->click();
            if (press.startsWith("caption")) {
                // The box stands at the start of its caption's line, and a press on the
                // caption ticks it.
                const QRect box = page->checkboxButton->geometry(), caption = page->checkboxLabel->geometry();
                EXPECT_LT(box.right(), caption.left());
                EXPECT_LT(box.width(), 60);
                EXPECT_LE(std::abs(box.center().y() - caption.center().y()), 2);
                QTest::mouseClick(page->checkboxLabel, Qt::LeftButton, {}, QPoint(10, caption.height() / 2));
                EXPECT_TRUE(page->checkboxSelected());
            }
            (press == "skip" ? page->skipButton : page->nextButton)->click();
            // The system's answer comes after the press, as it would from its dialog. Push answers
            // go through a temporary delegate that never launched the application, so the guide
            // has to learn of them through shared state and not from a particular delegate.
            if (answer.startsWith("status"))
                platform->location().setAuthorizationStatus(answer.section(' ', 1).toInt());
            else if (answer == "failed")
                app::AppDelegate().didFailToRegisterForRemoteNotificationsWithError("no service");
            else if (!answer.isEmpty())
                app::AppDelegate().didRegisterUserNotificationSettings(answer == "granted" ? app::PushClient::kAlert : 0);
        }
        // Lets the last page's transition finish before the guide is expected to be gone.
        platform->scheduler().advance(400);
        EXPECT_EQ(pages, walk.pages);
        EXPECT_EQ(screen.root->presentedViewController(), nullptr);
        // Of these walks only the denied one opens the settings, and just once: its second visit
        // to the page ends with a skip.
        EXPECT_EQ(platform->recorders().openURL.entries().size(), walk.status == 2 ? 1 : 0) << "settings opened";
        // An invalid value in the table compares equal to a missing key, which is how a setting
        // that must not be stored is checked.
        for (auto it = walk.after.begin(); it != walk.after.end(); ++it)
            EXPECT_EQ(platform->defaults().object(it.key()), it.value()) << it.key().toStdString();
    }
}

// --- the program ---

// gridal-app's event lines and exit status over a fresh home.
std::pair<int, QStringList> runApp(const QStringList& arguments)
{
    QTemporaryDir home;
    QProcess process;
    process.start(GRIDAL_APP_PATH, QStringList{"--headless", "--home", home.path()} + arguments);
    // A program that hangs is killed after a minute and reported as -1 without lines, so the test
    // run goes on.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}};
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n'))
        if (line.startsWith("t="))
            lines << line;
    // A crash also gives -1, which keeps it apart from the 0 of a good run and the 2 of a rejected
    // script.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines};
}

// A tablet has no GPS of its own, but one given a receiver (gpsd's address, here one where
// nothing listens, or a recorded track) does: no page says that it has none.
TEST(FirstLaunch, TheNoGpsPageIsShownOnlyToATabletWithoutAReceiver)
{
    QTemporaryDir folder;
    QFile script(folder.filePath("guide.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The first 330 ms let the launch pictures fade, and each 300 ms after that covers one page's
    // slide. Location is allowed only after its page was answered, so the dump shows the page that
    // follows: gps or notifications.
    script.write("clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\nlocation status 4\n"
                 "clock +300\ndump\n");
    // Closing flushes the text to disk before the other process opens the file.
    script.close();
    QFile track(folder.filePath("track.txt"));
    ASSERT_TRUE(track.open(QIODevice::WriteOnly));
    track.write("0 59.05 10.95 90 3\n");
    track.close();
    const struct {
        QStringList receiver;
        bool gpsPage;
    } cases[] = {
        {{}, true},
        {{"--gpsd", "127.0.0.1:1"}, false},
        {{"--track", track.fileName()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receiver.join(' ').toStdString());
        const auto [status, lines] = runApp(QStringList{"--device", "pad", "--size", "1024x768", "--script",
                                                        script.fileName()} + c.receiver);
        ASSERT_EQ(status, 0) << lines.join('\n').toStdString();
        const QStringList descriptions = lines.filter(" name=gps.descriptionLabel ");
        EXPECT_EQ(!descriptions.isEmpty(), c.gpsPage) << lines.join('\n').toStdString();
        // With a receiver, the missing gps page alone would prove little, as a guide that got
        // stuck would lack it too. So the notifications page has to be there instead.
        if (c.gpsPage)
            EXPECT_TRUE(descriptions.first().contains("text=\"Your pad WiFi has no GPS receiver")) << descriptions.first().toStdString();
        else
            EXPECT_FALSE(lines.filter(" name=notifications.titleLabel ").isEmpty()) << "the guide went on to notifications";
    }
}

TEST(FirstLaunch, TheScriptWalksTheGuideAndLeavesTheMapClear)
{
    const auto [status, lines] = runApp(
        {"--device", "phone", "--script", QString(GRIDAL_EXAMPLES_DIR) + "/app/first-launch.txt"});
    ASSERT_EQ(status, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(" launch ").size(), 9);
    // At the start both launch pictures cover the screen, the root's and the guide's.
    EXPECT_EQ(lines.filter(QRegularExpression("^t=0 dump .*LaunchScreenView")).size(), 2);
    // True when the dump taken at that time has a visible widget of that name. The space after the
    // name keeps "map" or "warning" from matching a longer name that merely begins with it.
    const auto shown = [&](int at, const QString& name) {
        return !lines.filter(QRegularExpression(QString("^t=%1 dump .* name=%2 .*hidden=no").arg(at).arg(name))).isEmpty();
    };
    // After 330 ms both pictures are gone. The later dumps follow at steps of 300 ms, at 630, 930
    // and 1230, one for each page change.
    EXPECT_FALSE(lines.filter(QRegularExpression("^t=330 dump .*LaunchScreenView")).size());
    EXPECT_TRUE(shown(330, "warning.titleLabel"));
    // The page's texts in a column from the top of the page's body.
    EXPECT_TRUE(lines.contains("t=630 dump         QLabel name=location.titleLabel frame=(16,32,264,14) alpha=1 hidden=no "
                               "text=\"Your position\""));
    EXPECT_FALSE(shown(630, "warning"));
    EXPECT_TRUE(shown(930, "notifications.titleLabel"));
    EXPECT_FALSE(shown(930, "gps")) << "a phone has GPS";
    EXPECT_FALSE(shown(1230, "permissions"));
    EXPECT_TRUE(shown(1230, "map"));
    EXPECT_TRUE(lines.contains("t=1230 default kPersistentSettingShowLaunchWarning {\"type\":\"bool\",\"value\":false}"));
    EXPECT_TRUE(lines.contains("t=1230 default kPersistentSettingDidShowPushNotificationsDialog {\"type\":\"bool\",\"value\":true}"));

    // A word that is no answer, a status out of range and arguments where none belong: each must
    // make the program end with status 2 instead of passing over the line.
    for (const char* bad : {"push-answer maybe\n", "location status 5\n", "resign now\n", "activate 1\n"}) {
        QTemporaryDir folder;
        QFile script(folder.filePath("bad.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(bad);
        script.close();
        EXPECT_EQ(runApp({"--script", script.fileName()}).first, 2) << bad;
    }
}

} // namespace
