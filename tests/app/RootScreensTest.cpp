// The root screens over the recording engine, on the manual clock: the tablet's panel moves
// (constants, times, the published map size), large instruments and rotation, navigation, the
// split check; the AIS switch with its disclaimer and callout on both roots; the phone's
// embedded ship search, long-press panel and menu presentations.
#include "AppFixture.h"
#include "foundation/SettingsManager.h"
#include "RecordingEngine.h"
#include "support/LoopbackHttpServer.h"
#include "RootState.h"
#include "boating/AISButton.h"
#include "boating/AISManagerState.h"
#include "boating/AISShip.h"
#include "boating/InstrumentsBaseViewController.h"
#include "boating/WeatherViewController.h"
#include "controls/Popover.h"
#include "map/LongHoldViewController.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "shell/MainViewController.h"
#include "shell/SplitViewController.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/SyntheticInput.h"
#include "boating/AISSearchViewController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>

#include <cmath>

namespace {

using Idiom = platform::Device::Idiom;
using Orientation = platform::Device::Orientation;

struct Note {
    QString name;
    QVariant object;
    std::optional<QVariantMap> userInfo;
};

class RootScreens : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // An AIS service that answers without ships, so switching AIS on shows no failure.
        ASSERT_TRUE(aisServer.start());
        testsupport::LoopbackHttpServer::Reply noShips;
        noShips.body = R"({"type":"FeatureCollection","features":[]})";
        noShips.headers = {{"Content-Type", "application/json"}};
        aisServer.setReply("/ais/sql", noShips);
        apptest::writeFile(bundle.filePath("talvo@2x.json"), R"({"file":"talvo@2x"})");
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"ais_update_dialog\" = \"Every %@ s\";\n\"ok\" = \"OK\";\n"
                  "\"ais_unreachable\" = \"Unreachable, none yet, again in %@ s\";\n"
                  "\"ais_unreachable_age\" = \"Unreachable, %@ old, again in %@ s\";\n"
                  "\"ais_not_configured\" = \"No AIS service\";\n");
        reset();
    }
    void TearDown() override
    {
        app::NotificationManager::defaultCenter().removeObserver(this);
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reset();
        app::GridalInterface::reset();
        aisServer.stop();
        AppFixture::TearDown();
    }
    static void reset() { apptest::resetRootState(); }

    // The root on a window of `size` points, the permissions guide put away, nothing posted yet.
    template <class Root>
    Root& show(Idiom idiom, QSize size)
    {
        start(idiom);
        settings().setAppSettings(QVariantMap{{"AISServiceBaseURL", QString::fromStdString(aisServer.url("/ais/"))}});
        auto* root = new Root;
        root->setPreferredContentSize(size);
        window = std::make_unique<app::ui::Window>();
        window->resize(size);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        settle();
        if (root->presentedViewController())
            root->dismissViewControllerAnimated(false);
        settle(400);
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            notes.push_back({n.name, n.object, n.userInfo});
        });
        return *root;
    }
    app::MainViewController_iPad& pad() { return show<app::MainViewController_iPad>(Idiom::Pad, QSize(768, 1024)); }
    app::MainViewController_iPhone& phone()
    {
        return show<app::MainViewController_iPhone>(Idiom::Phone, QSize(320, 480));
    }

    void settle(int ms = 0)
    {
        platform->scheduler().runPending();
        if (ms > 0)
            platform->scheduler().advance(ms);
        platform->scheduler().runPending();
    }
    void post(const char* name, const QVariant& object = {}, std::optional<QVariantMap> info = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, object, std::move(info));
    }
    std::vector<Note> take(const QString& name)
    {
        std::vector<Note> found;
        for (const Note& note : notes)
            if (note.name == name)
                found.push_back(note);
        return found;
    }
    app::TLVAlertController* alert() const
    {
        app::ui::ViewController* shown = window->rootViewController();
        while (shown->presentedViewController())
            shown = shown->presentedViewController();
        return dynamic_cast<app::TLVAlertController*>(shown);
    }
    static std::vector<double> constants(const app::MainViewControllerBase& root, bool presented = false)
    {
        std::vector<double> values;
        for (const app::PanelConstraint* c : root.panelConstraints())
            values.push_back(presented ? c->presented : c->constant);
        return values;
    }

    apptest::RecordingEngine engine;
    testsupport::LoopbackHttpServer aisServer;
    std::unique_ptr<app::ui::Window> window;
    std::vector<Note> notes;
};

// ---- Tablet panels

TEST_F(RootScreens, TabletPanelMovesReachTheirConstantsInTheirTimesAndPublishTheMapArea)
{
    auto& root = pad();
    // At rest: both panels out, the strip in at 130, the navigation panel out; the map fills
    // the screen.
    EXPECT_EQ(constants(root), (std::vector<double>{-320, -250, 0, 0, 130, 0, 10}));
    EXPECT_EQ(root.mapView()->geometry(), QRect(0, 0, 768, 1024));
    EXPECT_FALSE(root.homeButton()->isHidden());

    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<double> after; // home, right, weather, strip bottom, strip height, navigation
        int ms;
        bool homeButton;
        QRect map;
    } steps[] = {
        {"showHome", [&] { root.showHome(); }, {0, -250, 0, 0, 130, 0}, 250, false, QRect(320, 0, 448, 1024)},
        {"showRightSide", [&] { root.showRightSide(); }, {-320, 0, 0, 0, 130, 0}, 250, false, QRect(0, 0, 518, 1024)},
        {"hideAll", [&] { root.hideAll(); }, {-320, -250, 0, 0, 130, 0}, 250, true, QRect(0, 0, 768, 1024)},
        {"bottom off", [&] { root.showBottomInstruments(false); }, {-320, -250, 0, -130, 130, 0}, 180, true,
         QRect(0, 0, 768, 1024)},
        {"bottom on", [&] { root.showBottomInstruments(true); }, {-320, -250, 0, 0, 130, 0}, 250, true,
         QRect(0, 0, 768, 1024)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = constants(root, true);
        step.run();
        // The constants are the layout's end at once; the screen gets there over the time.
        auto expected = step.after;
        expected.push_back(10);
        EXPECT_EQ(constants(root), expected);
        EXPECT_EQ(root.homeButton()->isHidden(), !step.homeButton);
        EXPECT_EQ(app::AppModel::getAppModel().deviceSize(), QSizeF(step.map.size()));
        settle(step.ms - 10);
        if (before != expected) {
            EXPECT_NE(constants(root, true), expected);
        }
        settle(10);
        EXPECT_EQ(constants(root, true), expected);
        EXPECT_EQ(root.mapView()->geometry(), step.map);
        EXPECT_EQ(root.homeView()->x(), int(expected[0]));
        EXPECT_EQ(root.rightSideView()->x(), 768 - 250 - int(expected[1]));
    }
    // The status bar hides while the home panel shows.
    root.showHome();
    EXPECT_TRUE(root.prefersStatusBarHidden());
    root.hideHomeWithNotification();
    EXPECT_FALSE(root.prefersStatusBarHidden());
}

TEST_F(RootScreens, UnequalListsAreLoggedAndTheCommonPairsApplied)
{
    auto& root = pad();
    console.clear();
    root.setConstraintsAnimated({&root.homeViewLeading, &root.rightSideTrailing}, {0}, 0.25f, 0);
    EXPECT_TRUE(console.join('\n').contains("setConstraintsAnimated:Number of constraints and values doesnt match"))
        << console.join('\n').toStdString();
    settle(250);
    EXPECT_EQ(root.homeViewLeading.presented, 0);
    EXPECT_EQ(root.rightSideTrailing.constant, -250);
}

TEST_F(RootScreens, LargeInstrumentsGrowTheStripInPortraitAndMoveRightInLandscape)
{
    auto& root = pad();
    // With the mode off, turning changes nothing.
    root.willRotateToInterfaceOrientation(Orientation::LandscapeLeft);
    settle(300);
    EXPECT_EQ(constants(root), (std::vector<double>{-320, -250, 0, 0, 130, 0, 10}));
    EXPECT_TRUE(notes.empty());

    root.didPressExpandButton();
    settle(300);
    EXPECT_TRUE(app::AppModel::getAppModel().instrumentsFullOn);
    EXPECT_EQ(root.instrumentsHeight.constant, 200);
    EXPECT_EQ(root.instrumentsBottom.constant, 0);
    EXPECT_DOUBLE_EQ(root.expandButtonRotation(), M_PI);
    ASSERT_FALSE(take(app::kNotificationSelectInstrumentNib).empty());
    EXPECT_EQ(take(app::kNotificationSelectInstrumentNib).back().object, QVariant(2));

    // Turned to landscape: the right-side panel shows the large instruments, the strip leaves.
    notes.clear();
    root.willRotateToInterfaceOrientation(Orientation::LandscapeLeft);
    platform->device().setOrientation(Orientation::LandscapeLeft);
    settle(300);
    EXPECT_EQ(root.rightSideTrailing.constant, 0);
    EXPECT_EQ(root.homeViewLeading.constant, -320);
    EXPECT_EQ(root.instrumentsBottom.constant, -130);
    EXPECT_EQ(root.instrumentsHeight.constant, 130);
    EXPECT_EQ(take(app::kNotificationRightSideChange).size(), 1u);
    EXPECT_EQ(app::ui::alpha(root.collapseButtonRight()), 1);
    EXPECT_EQ(app::ui::alpha(root.expandButton()), 0);
    EXPECT_EQ(app::AppModel::getAppModel().deviceSize(), QSizeF(518, 1024));

    // The home button while on ends the mode: the strip back at 130, the second map removed.
    notes.clear();
    app::AppModel::getAppModel().splitType = 4;
    root.buttonPressed();
    settle(300);
    EXPECT_FALSE(app::AppModel::getAppModel().instrumentsFullOn);
    EXPECT_EQ(root.instrumentsHeight.constant, 130);
    EXPECT_EQ(root.instrumentsBottom.constant, 0);
    EXPECT_EQ(root.homeViewLeading.constant, 0);
    const auto splits = take(app::kNotificationSplitToggle);
    ASSERT_FALSE(splits.empty());
    EXPECT_EQ(splits.back().object, QVariant(2));
    EXPECT_EQ(splits.back().userInfo->value("isOn"), QVariant(false));
}

TEST_F(RootScreens, SplitCheckPostsTheSecondMapByTheSplitType)
{
    auto& root = pad();
    const struct {
        unsigned splitType;
        int mapType; // 0: nothing posted
    } cases[] = {{1, 0}, {2, 2}, {3, 1}, {4, 4}, {7, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.splitType);
        notes.clear();
        app::AppModel::getAppModel().splitType = c.splitType;
        root.hideAll();
        const auto splits = take(app::kNotificationSplitToggle);
        const auto types = take(app::kNotificationMapTypeChanged);
        if (c.mapType == 0) {
            EXPECT_TRUE(splits.empty());
            EXPECT_TRUE(types.empty());
            continue;
        }
        ASSERT_EQ(splits.size(), 1u);
        EXPECT_EQ(splits[0].object, QVariant(2));
        EXPECT_EQ(splits[0].userInfo->value("isOn"), QVariant(true));
        ASSERT_EQ(types.size(), 1u);
        EXPECT_EQ(types[0].object.value<QObject*>(), &root);
        EXPECT_EQ(*types[0].userInfo, (QVariantMap{{"mapId", 2}, {"mapType", c.mapType}}));
    }
}

TEST_F(RootScreens, TabletNavigationRaisesItsPanelAndOnlySwitchingOffBringsHomeBack)
{
    auto& root = pad();
    root.showHome();
    settle(300);
    post(app::kNotificationRouteNavigateTo, QVariant::fromValue(platform::LocationFix{59.9, 10.7}));
    settle(300);
    EXPECT_EQ(root.navigationBottom.constant, -120);
    EXPECT_EQ(root.homeViewLeading.constant, -320);
    EXPECT_FALSE(root.homeButton()->isHidden());
    EXPECT_EQ(app::ui::alpha(root.navigationShadow()), 1);
    EXPECT_EQ(root.navigationView()->geometry().bottom() + 1, root.instrumentsView()->y());

    // Stopping lowers the panel and leaves the home panel out.
    app::AppModel::getAppModel().navigationLocation.set(platform::LocationFix{59.9, 10.7});
    post(app::kNotificationRouteStopNavigation);
    settle(300);
    EXPECT_EQ(root.navigationBottom.constant, 0);
    EXPECT_EQ(root.homeViewLeading.constant, -320);
    EXPECT_FALSE(app::AppModel::getAppModel().navigationLocation.get().has_value());
    EXPECT_EQ(app::ui::alpha(root.navigationShadow()), 0);

    // Switched off from the route page (nil): the home panel comes back in.
    post(app::kNotificationRouteNavigateTo, QVariant::fromValue(platform::LocationFix{59.9, 10.7}));
    settle(300);
    post(app::kNotificationRouteNavigateTo);
    settle(300);
    EXPECT_EQ(root.navigationBottom.constant, 0);
    EXPECT_EQ(root.homeViewLeading.constant, 0);
}

TEST_F(RootScreens, TabletMenuEventsOpenTheHomePanelAndHidingReturnsItsStackToTheRoot)
{
    auto& root = pad();
    for (const char* name : {app::kNotificationRouteShowPointInList, app::kNotificationRouteNew,
                             app::kNotificationMapPOIPressed}) {
        SCOPED_TRACE(name);
        post(name);
        EXPECT_EQ(root.homeViewLeading.constant, 0);
        EXPECT_TRUE(root.homeButton()->isHidden());
        EXPECT_FALSE(root.clearButtonToHomeButtonConstraint.active);
        post(app::kNotificationHideHome);
        EXPECT_EQ(root.homeViewLeading.constant, -320);
        EXPECT_FALSE(root.homeButton()->isHidden());
        EXPECT_TRUE(root.clearButtonToHomeButtonConstraint.active);
        settle(250);
    }
    // The weather for a place: the panel in with the weather page on its stack, popped once
    // the panel has gone out.
    post(app::kNotificationShowWeather, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})}});
    settle(250);
    EXPECT_EQ(root.homeViewLeading.constant, 0);
    auto* weather = dynamic_cast<app::WeatherViewController*>(root.homeViewController()->topViewController());
    ASSERT_NE(weather, nullptr);
    EXPECT_DOUBLE_EQ(weather->weatherLocation->latitude, 59.9);
    post(app::kNotificationHideHome);
    settle(240);
    EXPECT_EQ(root.homeViewController()->viewControllers().size(), 2u);
    settle(10);
    EXPECT_EQ(root.homeViewController()->viewControllers().size(), 1u);

    // Search results: the clear button shows until pressed, which posts the clearing.
    post(app::kNotificationSearchCompleted);
    EXPECT_FALSE(root.clearResultsButton()->isHidden());
    root.didPressClearResultsButton();
    EXPECT_TRUE(root.clearResultsButton()->isHidden());
    const auto cleared = take(app::kNotificationClearSearchOnMap);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].object.value<QObject*>(), &root);
}

TEST_F(RootScreens, TabletLongPressAndShipSearchShowAsPopovers)
{
    auto& root = pad();
    // The reset post without user information shows nothing.
    post(app::kNotificationLongHold);
    EXPECT_EQ(root.presentedViewController(), nullptr);
    post(app::kNotificationLongHold, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})},
                     {"screenPoint", QPointF(200, 300)},
                     {"view", QVariant::fromValue(static_cast<QObject*>(root.mapView()))}});
    auto* longHold = dynamic_cast<app::LongHoldViewController*>(root.presentedViewController());
    ASSERT_NE(longHold, nullptr);
    EXPECT_EQ(longHold->preferredContentSize(), QSize(320, 200));
    auto* popover = app::controls::tlv_popoverPresentationController(longHold);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->sourceView(), root.mapView());
    EXPECT_EQ(popover->sourceRect(), QRect(200, 300, 1, 1));
    root.dismissViewControllerAnimated(false);
    settle();

    // The ship search: 340 x 640 at the search button grown by 2 points; a choice is posted
    // and puts the popover away.
    root.didPressAISSearchButton();
    app::AISSearchViewController* page = root.aisSearchViewController();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(root.presentedViewController(), page);
    EXPECT_EQ(page->preferredContentSize(), QSize(340, 640));
    popover = app::controls::tlv_popoverPresentationController(page);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->sourceView(), root.AISSearchButton());
    EXPECT_EQ(popover->sourceRect(), root.AISSearchButton()->rect().adjusted(-2, -2, 2, 2));
    root.AISSearchViewControllerDidSelectShip(page, app::AISShip());
    settle(400);
    EXPECT_EQ(take(app::kNotificationAISSearchSelectShip).size(), 1u);
    EXPECT_EQ(root.presentedViewController(), nullptr);
}

// ---- AIS on both roots

TEST_F(RootScreens, AISSwitchShowsTheDisclaimerOnceThenTheTimedCallout)
{
    for (const Idiom idiom : {Idiom::Pad, Idiom::Phone}) {
        SCOPED_TRACE(idiom == Idiom::Pad ? "pad" : "phone");
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::NotificationManager::defaultCenter().removeObserver(this);
        reset();
        notes.clear();
        app::MainViewControllerBase& root =
            idiom == Idiom::Pad ? static_cast<app::MainViewControllerBase&>(pad()) : phone();
        platform->defaults().remove("AISPopupShown");
        const auto press = [&] {
            if (auto* p = dynamic_cast<app::MainViewController_iPad*>(&root))
                p->didPressAISButton();
            else
                dynamic_cast<app::MainViewController_iPhone&>(root).didPressAISButton();
        };
        QWidget* callout = root.AISDialog();
        EXPECT_EQ(root.AISDialog()->titleLabel()->text(), "Every 20 s");
        const auto analytics = [&] {
            QStringList lines;
            for (const auto& entry : platform->recorders().analytics.entries())
                lines << QJsonDocument(entry).toJson(QJsonDocument::Compact);
            return lines.join('\n');
        };

        // The first press: stored at once, the alert, and the callout only after it.
        press();
        EXPECT_TRUE(platform->defaults().boolValue("AISPopupShown"));
        EXPECT_TRUE(app::AISManagerState::sharedInstance().AISIsOn());
        EXPECT_FALSE(root.AISSearchButton()->isHidden());
        ASSERT_NE(alert(), nullptr);
        settle(1000);
        EXPECT_EQ(app::ui::alpha(callout), 0);
        ASSERT_TRUE(alert()->pressAction(0));
        settle(300); // the alert fades out, then its completion starts the callout
        settle(400);
        EXPECT_EQ(app::ui::alpha(callout), 1);
        settle(4990);
        EXPECT_EQ(app::ui::alpha(callout), 1);
        settle(420);
        EXPECT_EQ(app::ui::alpha(callout), 0);
        const auto switched = take(app::kNotificationAISSwitched);
        ASSERT_EQ(switched.size(), 1u);
        EXPECT_EQ(switched[0].object.value<QObject*>(), &root);
        EXPECT_EQ(switched[0].userInfo->value("isOn"), QVariant(true));
        EXPECT_TRUE(analytics().contains("ais_enable")) << analytics().toStdString();
        EXPECT_FALSE(analytics().contains("ais_disable"));

        // Off while it shows: gone at once. On again: the callout at once, no alert.
        press();
        press();
        EXPECT_EQ(alert(), nullptr);
        settle(200);
        EXPECT_GT(app::ui::alpha(callout), 0);
        press();
        EXPECT_EQ(app::ui::alpha(callout), 0);
        EXPECT_TRUE(analytics().contains("ais_disable"));
        settle(6000);
        EXPECT_EQ(app::ui::alpha(callout), 0);
        EXPECT_TRUE(root.AISSearchButton()->isHidden());

        // Someone else's switch is mirrored; the root's own posts were not.
        post(app::kNotificationAISSwitched, QVariant(), QVariantMap{{"isOn", true}});
        EXPECT_TRUE(root.aisButton()->isSelected());
        EXPECT_FALSE(root.AISSearchButton()->isHidden());
        post(app::kNotificationAISSwitched, QVariant(), QVariantMap{{"isOn", false}});
        EXPECT_FALSE(root.aisButton()->isSelected());
    }
}

TEST_F(RootScreens, AFailingAISServiceIsSaidUnderTheButtonWithTheAgeOfTheShipsUntilItAnswers)
{
    app::MainViewControllerBase& root = phone();
    platform->defaults().setObject("AISPopupShown", true);
    dynamic_cast<app::MainViewController_iPhone&>(root).didPressAISButton();
    // The AIS client's first poll goes to the loopback server: its answer must be in before the
    // scripted updates below, or it lands among them under load.
    QDeadlineTimer deadline(20000);
    while (take(app::kNotificationAISUpdate).empty() && !deadline.hasExpired()) {
        // Real time for the loopback answer; the manual clock stands still.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }
    ASSERT_FALSE(deadline.hasExpired()) << "the AIS client never answered";
    settle(6000); // the hint callout comes and goes
    QWidget* callout = root.AISDialog();
    ASSERT_EQ(app::ui::alpha(callout), 0);
    const QVariantMap failed{{"domain", "NSURLErrorDomain"}, {"code", -1004}};
    const struct {
        QVariantMap update;
        QString says; // empty: the callout goes
    } polls[] = {
        {{{"error", failed}, {"interval", 4.0}}, "Unreachable, none yet, again in 4 s"},
        {{{"error", failed}, {"interval", 40.0}, {"age", 45.0}}, "Unreachable, 45 s old, again in 40 s"},
        {{{"error", failed}, {"interval", 300.0}, {"age", 200.4}}, "Unreachable, 3 min old, again in 300 s"},
        {{{"interval", 20.0}}, ""},
        {{{"error", QVariantMap{{"code", app::kErrorServiceNotConfigured}}}, {"interval", 0.0}}, "No AIS service"},
    };
    for (const auto& poll : polls) {
        SCOPED_TRACE(poll.says.toStdString());
        post(app::kNotificationAISUpdate, QVariant(), poll.update);
        settle(500);
        if (poll.says.isEmpty()) {
            EXPECT_EQ(app::ui::alpha(callout), 0);
        } else {
            EXPECT_EQ(app::ui::alpha(callout), 1);
            EXPECT_EQ(root.AISDialog()->titleLabel()->text(), poll.says);
        }
    }
    // It stays while the service fails; switching AIS off takes it away.
    settle(10000);
    EXPECT_EQ(app::ui::alpha(callout), 1);
    dynamic_cast<app::MainViewController_iPhone&>(root).didPressAISButton();
    settle(500);
    EXPECT_EQ(app::ui::alpha(callout), 0);
}

TEST_F(RootScreens, TabletEditingHidesTheAISButtonAndSwitchesAISOff)
{
    auto& root = pad();
    root.didPressAISButton();
    ASSERT_TRUE(alert() && alert()->pressAction(0));
    settle(1000);
    ASSERT_TRUE(root.aisButton()->isSelected());
    notes.clear();
    for (const auto& [name, key] : {std::pair{app::kNotificationRouteEditMode, "editOn"},
                                    std::pair{app::kNotificationOfflineMapEditMode, "editing"}}) {
        SCOPED_TRACE(name);
        notes.clear();
        post(name, QVariant(), QVariantMap{{key, true}});
        EXPECT_TRUE(root.aisButton()->isHidden());
        EXPECT_FALSE(root.aisButton()->isSelected());
        EXPECT_TRUE(root.AISSearchButton()->isHidden());
        const auto switched = take(app::kNotificationAISSwitched);
        ASSERT_EQ(switched.size(), 1u);
        EXPECT_FALSE(switched[0].object.isValid());
        EXPECT_EQ(*switched[0].userInfo, (QVariantMap{{"isOn", false}}));
        post(name, QVariant(), QVariantMap{{key, false}});
        EXPECT_FALSE(root.aisButton()->isHidden());
        EXPECT_FALSE(root.aisButton()->isSelected());
        EXPECT_EQ(take(app::kNotificationAISSwitched).size(), 1u);
    }
}

// ---- Phone

TEST_F(RootScreens, PhoneShipSearchCoversTheScreenAndCancelRestoresAllButTheCallout)
{
    auto& root = phone();
    // The hint callout fading in as the search opens fades out with the buttons instead.
    root.showAISDialogWithState(true);
    settle(100);
    root.didPressAISSearchButton();
    settle(200);
    ASSERT_NE(root.aisSearchViewController(), nullptr);
    EXPECT_EQ(root.instrumentsBottom.constant, -90);
    for (QWidget* button : std::initializer_list<QWidget*>{root.aisButton(), root.AISSearchButton(), root.AISDialog(),
                                                            root.homeButton(), root.expandButton()})
        EXPECT_EQ(app::ui::alpha(button), 0) << button->objectName().toStdString();
    EXPECT_EQ(app::ui::alpha(root.aisSearchViewController()->view()), 1);
    settle(1000);
    EXPECT_EQ(app::ui::alpha(root.AISDialog()), 0);

    // A ship chosen: posted on the bus, the page stays with its background hidden.
    app::AISSearchViewController* page = root.aisSearchViewController();
    root.AISSearchViewControllerDidBeginEditing(page);
    EXPECT_FALSE(page->backgroundView->isHidden());
    root.AISSearchViewControllerDidSelectShip(page, app::AISShip());
    EXPECT_EQ(take(app::kNotificationAISSearchSelectShip).size(), 1u);
    EXPECT_TRUE(page->backgroundView->isHidden());
    EXPECT_EQ(root.aisSearchViewController(), page);

    root.AISSearchViewControllerDidPressCancel(page);
    settle(200);
    EXPECT_EQ(root.aisSearchViewController(), nullptr);
    EXPECT_EQ(root.instrumentsBottom.presented, 0);
    for (QWidget* button : std::initializer_list<QWidget*>{root.aisButton(), root.AISSearchButton(), root.homeButton(),
                                                            root.expandButton()})
        EXPECT_EQ(app::ui::alpha(button), 1) << button->objectName().toStdString();
    EXPECT_EQ(app::ui::alpha(root.AISDialog()), 0);
}

TEST_F(RootScreens, PhonePresentationsGiveWayToTheLongPressPanelAndToNavigation)
{
    auto& root = phone();
    app::HomeNavigationViewController* menu = root.homeNavigationViewController();
    // A route point without "navPoint" still presents the menu.
    post(app::kNotificationRouteShowPointInList, QVariant());
    settle(400);
    EXPECT_EQ(root.presentedViewController(), menu);

    // A long press dismisses it and slides the panel in from the top.
    post(app::kNotificationLongHold, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})}});
    settle(400);
    EXPECT_EQ(root.presentedViewController(), nullptr);
    EXPECT_EQ(root.longHoldTop.constant, 200);
    EXPECT_EQ(root.longHoldView()->geometry(), QRect(0, 0, 320, 200));
    EXPECT_FALSE(root.closeLongHoldButton()->isHidden());
    // Its close button posts the reset every listener hears: the panel goes back out.
    root.closeLongHold();
    settle(300);
    EXPECT_EQ(root.longHoldTop.constant, 0);
    EXPECT_EQ(root.longHoldView()->geometry().bottom() + 1, 0);
    EXPECT_TRUE(root.closeLongHoldButton()->isHidden());

    // The menu again (the same stack), then navigation: the menu goes first.
    root.didPressHomeButton();
    settle(400);
    EXPECT_EQ(root.presentedViewController(), menu);
    post(app::kNotificationRouteNavigateTo, QVariant::fromValue(platform::LocationFix{59.9, 10.7}));
    settle(400);
    EXPECT_EQ(root.presentedViewController(), nullptr);
    EXPECT_EQ(root.navigationBottom.constant, 0);
    EXPECT_EQ(root.navigationView()->geometry().bottom() + 1, root.instrumentsView()->y());
    post(app::kNotificationRouteStopNavigation);
    settle(180);
    EXPECT_EQ(root.navigationBottom.presented, -90);

    // The weather page in a stack of its own; a long press puts it away too.
    post(app::kNotificationShowWeather, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})}});
    auto* stack = dynamic_cast<app::ui::NavigationController*>(root.presentedViewController());
    ASSERT_NE(stack, nullptr);
    auto* weather = dynamic_cast<app::WeatherViewController*>(stack->topViewController());
    ASSERT_NE(weather, nullptr);
    EXPECT_DOUBLE_EQ(weather->weatherLocation->longitude, 10.7);
    settle(400);
    post(app::kNotificationLongHold, QVariant(), QVariantMap{});
    settle(400);
    EXPECT_EQ(root.presentedViewController(), nullptr);

    // The expand button asks for the full-screen instruments; their close ends them.
    root.didPressExpand();
    EXPECT_TRUE(dynamic_cast<app::FullInstrumentsViewController_iPhone*>(root.presentedViewController()));
    settle(400);
    post(app::kNotificationInstrumentsToggle, false);
    settle(400);
    EXPECT_EQ(root.presentedViewController(), nullptr);
}

} // namespace

// As a person does it on a phone: the search button, a name typed into the field, the hit
// tapped in the list. The list goes with the choice and stays gone, whichever widget the tap
// left the keyboard focus on.
TEST_F(RootScreens, PhoneShipSearchListGoesOnceAHitIsTapped)
{
    testsupport::LoopbackHttpServer::Reply oneShip;
    oneShip.body = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.8,59.93]},
  "properties":{"mmsi":257000001,"name":"NORDIC STAR","destination":"OSLO","navStatusCode":5,"sog":0,"cog":0,
                "shipTypeCode":70,"time":"2025-06-01T00:00:00.000Z"}}]})";
    oneShip.headers = {{"Content-Type", "application/json"}};
    aisServer.setReply("/ais/sql", oneShip);
    auto& root = phone();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    app::ui::sendTap(root.AISSearchButton());
    settle(1000);
    app::AISSearchViewController* page = root.aisSearchViewController();
    ASSERT_NE(page, nullptr);
    app::ui::sendTap(page->textField);
    for (const QChar c : QString("nordic"))
        app::ui::sendKey(page->textField, Qt::Key_A + (c.toUpper().unicode() - 'A'), c);
    QDeadlineTimer deadline(20000);
    while (!(page->ships() && !page->ships()->empty()) && !deadline.hasExpired()) {
        // Real time for the loopback answer; the manual clock stands still (its time-outs wait).
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }
    ASSERT_TRUE(page->ships() && page->ships()->size() == 1u)
        << "the search answered: " << page->textField->text().toStdString() << " / " << page->errorLabel->text().toStdString();
    settle(400);
    ASSERT_TRUE(page->backgroundView->isVisible());
    app::ui::TableView* table = page->tableView;
    const QRect row = table->visualRect(table->model()->index(0, 0));
    app::ui::sendTap(table->viewport(), QPointF(row.center()));
    settle(400);
    QApplication::processEvents();
    EXPECT_EQ(take(app::kNotificationAISSearchSelectShip).size(), 1u);
    EXPECT_FALSE(page->backgroundView->isVisible()) << "the list stays up over the chosen ship";
    EXPECT_FALSE(table->isVisible());
    // AIS comes on 0.4 s after the choice, the map glides to the ship: the list stays away.
    settle(1000);
    QApplication::processEvents();
    settle(1000);
    EXPECT_FALSE(page->backgroundView->isVisible()) << "the list comes back over the chosen ship";
    EXPECT_EQ(root.aisSearchViewController(), page);
}
