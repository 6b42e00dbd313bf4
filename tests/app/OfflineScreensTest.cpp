// The offline maps list and detail screens: the status of a region, the rows, deleting and
// creating regions, the touch feedback, the detail's texts, the preview against a loopback
// server, and framing with its confirmation on a tablet and on a phone.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "controls/TVUISwitch.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "map/GridalInterface.h"
#include "map/MapController.h"
#include "map/OfflineMapDetailViewController.h"
#include "map/OfflineMapsViewController.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/SyntheticInput.h"
#include "utils/Utils.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

using app::OfflineMapDetailViewController;
using app::OfflineMapsViewController;
using app::OfflineMapVO;
using Region = std::shared_ptr<OfflineMapVO>;

// One posted notification as the fixture's listener saw it. `region` is null when the object was
// no Region, while `object` keeps the raw value, so a test can still check that a post carried no
// object at all.
struct Note {
    QString name;
    Region region;
    QVariant object;
    QVariantMap userInfo;
};

// Encodes a plain picture as PNG in memory. At 28 by 17 it is a tenth of the 280x170 preview the
// detail asks for at scale 1, so it has the same proportions.
QByteArray png(const QColor& colour)
{
    QImage image(28, 17, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The left button pressed or released at a point of the widget.
void mouse(QWidget* widget, QEvent::Type type, const QPointF& at)
{
    // Qt's buttons argument is the state after the event: the left button is still down after a
    // press, and no button is down after a release.
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so a test can check the effect on the next line
    // without running an event loop.
    QApplication::sendEvent(widget, &event);
}

// A stored region with the counts given (-1: unset), not saved.
Region region(std::optional<bool> on, qint64 estimated, qint64 total, qint64 current)
{
    Region made = app::CoreDataManager::getInstance().newOfflineMap();
    made->setIsOn(on);
    // A negative count becomes an empty optional, because an unset count and a count of 0 are
    // different inputs to the code under test.
    const auto set = [&](const char* field, qint64 value) {
        made->setCount(field, value < 0 ? std::nullopt : std::optional<qint64>(value));
    };
    set("estimatedTileCount", estimated);
    set("totalTileCount", total);
    set("currentTileCount", current);
    return made;
}

// Runs the list and detail screens in a real window on the fixture's own clock. Work queued by the
// screens runs only when `settle` turns the scheduler, and each notification lands in `notes`,
// which tests read through `take`. A typical test stores regions, calls `openList`, acts, settles,
// and then checks rows, pages and posts.
class OfflineScreens : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        for (const char* name : {"talvo", "talvo@2x", "talvo@3x"})
            apptest::writeFile(bundle.filePath(QString("%1.json").arg(name)), "{}");
        app::AppModel::getAppModel().appModelSetup();
        // The framing map screen of a phone estimates the region it is handed.
        engine.onExecute = [](const std::string& query, std::string& answer) {
            // Only an estimate query gets a count, 7 tiles, and other queries get an empty array.
            // Returning true reports each query as handled.
            answer = query.find("estimatePermanentCaching") != std::string::npos ? "[{\"tile-count\": 7}]" : "[]";
            return true;
        };
        listen();
    }
    void TearDown() override
    {
        // The listener goes first, so posts made while the window closes no longer reach `notes`.
        app::NotificationManager::defaultCenter().removeObserver(this);
        window.reset();
        // Pages waiting for deferred deletion go now, while the store and the interface still
        // stand. Leaving an unconfirmed region's page removes its record, so a page deleted after
        // the resets below would work on a store already dropped.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::CoreDataManager::resetInstance();
        app::GridalInterface::reset();
        app::AppModel::getAppModel().appModelSetup();
        AppFixture::TearDown();
    }
    void listen()
    {
        // The empty name subscribes to all notifications, so one observer serves every test.
        // `this` is the key by which TearDown and `restart` remove it.
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            // Absent user info is recorded as an empty map, so a note cannot tell the two apart.
            notes.push_back({n.name, n.object.value<Region>(), n.object, n.userInfo.value_or(QVariantMap())});
            // `loop` is set only while `waitFor` runs. At other times a matching name does
            // nothing.
            if (n.name == waitingFor && loop)
                loop->quit();
        });
    }
    // Starts the app again as another kind of device on the same stored file. Dropping the store
    // instance forces the next read to come from disk, so only saved regions survive. The listener
    // is taken off before the start and put back after it, so posts made in between are not
    // recorded. `notes` itself is kept, and a test that counts later posts must clear it.
    void restart(platform::Device::Idiom idiom)
    {
        app::NotificationManager::defaultCenter().removeObserver(this);
        app::CoreDataManager::resetInstance();
        start(idiom);
        listen();
    }
    // Makes a region that is saved at once and so survives `restart` and a reset of the store. Its
    // box runs from 59.25 to 59.5 north and 10.5 to 10.75 east, the numbers the preview tests
    // expect back. Unlike `region`, it passes counts on as given, without turning -1 into unset. A
    // change made to the region afterwards needs another saveModel to reach the file.
    Region stored(const QString& name, std::optional<bool> on, qint64 estimated, qint64 total, qint64 current)
    {
        Region made = app::CoreDataManager::getInstance().newOfflineMap();
        made->setName(name);
        made->setIsOn(on);
        made->setCount("estimatedTileCount", estimated);
        made->setCount("totalTileCount", total);
        made->setCount("currentTileCount", current);
        for (const char* field : {"minLatitude", "minLongitude", "maxLatitude", "maxLongitude"})
            made->setBox(field, 1);
        made->setBox("maxLatitude", 59.5);
        made->setBox("minLatitude", 59.25);
        made->setBox("minLongitude", 10.5);
        made->setBox("maxLongitude", 10.75);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros can be used only in
        // functions returning void.
        EXPECT_TRUE(app::CoreDataManager::getInstance().saveModel());
        return made;
    }
    // The list in a menu stack presented over the window's root, on screen.
    void openList()
    {
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 480);
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
        list = new OfflineMapsViewController;
        menu = new app::ui::NavigationController(list);
        menu->setPreferredContentSize(QSize(320, 480));
        // A failed ASSERT here ends only this helper, and the calling test carries on with its
        // next line.
        ASSERT_TRUE(window->rootViewController()->presentViewController(menu, false));
        settle();
    }
    // Runs the queued work, moves the clock on, then runs what the timers queued. The first turn
    // matters: an animation started by queued work must already be running when the clock moves,
    // or its time would not count. With 0 no time passes and only queued work runs.
    void settle(int ms = 0)
    {
        platform->scheduler().runPending();
        if (ms > 0)
            platform->scheduler().advance(ms);
        platform->scheduler().runPending();
    }
    // Gives null for a row that has no cell, which `rows` uses as its end mark. The list must
    // still be open.
    app::OfflineMapTableViewCell* cell(int row)
    {
        return qobject_cast<app::OfflineMapTableViewCell*>(list->offlineMapTable->cellForRowAtIndexPath({0, row}));
    }
    // Reads the texts from the cells themselves, as "name:status", so it checks what is drawn
    // rather than the stored regions. It stops at the first row without a cell, and an empty list
    // gives an empty result.
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; cell(row); ++row)
            texts << cell(row)->nameLabel->text() + ":" + cell(row)->statusLabel->text();
        return texts;
    }
    // Null when another kind of page is on top, such as the list itself or the map screen a phone
    // pushes over the detail.
    OfflineMapDetailViewController* detail()
    {
        return dynamic_cast<OfflineMapDetailViewController*>(menu->topViewController());
    }
    // Copies the matching notes in the order they were posted and leaves them in `notes`, so it
    // can be called twice for the same post. A test that wants only later posts clears `notes`
    // first.
    std::vector<Note> take(const QString& name)
    {
        std::vector<Note> found;
        for (const Note& note : notes)
            if (note.name == name)
                found.push_back(note);
        return found;
    }
    // Presses the action of the alert on screen (0 cancel, 1 the first button); false without one.
    bool answerAlert(int index)
    {
        // The alert is presented over the menu, which is itself presented over the root, so the
        // search follows the chain to its last controller.
        app::ui::ViewController* top = window->rootViewController();
        while (top->presentedViewController())
            top = top->presentedViewController();
        auto* alert = dynamic_cast<app::TLVAlertController*>(top);
        if (!alert || !alert->pressAction(index))
            return false;
        // A second on the clock lets the alert go away and the chosen action finish before the
        // test looks at the result.
        settle(1000);
        return true;
    }
    // Posts and then settles, because the list reloads only on the next turn of the main queue. A
    // null region posts without an object. Tests that need the state before that turn call
    // notifyListeners themselves.
    void post(const char* name, const Region& region, std::optional<QVariantMap> userInfo = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, region ? QVariant::fromValue(region) : QVariant(),
                                                                userInfo);
        settle();
    }
    // Runs the event loop until `name` has been posted (at once when it already was).
    bool waitFor(const char* name)
    {
        // A post recorded earlier counts too, so the wait cannot miss a reply that came before it
        // began. Clear `notes` first when only a new post will do.
        if (!take(name).empty())
            return true;
        // The preview comes over a real socket, so Qt's event loop has to run here. Advancing the
        // test scheduler would not bring the reply.
        QEventLoop waiting;
        loop = &waiting;
        waitingFor = name;
        bool timedOut = false;
        // Thirty seconds of real time, after which the wait gives up and returns false. With
        // `waiting` as its context the timer dies together with the loop, so the lambda cannot run
        // after these locals are gone.
        QTimer::singleShot(30000, &waiting, [&] {
            timedOut = true;
            waiting.quit();
        });
        waiting.exec();
        // `waiting` is a local, so the listener must not keep a pointer to it after this method
        // returns.
        loop = nullptr;
        waitingFor.clear();
        return !timedOut;
    }

    apptest::RecordingEngine engine;
    std::unique_ptr<app::ui::Window> window;
    // Held weakly: a page or key that closes the menu deletes them.
    QPointer<OfflineMapsViewController> list;
    QPointer<app::ui::NavigationController> menu;
    // Posts since the fixture began listening, oldest first, emptied only where a test does so.
    std::vector<Note> notes;
    QEventLoop* loop = nullptr;
    QString waitingFor;
};

// The rows pin an order of checks. Too big comes first, even for a region that is off (174763 x 9
// = 1572867 KB, over the limit of 1572864). Off comes next, even while being fetched, then
// finished, then downloading or queued. A region that is on but has no estimate gets an empty key.
TEST_F(OfflineScreens, StatusFirstMatchingRowWins)
{
    // 174763 tiles x 9 KB lie above 1572864 KB, 174762 tiles below.
    const struct {
        // Unset is a case of its own in the last row, and it must read as off.
        std::optional<bool> on;
        qint64 estimated, total, current;
        // Free space in kilobytes, compared with the estimate at 9 KB a tile. For 100 tiles the
        // need is 900 KB, so 899 is too little and exactly 900 is enough.
        float freeKb;
        const char* status;
        // True while the region is the one being fetched. With no tile stored yet, this alone
        // separates "downloading" from "queued".
        bool downloadingNow = false;
    } cases[] = {
        {true, 100, 50, 50, 899, "toBig"}, // downloaded, but the free space fell below its estimate
        {true, 100, 50, 50, 900, "availableOffline"},
        {false, 174763, -1, -1, 1e12f, "toBig"},
        {true, 174762, 10, 10, 1e12f, "availableOffline"},
        {true, 100, 50, 20, 1e9f, "downloading"},
        {true, 100, 0, 0, 1e9f, "queued"},
        {true, 100, -1, -1, 1e9f, "queued"},
        // Being fetched, before its first tile has come.
        {true, 100, 0, 0, 1e9f, "downloading", true},
        {true, 100, -1, -1, 1e9f, "downloading", true},
        {true, 100, 50, 50, 1e9f, "availableOffline", true},
        {false, 100, 0, 0, 1e9f, "notAvailableOffline", true},
        {true, 0, 0, 0, 1e9f, ""},     // never framed: no estimate
        {true, -1, -1, -1, 1e9f, ""},
        {true, 100, 0, 20, 1e9f, ""},  // counts without a total
        {false, 100, 50, 50, 1e9f, "notAvailableOffline"},
        {std::nullopt, 100, 50, 20, 1e9f, "notAvailableOffline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflineMapsViewController::statusKeyForOfflineMap(*region(c.on, c.estimated, c.total, c.current), c.freeKb,
                                                                   c.downloadingNow),
                  QString(c.status))
            << c.estimated << " " << c.total << " " << c.current << " " << c.freeKb;
}

// The second argument is the running download's size. A stored total of 2000000 wins over 5000, a
// stored 0 gives way to 5000, and with neither the text is a dash.
TEST_F(OfflineScreens, SizeOnDiskFromTheStoredTotalOrTheRunningDownload)
{
    auto stored = region(true, 10, 10, 10);
    stored->setCount("totalSize", 2000000);
    EXPECT_EQ(OfflineMapDetailViewController::currentSizeTextFromOfflineMap(*stored, 5000),
              app::Utils::readableMapSize(2000000));
    stored->setCount("totalSize", 0);
    EXPECT_EQ(OfflineMapDetailViewController::currentSizeTextFromOfflineMap(*stored, 5000),
              app::Utils::readableMapSize(5000));
    stored->setCount("totalSize", std::nullopt);
    EXPECT_EQ(OfflineMapDetailViewController::currentSizeTextFromOfflineMap(*stored, 0), "-");
}

TEST_F(OfflineScreens, RowsAreReadOnceAndShowStatusNameAndPreview)
{
    // One tebibyte free, so that the size check cannot turn these small regions into "toBig".
    platform->device().setFreeBytes(qint64(1) << 40);
    const Region done = stored("Harbour", true, 10, 10, 10);
    const Region waiting = stored("Islands", true, 10, 0, 0);
    // The picture is written before the list opens, and for the first region only, so one row has
    // a preview and the other has none.
    apptest::writeFile(done->imagePath(), png(Qt::blue));
    openList();
    EXPECT_EQ(list->title(), "offlineMaps");
    EXPECT_EQ(list->addButton->text(), "offline_maps_new");
    // Statuses show as their string keys here. The tests that check the wording copy
    // Localizable.strings into the bundle first.
    EXPECT_EQ(rows(), QStringList({"Harbour:availableOffline", "Islands:queued"}));
    EXPECT_FALSE(cell(0)->mapImageView->pixmap().isNull());
    EXPECT_TRUE(cell(1)->mapImageView->pixmap().isNull());
    EXPECT_EQ(cell(0)->height(), 80);

    // A region stored behind the list's back stays out; changed counts show on the next reload,
    // which comes on the next turn of the main queue.
    stored("Elsewhere", false, 10, 0, 0);
    waiting->setCount("currentTileCount", 4);
    waiting->setCount("totalTileCount", 9);
    // Sent directly rather than through `post`, which would settle and hide that the rows are
    // still the old ones right after the notification.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationOfflineMapUpdated, QVariant::fromValue(waiting));
    EXPECT_EQ(rows(), QStringList({"Harbour:availableOffline", "Islands:queued"}));
    settle();
    EXPECT_EQ(rows(), QStringList({"Harbour:availableOffline", "Islands:downloading"}));
    // 80 KB free is less than the 10 x 9 = 90 KB each region is estimated at, so even the finished
    // one turns "toBig".
    platform->device().setFreeBytes(80 * 1024);
    post(app::kNotificationOfflineFinishedDownload, nullptr);
    EXPECT_EQ(rows(), QStringList({"Harbour:toBig", "Islands:toBig"}));
}

TEST_F(OfflineScreens, DeletingStopsTheDownloadBeforeTheRecordGoes)
{
    const Region first = stored("One", true, 10, 0, 0);
    const Region downloading = stored("Two", true, 10, 9, 3);
    apptest::writeFile(downloading->imagePath(), png(Qt::red));
    openList();
    // Set if the record was still in the store when the stop was posted. Whoever handles the stop
    // can then still find the region.
    bool storedAtPost = false;
    // The flag's address doubles as the listener's key. The listener is removed right after the
    // click, before the local it writes to goes out of scope.
    app::NotificationManager::getInstance().addListener(
        &storedAtPost,
        [&](const platform::Notification&) {
            for (const auto& r : app::CoreDataManager::getInstance().getAllOfflineMapRecords())
                storedAtPost = storedAtPost || r == downloading;
        },
        app::kNotificationOfflineDownloadMap);
    // A swipe to the left shows the row's delete button and opens nothing; one to the right
    // takes it away again.
    const auto deleteButton = [&] { return cell(1)->findChild<QPushButton*>("offlineMaps.delete.1"); };
    // A drag of 100 to the left, then 400 ms for the button to appear. The drag back needs no
    // time, and the button must be gone at once.
    app::ui::sendDrag(cell(1), -100, 0);
    settle(400);
    ASSERT_NE(deleteButton(), nullptr);
    app::ui::sendDrag(cell(1), 100, 0);
    EXPECT_EQ(deleteButton(), nullptr);
    app::ui::sendDrag(cell(1), -100, 0);
    settle(400);
    // Still one page, and below still no stop posted: the swipes were not taken for a tap and they
    // delete nothing by themselves.
    EXPECT_EQ(menu->viewControllers().size(), 1u);
    EXPECT_TRUE(take(app::kNotificationOfflineDownloadMap).empty());
    ASSERT_NE(deleteButton(), nullptr);
    deleteButton()->click();
    app::NotificationManager::getInstance().removeListener(&storedAtPost, app::kNotificationOfflineDownloadMap);
    const auto stops = take(app::kNotificationOfflineDownloadMap);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].region, downloading);
    EXPECT_EQ(stops[0].userInfo, QVariantMap({{"download", false}}));
    EXPECT_TRUE(storedAtPost);
    // The preview goes with its region, so no picture is left behind for a record that no longer
    // exists.
    EXPECT_FALSE(QFileInfo::exists(downloading->imagePath()));
    EXPECT_EQ(list->offlineMaps, std::vector<Region>{first});
    EXPECT_EQ(rows(), QStringList({"One:queued"}));
    // Gone from the file too.
    app::CoreDataManager::resetInstance();
    const auto left = app::CoreDataManager::getInstance().getAllOfflineMapRecords();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->name(), "One");
}

TEST_F(OfflineScreens, TouchFeedbackThenSelectionOpensTheDetail)
{
    stored("One", false, 10, 0, 0);
    stored("Two", false, 10, 0, 0);
    openList();
    // A tap on the row's texts reaches the table.
    app::ui::sendTap(cell(1)->nameLabel);
    settle(1000);
    ASSERT_NE(detail(), nullptr);
    EXPECT_EQ(detail()->offlineMap(), list->offlineMaps[1]);
    menu->popViewControllerAnimated(false);
    settle();
    // Fetched after coming back from the detail, so the pointer is to the cell now on screen.
    auto* row = cell(0);
    // Item views take mouse events on their viewport, and the row's geometry is measured in it, so
    // the press goes there and not to the cell.
    QWidget* viewport = list->offlineMapTable->viewport();
    const QPointF at = row->geometry().center();
    mouse(viewport, QEvent::MouseButtonPress, at);
    // The feedback has reached its full strength 100 ms after the press: 0.7 opaque and 0.97 of
    // the size.
    settle(100);
    EXPECT_NEAR(app::ui::alpha(row), 0.7, 1e-6);
    EXPECT_NEAR(row->layerScale(), 0.97, 1e-6);
    mouse(viewport, QEvent::MouseButtonRelease, at);
    // Pins the way back to 300 ms: at 299 the row is still smaller, and one more millisecond
    // restores it exactly. By then the detail has been opened as well.
    settle(299);
    EXPECT_LT(row->layerScale(), 1.0);
    settle(1);
    EXPECT_EQ(app::ui::alpha(row), 1.0);
    EXPECT_EQ(row->layerScale(), 1.0);
    auto* shown = detail();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->offlineMap(), list->offlineMaps[0]);
}

TEST_F(OfflineScreens, NewRegionOnATabletFramesTheMapBesideTheList)
{
    // The fixture starts as a phone, so a tablet test must restart before it opens anything.
    restart(platform::Device::Idiom::Pad);
    openList();
    notes.clear();
    list->addButton->click();
    settle();
    ASSERT_EQ(list->offlineMaps.size(), 1u);
    const Region made = list->offlineMaps[0];
    EXPECT_EQ(made->name(), "newOfflineName 1");
    auto* shown = detail();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->offlineMap(), made);
    EXPECT_TRUE(shown->editOn);
    // On a tablet the map beside the list does the framing, and this post, with the region as its
    // object, is how it learns which one to frame.
    const auto editing = take(app::kNotificationOfflineMapEditMode);
    ASSERT_EQ(editing.size(), 1u);
    EXPECT_EQ(editing[0].region, made);
    EXPECT_EQ(editing[0].userInfo, QVariantMap({{"editing", true}}));
    EXPECT_EQ(menu->viewControllers().size(), 2u);
    EXPECT_EQ(rows().size(), 1);

    // Done queues the framed region and ends framing; closing ends it again.
    notes.clear();
    // While framing, the same method that starts editing acts as Done. No alert comes, the region
    // is switched on and its download is posted.
    shown->editOfflineMap();
    EXPECT_FALSE(shown->editOn);
    ASSERT_EQ(take(app::kNotificationOfflineDownloadMap).size(), 1u);
    EXPECT_EQ(take(app::kNotificationOfflineDownloadMap)[0].userInfo, QVariantMap({{"download", true}}));
    EXPECT_TRUE(made->isOn().value_or(false));
    EXPECT_TRUE(shown->downloadSwitch->isOn());
    notes.clear();
    menu->popViewControllerAnimated(false);
    // The page may be deleted only when deferred deletions run, so they are flushed before the
    // closing posts are counted. Exactly one is expected.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto closing = take(app::kNotificationOfflineMapEditMode);
    ASSERT_EQ(closing.size(), 1u);
    // Ending the framing carries no region: the object is invalid and only the flag in the user
    // info matters.
    EXPECT_FALSE(closing[0].object.isValid());
    EXPECT_EQ(closing[0].userInfo, QVariantMap({{"editing", false}}));
}

TEST_F(OfflineScreens, NewRegionOnAPhonePushesTheDetailThenTheMap)
{
    openList();
    list->didPressNewOfflineMap();
    // Read without settling, so both pages must already have been pushed when the call returns:
    // list, detail, then map.
    const auto stack = menu->viewControllers();
    ASSERT_EQ(stack.size(), 3u);
    auto* shown = dynamic_cast<OfflineMapDetailViewController*>(stack[1]);
    ASSERT_NE(shown, nullptr);
    auto* map = dynamic_cast<app::MapController*>(stack[2]);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map, shown->mapScreen());
    EXPECT_EQ(map->splitIdentifier(), 2u);
    EXPECT_EQ(map->title(), "chooseRegion");
    EXPECT_EQ(map->currentOfflineMap(), list->offlineMaps.at(0));
    // With no back button, the bar offers just the map screen's own buttons, and each of them
    // decides what becomes of the new region.
    EXPECT_TRUE(map->navigationItem().hidesBackButton);
    EXPECT_TRUE(take(app::kNotificationOfflineMapEditMode).empty()) << "a phone frames in its own map screen";
    // Lets the push finish before TearDown takes the window away.
    settle(1000);
}

// A new region exists only once its box is confirmed: every way of leaving its framing without
// Done (Cancel, Escape, the menu or the window closed) leaves no region in the list or the
// store, and Escape goes back one level only.
TEST_F(OfflineScreens, LeavingANewRegionsFramingWithoutDoneMakesNoRegion)
{
    const struct {
        const char* way;
        platform::Device::Idiom idiom;
        // Captures only the fixture, so the window and menu are looked up when the step runs. The
        // table can therefore be built before either exists.
        std::function<void()> leave;
        size_t stackAfter; // pages left in the menu, 0 when it closed
    } cases[] = {
        {"Cancel on a phone", platform::Device::Idiom::Phone,
         [this] { menu->topViewController()->navigationItem().leftBarButtonItem->action(); }, 1},
        {"Escape on a phone", platform::Device::Idiom::Phone,
         [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }, 1},
        {"Escape on a tablet", platform::Device::Idiom::Pad,
         [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }, 1},
        {"the window closed on a phone", platform::Device::Idiom::Phone,
         [this] {
             // Closing the window ends the framing with no key or button pressed. The menu pointer
             // is cleared as well, and the 0 below skips the checks that need a menu.
             window.reset();
             menu = nullptr;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        restart(c.idiom);
        openList();
        list->addButton->click();
        settle(1000);
        // The region is already in the store while it is being framed, which is why leaving has to
        // remove it. A count of one also shows that the case before left nothing behind in the
        // file.
        ASSERT_EQ(app::CoreDataManager::getInstance().getAllOfflineMapRecords().size(), 1u);
        c.leave();
        settle(1000);
        // Leaving can run an animation, then a deferred deletion, then work queued by that
        // deletion. Settling on both sides of the flush lets all three finish.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(1000);
        EXPECT_TRUE(app::CoreDataManager::getInstance().getAllOfflineMapRecords().empty());
        if (c.stackAfter) {
            // Back one level, to the list, which shows with the menu still up.
            ASSERT_TRUE(menu) << "the whole menu closed";
            // One page means the list alone. A phone had list, detail and map on the stack and a
            // tablet list and detail, so leaving a phone's map takes the new region's detail with
            // it.
            EXPECT_EQ(menu->viewControllers().size(), c.stackAfter);
            ASSERT_TRUE(list);
            EXPECT_TRUE(list->view()->isVisible());
            EXPECT_TRUE(list->offlineMaps.empty());
            EXPECT_EQ(rows(), QStringList());
        }
        // Nothing comes back after a restart.
        window.reset();
        // The store is read again from its file, which catches a region removed only in memory.
        restart(c.idiom);
        EXPECT_TRUE(app::CoreDataManager::getInstance().getAllOfflineMapRecords().empty());
    }
    // Confirmed, it stays whichever way the page is left.
    restart(platform::Device::Idiom::Phone);
    openList();
    list->addButton->click();
    settle(1000);
    // The first right button of the phone's map screen confirms the box. From here on the region
    // is no longer new, and Escape from its detail must keep it.
    menu->topViewController()->navigationItem().rightBarButtonItems.front()->action();
    settle(1000);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle(1000);
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    restart(platform::Device::Idiom::Phone);
    EXPECT_EQ(app::CoreDataManager::getInstance().getAllOfflineMapRecords().size(), 1u);
}

TEST_F(OfflineScreens, DetailTextsFollowTheRegionAndItsProgress)
{
    platform->device().setFreeBytes(qint64(1) << 40);
    const Region shownRegion = stored("Harbour", true, 7, 0, 0);
    const Region other = stored("Other", true, 7, 100, 1);
    openList();
    list->showDetails(shownRegion, false);
    settle();
    OfflineMapDetailViewController& d = *detail();
    EXPECT_EQ(d.title(), "newOfflineName");
    EXPECT_EQ(d.availableText->text(), "availableOffline");
    EXPECT_EQ(d.appOpenText->text(), "fastestDownloadMessage");
    EXPECT_EQ(d.nameField->text(), "Harbour");
    EXPECT_TRUE(d.nameField->font().underline());

    // A total of 0 or -1 falls back to the estimate of 7 in the text, and a queue place of 0 shows
    // as a dash. Progress is in thousandths, so 2 of 8 gives 250. In these rows the hint shows
    // when total and current differ, which includes -1 against 0, and hides at 0 of 0 and 8 of 8.
    const struct {
        qint64 queue, total, current;
        const char *queueText, *sizeText;
        int progress; // per mille
        bool hint;
    } cases[] = {
        {0, 0, 0, "-", "0 / 7 tiles", 0, false},
        {2, 0, 0, "2", "0 / 7 tiles", 0, false},
        {0, -1, 0, "-", "0 / 7 tiles", 0, true},
        {0, 8, 2, "-", "2 / 8 tiles", 250, true},
        {0, 8, 8, "-", "8 / 8 tiles", 1000, false},
    };
    for (const auto& c : cases) {
        shownRegion->setCount("queueIndex", c.queue);
        shownRegion->setCount("totalTileCount", c.total);
        shownRegion->setCount("currentTileCount", c.current);
        post(app::kNotificationOfflineMapUpdated, shownRegion);
        EXPECT_EQ(d.queuePosition->text(), c.queueText) << c.queue;
        EXPECT_EQ(d.sizeLabel->text(), c.sizeText) << c.total;
        EXPECT_EQ(d.progressBar->value(), c.progress) << c.total << "/" << c.current;
        EXPECT_EQ(!d.appOpenText->isHidden(), c.hint) << c.total << "/" << c.current;
    }
    // Seven tiles at 9 KB each, which is 64512 bytes, the same rate the status check uses.
    EXPECT_EQ(d.estimatedSizeLabel->text(), app::Utils::readableMapSize(7 * 9 * 1024));
    EXPECT_EQ(d.currentSizeLabel->text(), "-");

    // Progress of another region changes nothing; this region's shows at once.
    shownRegion->setCount("queueIndex", 1);
    post(app::kNotificationOfflineMapUpdated, shownRegion);
    const QString before = d.sizeLabel->text();
    post(app::kNotificationOfflineDownloadProgress, other);
    EXPECT_EQ(d.sizeLabel->text(), before);
    EXPECT_EQ(d.queuePosition->text(), "1");
    shownRegion->setCount("currentTileCount", 3);
    shownRegion->setCount("totalTileCount", 6);
    shownRegion->setCount("totalSize", 4096);
    // A progress post means the region is being fetched now, so "downloading" replaces the queue
    // place although queueIndex is still 1. Three of six tiles give 500.
    post(app::kNotificationOfflineDownloadProgress, shownRegion);
    EXPECT_EQ(d.queuePosition->text(), "downloading");
    EXPECT_EQ(d.sizeLabel->text(), "3 / 6 tiles");
    EXPECT_EQ(d.progressBar->value(), 500);
    EXPECT_EQ(d.currentSizeLabel->text(), app::Utils::readableMapSize(4096));
    // A total of 0 or -1 shows a progress of 0.
    for (const qint64 total : {0, -1}) {
        // The current count is still 3, so a plain division by the total would fail at 0 and give
        // a negative share at -1.
        shownRegion->setCount("totalTileCount", total);
        post(app::kNotificationOfflineDownloadProgress, shownRegion);
        EXPECT_EQ(d.progressBar->value(), 0) << total;
    }

    // Renaming saves at once.
    d.textFieldDidBeginEditing();
    EXPECT_TRUE(d.line->isHidden());
    d.nameField->setText("Outer harbour");
    EXPECT_TRUE(d.textFieldShouldReturn());
    EXPECT_FALSE(d.line->isHidden());
    // Dropping the store instance makes the names below come from the file, which proves the
    // rename was saved without an explicit save here.
    app::CoreDataManager::resetInstance();
    QStringList names;
    for (const auto& r : app::CoreDataManager::getInstance().getAllOfflineMapRecords())
        names << r->name();
    EXPECT_EQ(names, QStringList({"Outer harbour", "Other"}));
}

TEST_F(OfflineScreens, PreviewIsFetchedForTheBoxAndShownForThisRegionOnly)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply image;
    image.body = png(Qt::green).toStdString();
    image.headers.push_back({"Content-Type", "image/png"});
    server.setReply("/static", image);
    const QString format = QString::fromStdString(server.url("/static")) + "?box=%f,%f,%f,%f&size=%dx%d&ring=%@";
    // The address format has to be set before the detail opens, because the page makes its request
    // as it appears.
    settings().setAppSettings(QVariantMap{{"MAP_TILE_URLS", QVariantMap{{"STATIC_MAP_URL", format}}}});
    const Region shownRegion = stored("Harbour", false, 7, 0, 0);
    const Region other = stored("Other", false, 7, 0, 0);

    // The order is west, south, east, north, each with the six decimals that %f gives.
    const QString box = "box=10.500000,59.250000,10.750000,59.500000";
    // The ring starts at the north-west corner, runs clockwise through north-east, south-east and
    // south-west, and repeats the first corner to close itself.
    const QString ring = "ring=10.500000,59.500000;10.750000,59.500000;10.750000,59.250000;10.500000,59.250000;"
                         "10.500000,59.500000";
    EXPECT_EQ(OfflineMapDetailViewController::staticMapURL(format, *shownRegion, 1),
              format.section('?', 0, 0) + "?" + box + "&size=280x170&" + ring);
    // A format that does not take the values asks for nothing.
    EXPECT_EQ(OfflineMapDetailViewController::staticMapURL("http://127.0.0.1/%s/%n", *shownRegion, 2), "");

    openList();
    list->showDetails(shownRegion, false);
    settle();
    OfflineMapDetailViewController& d = *detail();
    // The open page asks at scale 2, so 280x170 becomes 560x340 while box and ring stay the same.
    EXPECT_EQ(d.previewRequest(), format.section('?', 0, 0) + "?" + box + "&size=560x340&" + ring);
    // Waits for the real reply from the loopback server. `settle` only moves the test's clock.
    ASSERT_TRUE(waitFor(app::kNotificationImageLoaded));
    EXPECT_FALSE(d.imageView->pixmap().isNull());
    EXPECT_EQ(d.imageView->pixmap().toImage().pixelColor(1, 1), QColor(Qt::green));
    // The fetched picture is kept at the region's image path, the same place the list's rows take
    // their previews from.
    EXPECT_TRUE(QFileInfo::exists(shownRegion->imagePath()));

    // Another region's preview leaves this one alone.
    d.imageView->clear();
    apptest::writeFile(other->imagePath(), png(Qt::red));
    post(app::kNotificationImageLoaded, other);
    EXPECT_TRUE(d.imageView->pixmap().isNull());
    post(app::kNotificationImageLoaded, shownRegion);
    EXPECT_FALSE(d.imageView->pixmap().isNull());
}

TEST_F(OfflineScreens, EditingOnATabletAsksFirstThenFramesAndQueuesAgain)
{
    restart(platform::Device::Idiom::Pad);
    const Region region = stored("Harbour", true, 7, 7, 7);
    openList();
    list->showDetails(region, false);
    settle();
    OfflineMapDetailViewController& d = *detail();
    // The last button on the right switches between edit and done, and its object name tells which
    // one is there.
    EXPECT_EQ(d.navigationItem().rightBarButtonItems.back()->objectName, "offlineMap.edit");

    // Cancel changes nothing.
    notes.clear();
    d.editOfflineMap();
    ASSERT_TRUE(answerAlert(0));
    EXPECT_TRUE(take(app::kNotificationOfflineDownloadMap).empty());
    EXPECT_TRUE(take(app::kNotificationOfflineMapEditMode).empty());
    EXPECT_TRUE(region->isOn().value_or(false));
    EXPECT_FALSE(d.editOn);

    // Agreeing does three things at once: the region goes off, its download is told to stop, and
    // the map is told to frame it. The old tiles are given up before the box can move.
    d.editOfflineMap();
    ASSERT_TRUE(answerAlert(1));
    EXPECT_FALSE(region->isOn().value_or(true));
    EXPECT_FALSE(d.downloadSwitch->isOn());
    auto downloads = take(app::kNotificationOfflineDownloadMap);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].userInfo, QVariantMap({{"download", false}}));
    auto editing = take(app::kNotificationOfflineMapEditMode);
    ASSERT_EQ(editing.size(), 1u);
    EXPECT_EQ(editing[0].region, region);
    EXPECT_TRUE(d.editOn);
    EXPECT_FALSE(d.useRegionButton->isHidden());
    EXPECT_EQ(d.navigationItem().rightBarButtonItems.back()->objectName, "offlineMap.done");

    // The map re-estimates while framing: the refresh keeps the done button.
    post(app::kNotificationOfflineMapUpdated, region);
    EXPECT_EQ(d.navigationItem().rightBarButtonItems.back()->objectName, "offlineMap.done");

    // The map may switch framing itself.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationOfflineEditingStateChanged, true);
    EXPECT_TRUE(d.editOn);
    notes.clear();
    // The button in the page does the same as Done in the bar: it queues the region, ends the
    // framing and asks nothing.
    d.useRegionButton->click();
    EXPECT_FALSE(d.editOn);
    EXPECT_TRUE(d.useRegionButton->isHidden());
    downloads = take(app::kNotificationOfflineDownloadMap);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].userInfo, QVariantMap({{"download", true}}));
    EXPECT_TRUE(region->isOn().value_or(false));
    editing = take(app::kNotificationOfflineMapEditMode);
    ASSERT_EQ(editing.size(), 1u);
    EXPECT_FALSE(editing[0].object.isValid());
    EXPECT_EQ(d.navigationItem().rightBarButtonItems.back()->objectName, "offlineMap.edit");
}

TEST_F(OfflineScreens, PhoneMapScreenCancelKeepsTheBoxAndOkQueues)
{
    const Region region = stored("Harbour", true, 7, 7, 7);
    openList();
    list->showDetails(region, false);
    settle();
    OfflineMapDetailViewController& d = *detail();
    d.editOfflineMap();
    ASSERT_TRUE(answerAlert(1));
    ASSERT_EQ(menu->viewControllers().size(), 3u);
    EXPECT_FALSE(region->isOn().value_or(true));
    // A phone frames in the pushed map screen, so nothing is posted to a map beside the list.
    EXPECT_TRUE(take(app::kNotificationOfflineMapEditMode).empty());
    auto* map = d.mapScreen();
    ASSERT_NE(map, nullptr);
    // Hidden behind the map, the detail hears no progress.
    region->setCount("currentTileCount", 1);
    region->setCount("totalTileCount", 5);
    const QString before = d.sizeLabel->text();
    post(app::kNotificationOfflineDownloadProgress, region);
    EXPECT_EQ(d.sizeLabel->text(), before);

    // The box follows the map while framing; cancel keeps it and leaves the region off.
    region->setBox("maxLatitude", 60);
    notes.clear();
    map->navigationItem().leftBarButtonItem->action();
    settle(1000);
    EXPECT_EQ(menu->viewControllers().size(), 2u);
    // The bar is the detail's again, not the map screen's.
    EXPECT_NE(menu->navigationBar()->findChild<QWidget*>("offlineMap.edit"), nullptr);
    EXPECT_EQ(menu->navigationBar()->findChild<QWidget*>("chooseRegion.done"), nullptr);
    // This region was confirmed before, so Cancel leaves it stored. For a new one the same button
    // removes the region.
    EXPECT_FALSE(d.isNew);
    EXPECT_FALSE(region->isOn().value_or(true));
    EXPECT_TRUE(take(app::kNotificationOfflineDownloadMap).empty());
    EXPECT_FLOAT_EQ(static_cast<float>(region->box("maxLatitude").value_or(0)), 60.f);

    // The question comes again although the region is already off after the cancelled framing.
    d.editOfflineMap();
    ASSERT_TRUE(answerAlert(1));
    ASSERT_EQ(menu->viewControllers().size(), 3u);
    notes.clear();
    d.mapScreen()->navigationItem().rightBarButtonItems.front()->action();
    settle(1000);
    EXPECT_EQ(menu->viewControllers().size(), 2u);
    EXPECT_TRUE(region->isOn().value_or(false));
    EXPECT_TRUE(d.downloadSwitch->isOn());
    const auto downloads = take(app::kNotificationOfflineDownloadMap);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].userInfo, QVariantMap({{"download", true}}));
}

// The phone frames a region in a map screen of its own, whose map is not the one that downloads:
// while it is up, a failed region keeps its failure and its counts (the screen's map took the
// failed region for a queue of its own and started it, showing it "Queued" with the failure
// gone and nothing fetched), and queueing the new region is left to the main map.
TEST_F(OfflineScreens, APhonesMapScreenLeavesAFailedRegionAsItWas)
{
    // The real English strings are put in place before the restart, so the app that starts next
    // can show the failure as a sentence.
    QDir().mkpath(bundle.filePath("en.lproj"));
    ASSERT_TRUE(QFile::copy(QString(GRIDAL_APP_BUNDLE_DIR) + "/en.lproj/Localizable.strings",
                            bundle.filePath("en.lproj/Localizable.strings")));
    restart(platform::Device::Idiom::Phone);
    platform->device().setFreeBytes(qint64(1) << 40);
    // Seventeen tiles wanted and none stored. Without its failure this region would count as
    // waiting, which is just the state the test must not see.
    const Region failed = stored("Harbour", true, 17, 17, 0);
    failed->setFailure(17, "offlineFailureDamaged");
    // `stored` saved the region before the failure was set, so it has to be saved once more.
    ASSERT_TRUE(app::CoreDataManager::getInstance().saveModel());
    openList();
    const QString why = "17 tiles failed: the server sent them cut or damaged";
    ASSERT_EQ(rows(), (QStringList{"Harbour:" + why}));

    list->didPressNewOfflineMap();
    settle(1000);
    ASSERT_EQ(menu->viewControllers().size(), 3u);
    auto* shown = dynamic_cast<OfflineMapDetailViewController*>(menu->viewControllers()[1]);
    ASSERT_NE(shown, nullptr);
    app::MapController* map = shown->mapScreen();
    ASSERT_NE(map, nullptr);
    // Makes sure the pushed screen really holds a second map, since the test is about that map
    // keeping its hands off the failed region.
    ASSERT_NE(map->view()->findChild<app::MapViewController*>(), nullptr) << "the screen has a map of its own";
    notes.clear();
    map->navigationItem().rightBarButtonItems.front()->action();
    settle(1000);
    // One post, for the region just confirmed. A second one would mean the failed region had been
    // queued along with it.
    ASSERT_EQ(take(app::kNotificationOfflineDownloadMap).size(), 1u);
    EXPECT_EQ(failed->failedTileCount(), 17);
    EXPECT_EQ(failed->failureReason(), "offlineFailureDamaged");
    EXPECT_EQ(failed->count("totalTileCount"), 17);
    // The estimate is checked too, because framing another region also runs an estimate and must
    // not write it here.
    EXPECT_EQ(failed->count("estimatedTileCount"), 17);
    menu->popToRootViewControllerAnimated(false);
    settle(1000);
    // Checked by content and not against the whole list, as the new region has added a row of its
    // own.
    EXPECT_TRUE(rows().contains("Harbour:" + why)) << rows().join('\n').toStdString();
}

} // namespace

// Without a static map service the detail shows the region on the chart's own tiles, outlined
// in red around the middle of the picture.
TEST_F(OfflineScreens, DetailShowsTheRegionOnTheChartsOwnTiles)
{
    QTemporaryDir tiles;
    const QRgb water = qRgb(207, 230, 242);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(water);
    // The middle of the stored box, 59.375 north and 10.625 east, around which the picture is
    // expected to be centred.
    const double latitude = (59.25 + 59.5) / 2, longitude = (10.5 + 10.75) / 2;
    const double phi = latitude * M_PI / 180;
    // The usual Web Mercator tile numbering. At level 3 there are 8 tiles a side: 190.625 / 360 x
    // 8 = 4.24 gives column 4, and the latitude gives 2.35, row 2. All levels up to 14 are
    // written, so the test does not depend on the level the page picks.
    for (int level = 0; level <= 14; ++level) {
        const int n = 1 << level;
        const int x = int((longitude + 180) / 360 * n);
        const int y = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
        // The neighbours are written too, because the picture can reach past the edge of the
        // middle tile.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const QString path = tiles.filePath(QString("%1/%2/%3.png").arg(level).arg(x + dx).arg(y + dy));
                QDir().mkpath(QFileInfo(path).absolutePath());
                ASSERT_TRUE(tile.save(path));
            }
    }
    settings().setAppSettings(
        QVariantMap{{"MAP_TILE_URLS", QVariantMap{{"NAUTICAL_MAP", tiles.path() + "/%l/%x/%y.png"}}}});
    const Region shownRegion = stored("Harbour", true, 7, 0, 0);
    openList();
    list->showDetails(shownRegion, false);
    settle();
    OfflineMapDetailViewController& d = *detail();
    // No static map address is set, so nothing is requested and the picture is drawn from the tile
    // files.
    EXPECT_EQ(d.previewRequest(), "");
    const QImage shown = d.imageView->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(OfflineMapDetailViewController::kPreviewWidth, OfflineMapDetailViewController::kPreviewHeight) * 2);
    const int middle = shown.height() / 2;
    EXPECT_EQ(shown.pixel(shown.width() / 2, middle), water) << "inside the outline";
    // The corner has the tile's colour too, so the chart fills the picture out to its edge and not
    // just inside the outline.
    EXPECT_EQ(shown.pixel(1, 1), water);
    // The outline's two sides on the middle row, as far left of the middle as right of it.
    std::vector<int> red;
    // Collects the columns where red clearly dominates on the middle row. The limits leave room
    // for edges blended with the water colour, and the first and last columns found are the
    // outline's outer sides.
    for (int x = 0; x < shown.width(); ++x)
        if (qRed(shown.pixel(x, middle)) > 180 && qGreen(shown.pixel(x, middle)) < 60)
            red.push_back(x);
    ASSERT_GE(red.size(), 2u);
    // Equal distances from the centre, within 3 pixels, show that the box is centred. The next
    // check asks that it leave at least 15 per cent of the width free around it.
    EXPECT_NEAR(shown.width() / 2.0 - red.front(), red.back() - shown.width() / 2.0, 3);
    EXPECT_LT(red.back() - red.front(), shown.width() * 0.85);
}

namespace {

// A region whose last download gave tiles up says so in its row and on its detail page, in
// words, and the detail's retry button queues it again with the failure forgotten for good.
TEST_F(OfflineScreens, AFailedDownloadSaysHowManyTilesFailedAndWhyAndIsRetried)
{
    QDir().mkpath(bundle.filePath("en.lproj"));
    ASSERT_TRUE(QFile::copy(QString(GRIDAL_APP_BUNDLE_DIR) + "/en.lproj/Localizable.strings",
                            bundle.filePath("en.lproj/Localizable.strings")));
    restart(platform::Device::Idiom::Phone);
    platform->device().setFreeBytes(qint64(1) << 40);
    // 24 of 31 tiles came, and the failure set below accounts for the other 7.
    const Region failed = stored("Harbour", true, 31, 31, 24);
    failed->setFailure(7, "offlineFailureNotAPicture");
    // A failure of 0 tiles with no reason counts as none, so the finished region reads as
    // available.
    stored("Done", true, 31, 31, 31)->setFailure(0, QString());
    // Switched off, with a failure on record. The row must say it is not available and keep quiet
    // about the failure.
    const Region off = stored("Off", false, 31, 31, 24);
    off->setFailure(7, "offlineFailureTooSlow");
    ASSERT_TRUE(app::CoreDataManager::getInstance().saveModel());
    openList();
    const QString why = "7 tiles failed: the server sent something that is not a map picture";
    EXPECT_EQ(rows(), (QStringList{"Harbour:" + why, "Done:Available offline", "Off:Not available offline"}));
    // The sentence fits its row.
    QLabel* status = cell(0)->statusLabel;
    // Measures the text wrapped at the label's width with practically unlimited height, then
    // compares it with the height the label has. A longer sentence would be cut off in the row.
    EXPECT_LE(QFontMetrics(status->font())
                  .boundingRect(QRect(0, 0, status->width(), 10000), Qt::TextWordWrap, status->text())
                  .height(),
              status->height());

    app::ui::sendTap(cell(0)->nameLabel);
    settle(1000);
    OfflineMapDetailViewController* shown = detail();
    ASSERT_NE(shown, nullptr);
    settle();
    EXPECT_TRUE(shown->failureText->isVisible());
    EXPECT_EQ(shown->failureText->text(), why);
    // The hint is left out although 24 of 31 would normally show it: nothing is downloading, and
    // the failure text takes its place.
    EXPECT_FALSE(shown->appOpenText->isVisible());
    ASSERT_TRUE(shown->retryButton->isVisible());
    notes.clear();
    // A real click at the button, so it must be visible and within reach, which calling its
    // handler would not show.
    QTest::mouseClick(shown->retryButton, Qt::LeftButton);
    settle();
    const std::vector<Note> queued = take(app::kNotificationOfflineDownloadMap);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].region, failed);
    EXPECT_EQ(queued[0].userInfo.value("download").toBool(), true);
    // Both go as soon as the region is queued again, before any tile of the new attempt has come.
    EXPECT_FALSE(shown->failureText->isVisible());
    EXPECT_FALSE(shown->retryButton->isVisible());

    // The regions are read from the file again, which shows that the retry saved the cleared
    // failure and did not only hide it on the page.
    restart(platform::Device::Idiom::Phone);
    for (const Region& region : app::CoreDataManager::getInstance().getAllOfflineMapRecords()) {
        if (region->name() == "Harbour") {
            EXPECT_EQ(region->failedTileCount(), 0);
        }
    }
}

} // namespace
