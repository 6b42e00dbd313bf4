// Offline regions on the map view over the recording engine: framing, the estimate and its
// limits, the download queue, stopping and clearing, and whole downloads through the real
// download manager against a loopback tile server.
#include "PngTile.h"
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "map/TLVDownloadManager.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <thread>

#include <json/json.h>

namespace {

using app::MapViewController;
using app::OfflineMapVO;
using Region = std::shared_ptr<OfflineMapVO>;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

QString localized(const char* key)
{
    return app::TXLocalizedString::getInstance().localizedStringForKey(key);
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// The command inside an engine query: the layer query's, or the composite's own.
std::string commandName(const Json::Value& query)
{
    const Json::Value& inner = query.isMember("executeOnLayer") ? query["executeOnLayer"]["query"] : query;
    return inner.isObject() && !inner.getMemberNames().empty() ? inner.getMemberNames().front() : std::string();
}

class OfflineMaps : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 480);
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
        engine.onExecute = [this](const std::string& query, std::string& answer) { return answerQuery(query, answer); };
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            notes << n.name;
            if (waitingFor == n.name && loop)
                loop->quit();
        });
        makeView();
    }
    void TearDown() override
    {
        app::NotificationManager::defaultCenter().removeObserver(this);
        view.reset();
        manager.reset();
        window.reset();
        app::CoreDataManager::resetInstance();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    void makeView()
    {
        view.reset();
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        view = std::make_unique<MapViewController>(nullptr);
        view->resize(320, 480);
        view->loadViewIfNeeded();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        engine.calls.clear();
    }
    bool answerQuery(const std::string& text, std::string& answer)
    {
        const Json::Value query = parse(text);
        const std::string name = commandName(query);
        const Json::Value& inner = query.isMember("executeOnLayer") ? query["executeOnLayer"]["query"][name] : query[name];
        if (name == "estimatePermanentCaching") {
            ++estimates;
            const auto found = tileCounts.find(inner["id"].asInt64());
            answer = found != tileCounts.end() ? found->second : "[{\"tile-count\": 20}]";
            return true;
        }
        if (name == "getPermanentCacheList" && listAnswer) {
            answer = listAnswer(inner);
            return !answer.empty();
        }
        if (name == "getPermanentCacheSize") {
            answer = sizeAnswer;
            return !sizeAnswer.empty();
        }
        answer = "[]";
        return true;
    }
    // The queries sent since the last call whose command has that name.
    std::vector<Json::Value> sent(const std::string& name)
    {
        std::vector<Json::Value> found;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute 0 "))
                continue;
            const Json::Value query = parse(call.mid(10).section(" (stop", 0, 0).toStdString());
            if (commandName(query) == name)
                found.push_back(query);
        }
        return found;
    }
    Region newRegion(double minLat, double minLon, double maxLat, double maxLon)
    {
        Region region = app::CoreDataManager::getInstance().newOfflineMap();
        region->setBox("minLatitude", minLat);
        region->setBox("minLongitude", minLon);
        region->setBox("maxLatitude", maxLat);
        region->setBox("maxLongitude", maxLon);
        return region;
    }
    void post(const char* name, const Region& region, std::optional<QVariantMap> userInfo = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, region ? QVariant::fromValue(region) : QVariant(),
                                                                userInfo);
    }
    void switchOn(const Region& region, bool on = true) { post(app::kNotificationOfflineDownloadMap, region, QVariantMap{{"download", on}}); }
    void camera(double minLat, double minLon, double maxLat, double maxLon)
    {
        view->jsonCallback(0, QString(R"({"action":"cameraPositionChange","options":{"z":10,)"
                                      R"("aabb-min-latitude":%1,"aabb-min-longitude":%2,)"
                                      R"("aabb-max-latitude":%3,"aabb-max-longitude":%4}})")
                                  .arg(minLat).arg(minLon).arg(maxLat).arg(maxLon));
    }
    // The message of the alert on screen (dismissed), none without one.
    std::optional<QString> takeAlert()
    {
        auto* alert = dynamic_cast<app::TLVAlertController*>(window->rootViewController()->presentedViewController());
        if (!alert)
            return std::nullopt;
        const QString message = alert->message().value_or(QString());
        window->rootViewController()->dismissViewControllerAnimated(false);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return message;
    }
    qint64 field(const Region& region, const char* name) { return region->count(name).value_or(-1); }
    // Runs the event loop until `name` is posted (a minute at most, reported as a failure).
    bool waitForPost(const char* name)
    {
        QEventLoop waiting;
        loop = &waiting;
        waitingFor = name;
        bool timedOut = false;
        QTimer::singleShot(60000, &waiting, [&] {
            timedOut = true;
            waiting.quit();
        });
        waiting.exec();
        loop = nullptr;
        waitingFor.clear();
        return !timedOut;
    }

    apptest::RecordingEngine engine;
    std::unique_ptr<app::ui::Window> window;
    std::unique_ptr<MapViewController> view;
    std::shared_ptr<app::TLVDownloadManager> manager;
    std::map<qint64, std::string> tileCounts; // estimate answers by cache id
    std::function<std::string(const Json::Value&)> listAnswer;
    std::string sizeAnswer;
    int estimates = 0;
    QStringList notes;
    QEventLoop* loop = nullptr;
    QString waitingFor;
};

TEST_F(OfflineMaps, RegionIdsPicturesAndCompleteness)
{
    const Region first = app::CoreDataManager::getInstance().newOfflineMap();
    const Region second = app::CoreDataManager::getInstance().newOfflineMap();
    EXPECT_EQ(first->mapId(), 1);
    EXPECT_EQ(second->mapId(), 2);
    second->newId();
    EXPECT_EQ(second->mapId(), 3);
    EXPECT_EQ(platform->defaults().object("kOfflineMapIdCounter").toLongLong(), 4);
    // The counter is on disk with the store: a new start goes on from it.
    app::CoreDataManager::resetInstance();
    start();
    EXPECT_EQ(app::CoreDataManager::getInstance().newOfflineMap()->mapId(), 4);

    // Without an id, the URI's hash: stable, positive, kept.
    const Region plain = app::CoreDataManager::getInstance().newOfflineMap();
    const Region stored = app::CoreDataManager::getInstance().newOfflineMap();
    stored->setValue("mapId", QVariant());
    const qint64 hashed = stored->getId();
    EXPECT_GT(hashed, 0);
    EXPECT_EQ(stored->mapId(), hashed);
    stored->setValue("mapId", QVariant());
    EXPECT_EQ(stored->getId(), hashed);

    EXPECT_EQ(stored->imagePath(), QDir(platform->files().documents()).filePath(QString("p%1.jpg").arg(stored->id())));
    apptest::writeFile(stored->imagePath(), "jpg");
    stored->removeImage();
    EXPECT_FALSE(QFile::exists(stored->imagePath()));
    stored->removeImage(); // nothing there: no harm

    const struct {
        std::optional<qint64> current, total;
        bool downloaded;
    } cases[] = {{std::nullopt, std::nullopt, false}, {0, 0, false}, {3, 4, false}, {4, 4, true}, {5, 4, false}};
    for (const auto& c : cases) {
        plain->setCount("currentTileCount", c.current);
        plain->setCount("totalTileCount", c.total);
        EXPECT_EQ(plain->isMapDownloaded(), c.downloaded) << c.current.value_or(-1) << "/" << c.total.value_or(-1);
    }
}

TEST_F(OfflineMaps, FramingFollowsTheMapAndEstimatesEachMove)
{
    camera(59.5, 10.25, 60.5, 11.75);
    // A region without a box takes the visible one.
    const Region region = newRegion(0, 0, 0, 0);
    post(app::kNotificationOfflineMapEditMode, region);
    EXPECT_EQ(view->mapMode(), 2);
    EXPECT_EQ(region->box("minLatitude"), 59.5);
    EXPECT_EQ(region->box("maxLongitude"), 11.75);
    EXPECT_TRUE(sent("setDisplayBoundingBox").empty());
    EXPECT_EQ(sent("setRotation").size(), 1u);
    EXPECT_EQ(view->editRouteLabel()->text(), localized("chooseRegion").toUpper());
    EXPECT_FALSE(view->editRouteLabel()->isHidden());

    // Each camera move while framing rewrites the box, saves and asks for the estimate.
    engine.calls.clear();
    tileCounts[field(region, "mapId")] = "[{\"tile-count\": 6000000000}]";
    camera(59.75, 10.5, 60.25, 11.0);
    EXPECT_EQ(region->box("maxLatitude"), 60.25);
    const std::vector<Json::Value> asked = sent("estimatePermanentCaching");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(compact(asked[0]),
              "{\"executeOnLayer\":{\"id\":-1,\"query\":{\"estimatePermanentCaching\":{\"bbmax\":{\"x\":11.0,\"y\":60.25},"
              "\"bbmin\":{\"x\":10.5,\"y\":59.75},\"id\":" + std::to_string(field(region, "mapId")) +
                  ",\"max-lod\":16,\"min-lod\":3,\"service\":3}},\"stop-at-first-success\":true}}");
    // All 64 bits of the count.
    EXPECT_EQ(field(region, "estimatedTileCount"), 6000000000);
    EXPECT_TRUE(view->editRouteLabel()->text().startsWith("6000000000 tiles / ")) << view->editRouteLabel()->text();
    EXPECT_TRUE(notes.contains(app::kNotificationOfflineMapUpdated));

    // Saved with each move: a new start reads the framed box.
    app::CoreDataManager::resetInstance();
    EXPECT_EQ(app::CoreDataManager::getInstance().getAllOfflineMapRecords().front()->box("minLongitude"), 10.5);

    // The end of framing; camera moves change nothing any more.
    post(app::kNotificationOfflineMapEditMode, nullptr);
    EXPECT_EQ(view->mapMode(), 0);
    EXPECT_TRUE(view->editRouteLabel()->isHidden());
    engine.calls.clear();
    camera(0, 0, 1, 1);
    EXPECT_TRUE(sent("estimatePermanentCaching").empty());

    // A region with a box moves the map there.
    const Region framed = newRegion(59.0, 10.0, 59.5, 10.5);
    post(app::kNotificationOfflineMapEditMode, framed);
    const std::vector<Json::Value> moved = sent("setDisplayBoundingBox");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]["executeOnLayer"]["query"]["setDisplayBoundingBox"]["aabb-min-longitude"].asDouble(), 10.0);
    EXPECT_EQ(moved[0]["executeOnLayer"]["query"]["setDisplayBoundingBox"]["aabb-max-latitude"].asDouble(), 59.5);
    EXPECT_EQ(framed->box("minLatitude"), 59.0);
}

TEST_F(OfflineMaps, LimitsRefuseRegionsTooBigOrOfUnknownSize)
{
    const qint64 kb = 1024;
    const struct {
        const char* tileCount;
        qint64 freeKilobytes;
        std::optional<QString> alert; // none: downloaded
        int estimates;
    } cases[] = {
        {"[{\"tile-count\": 174762}]", 2000000, std::nullopt, 1},                   // 1572858 KB: at the limit
        {"[{\"tile-count\": 174763}]", 9000000, "offline_map_too_big_size_msg", 1}, // above it, with room
        {"[{\"tile-count\": 4294967396}]", 9000000, "offline_map_too_big_size_msg", 1}, // 100 in 32 bits
        {"[{\"tile-count\": 1000}]", 8999, "toBigWarningMessage", 1},
        {"[{\"tile-count\": 1000}]", 9000, std::nullopt, 1},
        // Unknown sizes are asked again before the download, then refused.
        {"not json", 9000000, std::nullopt, 2},
        {"[{\"tiles\": 3}]", 9000000, std::nullopt, 2},
        {"[{\"tile-count\": 0}]", 9000000, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tileCount);
        platform->device().setFreeBytes(c.freeKilobytes * kb);
        const Region region = newRegion(59, 10, 60, 11);
        region->setIsOn(true);
        tileCounts[region->getId()] = c.tileCount;
        listAnswer = [](const Json::Value&) { return std::string("{\"permanent-cache-files\": []}"); };
        engine.calls.clear();
        estimates = 0;
        switchOn(region);
        const bool refused = c.alert || c.estimates == 2;
        EXPECT_EQ(takeAlert(), c.alert ? std::optional<QString>(localized(c.alert->toUtf8())) : std::nullopt);
        EXPECT_EQ(estimates, c.estimates);
        EXPECT_EQ(sent("getPermanentCacheList").size(), refused ? 0u : 1u);
        EXPECT_EQ(region->isOn(), !refused);
        // A refused region leaves the queue and is no longer current; the next can start.
        EXPECT_EQ(view->currentDownloadingMap() == region, !refused);
        EXPECT_EQ(view->offlineQueue().size(), refused ? 0u : 1u);
        if (!refused)
            switchOn(region, false);
        EXPECT_TRUE(view->offlineQueue().empty());
    }
}

TEST_F(OfflineMaps, QueueDownloadsOneRegionAtATime)
{
    platform->device().setFreeBytes(qint64(1) << 40);
    listAnswer = [](const Json::Value&) { return std::string("{\"permanent-cache-files\": []}"); };
    const Region first = newRegion(59, 10, 60, 11), second = newRegion(58, 10, 59, 11), third = newRegion(57, 10, 58, 11);
    for (const Region& region : {first, second, third}) {
        region->setIsOn(true);
        region->setCount("estimatedTileCount", 20); // as framing left it
    }
    switchOn(first);
    EXPECT_EQ(view->currentDownloadingMap(), first);
    EXPECT_EQ(field(first, "queueIndex"), 0);
    estimates = 0;
    engine.calls.clear();
    // Another region only queues; the same one twice is one entry.
    switchOn(second);
    switchOn(second);
    switchOn(third);
    EXPECT_EQ(view->offlineQueue(), (std::vector<Region>{first, second, third}));
    EXPECT_EQ(field(second, "queueIndex"), 1);
    EXPECT_EQ(field(third, "queueIndex"), 2);
    EXPECT_EQ(view->currentDownloadingMap(), first);
    EXPECT_TRUE(sent("getPermanentCacheList").empty());
    EXPECT_EQ(estimates, 0);

    // Switching off a waiting region clears its cache; the current download goes on untouched.
    const qint64 thirdId = third->getId();
    switchOn(third, false);
    const std::vector<Json::Value> cleared = sent("clearPermanentCache");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(compact(cleared[0]), "{\"clearPermanentCache\":{\"id\":" + std::to_string(thirdId) + "}}");
    EXPECT_TRUE(engine.calls.filter("clearPermanentCache").front().endsWith("(stop at first success)"));
    EXPECT_TRUE(sent("getPermanentCacheList").empty());
    EXPECT_EQ(view->currentDownloadingMap(), first);

    // Switching off the current region resets it, stops and clears its old cache and gives it a
    // new id; the next region starts without a new estimate.
    first->setCount("currentTileCount", 7);
    first->setCount("totalSize", 7000);
    const qint64 oldId = first->getId();
    engine.calls.clear();
    switchOn(first, false);
    EXPECT_EQ(field(first, "currentTileCount"), 0);
    EXPECT_FALSE(first->count("totalSize"));
    EXPECT_EQ(first->isOn(), false);
    EXPECT_NE(first->getId(), oldId);
    QStringList order;
    for (const QString& call : engine.calls)
        for (const char* name : {"stopPermanentCaching", "clearPermanentCache", "getPermanentCacheList"})
            if (call.contains(name))
                order << name;
    EXPECT_EQ(order, (QStringList{"stopPermanentCaching", "clearPermanentCache", "getPermanentCacheList"}));
    EXPECT_EQ(sent("clearPermanentCache")[0]["clearPermanentCache"]["id"].asInt64(), oldId);
    EXPECT_EQ(sent("getPermanentCacheList")[0]["executeOnLayer"]["query"]["getPermanentCacheList"]["id"].asInt64(),
              second->getId());
    EXPECT_EQ(estimates, 0);
    EXPECT_EQ(view->currentDownloadingMap(), second);
    EXPECT_EQ(field(second, "queueIndex"), 0);

    // A new start queues the switched-on regions that wait and starts nothing.
    app::CoreDataManager::getInstance().saveModel();
    third->setIsOn(true);
    second->setCount("totalTileCount", 5);
    second->setCount("currentTileCount", 5); // complete
    app::CoreDataManager::getInstance().saveModel();
    app::CoreDataManager::resetInstance();
    makeView();
    ASSERT_EQ(view->offlineQueue().size(), 1u);
    EXPECT_EQ(view->offlineQueue()[0]->id(), third->id());
    EXPECT_FALSE(view->currentDownloadingMap());
    EXPECT_TRUE(sent("getPermanentCacheList").empty());
}

// The bytes the files under a folder take.
qint64 bytesUnder(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

TEST_F(OfflineMaps, CacheSizeIsWhatTheRegionsFolderHoldsOnDisk)
{
    const Region region = newRegion(59, 10, 60, 11);
    const QString folder =
        QDir(platform->files().documents()).filePath("permanentCache/" + QString::number(region->getId()));
    // The engine knows nothing of a cache it has not opened in this run; the disk does.
    sizeAnswer = "{\"size\": 0, \"count\": 0}";
    const struct {
        const char* file;
        QByteArray bytes;
    } files[] = {{"3/4/5.png", QByteArray(700, 'a')}, {"index", QByteArray(50, 'b')}, {"16/1/2.png", QByteArray(1, 'c')}};
    qint64 expected = 0;
    for (const auto& f : files) {
        apptest::writeFile(QDir(folder).filePath(f.file), f.bytes);
        expected += f.bytes.size();
        notes.clear();
        post(app::kNotificationOfflineGetSize, region);
        EXPECT_EQ(region->count("totalSize"), expected) << f.file;
        EXPECT_TRUE(notes.contains(app::kNotificationOfflineMapUpdated));
    }
    // Switched off: the folder goes, and the region no longer claims to be available.
    region->setIsOn(true);
    region->setCount("currentTileCount", 3);
    region->setCount("totalTileCount", 3);
    post(app::kNotificationOfflineDownloadMap, region, QVariantMap{{"download", false}});
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(region->isMapDownloaded());
    EXPECT_TRUE(console.filter(QString("removed from this device: %1 bytes freed").arg(expected)).size() == 1)
        << console.join('\n').toStdString();
}

// Whole downloads through the manager: the list in parts, files fetched from the loopback
// server, the finish with its counts and the registration of the whole region.
TEST_F(OfflineMaps, DownloadsFinishRegisterAndMoveOn)
{
    platform->device().setFreeBytes(qint64(1) << 40);
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    for (const char* path : {"/t/1", "/t/2", "/t/3"})
        server.setReply(path, {200, apptest::pngTile(std::string("tile ") + path, 200)});
    QTemporaryDir temporary;
    manager = app::TLVDownloadManager::create(temporary.path().toStdString());
    view->setupDownloadManager(*manager);

    // Two parts; the second part's "next" carries text that would break a pasted command.
    const std::string nextPart = "{\"start-z\": 7, \"note\": \"\\\"}}, {\\\"evil\\\": 1\"}";
    std::vector<Json::Value> partsAsked;
    bool dropOne = false;
    // Every part's files lie in the region's folder, as the engine lists them.
    qint64 listedId = 0;
    listAnswer = [&](const Json::Value& part) {
        partsAsked.push_back(part);
        if (part.isMember("id"))
            listedId = part["id"].asInt64();
        Json::Value answer(Json::objectValue);
        Json::Value& files = answer["permanent-cache-files"] = Json::Value(Json::arrayValue);
        const auto add = [&](const std::string& name) {
            Json::Value file(Json::objectValue);
            file["url"] = server.url("/t/" + name);
            file["path"] = std::to_string(listedId) + "/" + name + ".png";
            files.append(file);
        };
        if (part.isMember("start-z")) {
            add("3");
            if (dropOne)
                add("missing");
        } else {
            add("1");
            add("2");
            answer["next"] = parse(nextPart);
        }
        // The registration walks the region in its own batches.
        if (part["max-in-flight-query"].asInt() != app::TLVDownloadManager::kMaxConcurrentDownloads)
            answer["next"] = part.isMember("start-z") ? Json::Value() : parse(nextPart);
        if (answer["next"].isNull())
            answer.removeMember("next");
        return compact(answer);
    };

    const Region region = newRegion(59, 10, 60, 11), waiting = newRegion(58, 10, 59, 11);
    region->setIsOn(true);
    waiting->setIsOn(true);
    tileCounts[region->getId()] = "[{\"tile-count\": 3}]";
    QStringList progress;
    app::NotificationManager::getInstance().addListener(&progress, [&](const platform::Notification& n) {
        const auto current = n.object.value<Region>();
        if (current)
            progress << QString("%1/%2").arg(field(current, "currentTileCount")).arg(field(current, "totalTileCount"));
    }, app::kNotificationOfflineDownloadProgress);
    switchOn(region);
    switchOn(waiting);
    engine.calls.clear();
    ASSERT_TRUE(waitForPost(app::kNotificationOfflineFinishedDownload));
    app::NotificationManager::defaultCenter().removeObserver(&progress);

    // The next part went to the engine as the value the engine gave.
    ASSERT_GE(partsAsked.size(), 2u);
    EXPECT_EQ(partsAsked[1], parse(nextPart));
    EXPECT_FALSE(partsAsked[1].isMember("evil"));
    // Progress runs one ahead of the manager's count, against the estimate.
    EXPECT_EQ(progress.mid(0, 3), (QStringList{"1/3", "2/3", "3/3"}));
    EXPECT_EQ(field(region, "currentTileCount"), 3);
    EXPECT_EQ(field(region, "totalTileCount"), 3);
    EXPECT_TRUE(region->isMapDownloaded());
    // What the region's folder holds on the disk.
    EXPECT_EQ(field(region, "totalSize"),
              bytesUnder(QDir(platform->files().documents()).filePath("permanentCache/" + QString::number(region->getId()))));
    EXPECT_GT(field(region, "totalSize"), 0);
    // The whole region registered, batch by batch.
    const std::vector<Json::Value> registered = sent("registerPermanentCache");
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_FALSE(registered[0]["executeOnLayer"].isMember("id"));
    EXPECT_EQ(registered[0]["executeOnLayer"]["query"]["registerPermanentCache"]["id"].asInt64(), region->getId());
    EXPECT_EQ(registered[1]["executeOnLayer"]["query"]["registerPermanentCache"], parse(nextPart));
    // The queue went on to the waiting region.
    EXPECT_EQ(view->currentDownloadingMap(), waiting);
    EXPECT_EQ(view->offlineQueue(), std::vector<Region>{waiting});
    ASSERT_TRUE(waitForPost(app::kNotificationOfflineFinishedDownload));

    // A file the server does not have keeps a region incomplete, even with every other file
    // there from before.
    dropOne = true;
    partsAsked.clear();
    region->setIsOn(true);
    switchOn(region);
    ASSERT_TRUE(waitForPost(app::kNotificationOfflineFinishedDownload));
    EXPECT_EQ(field(region, "currentTileCount"), 3);
    EXPECT_EQ(field(region, "totalTileCount"), 4);
    EXPECT_FALSE(region->isMapDownloaded());
    // The region says why: the server refused the missing file.
    EXPECT_EQ(region->failedTileCount(), 1);
    EXPECT_EQ(region->failureReason(), "offlineFailureRefused");
    EXPECT_FALSE(view->currentDownloadingMap());

    // A list the manager cannot read ends that region; the region stays incomplete and the
    // queue moves on.
    const Region broken = newRegion(57, 10, 58, 11);
    broken->setIsOn(true);
    waiting->setCount("totalTileCount", 0);
    listAnswer = [&](const Json::Value& part) {
        return part["id"].asInt64() == broken->getId() ? std::string("{\"permanent-cache-files\": [") : std::string();
    };
    switchOn(broken);
    switchOn(waiting);
    // Both end (the second gets no list at all); nothing is left running.
    while (view->currentDownloadingMap())
        ASSERT_TRUE(waitForPost(app::kNotificationOfflineMapUpdated));
    EXPECT_FALSE(broken->isMapDownloaded());
    EXPECT_EQ(broken->isOn(), true);
    EXPECT_TRUE(view->offlineQueue().empty());

    // Switching off the region while its file transfers cancels the manager.
    testsupport::LoopbackHttpServer::Reply stalled;
    stalled.body = apptest::pngTile("slow", 200);
    stalled.stall = true;
    server.setReply("/t/slow", stalled);
    listAnswer = [&](const Json::Value& part) {
        return "{\"permanent-cache-files\": [{\"url\": \"" + server.url("/t/slow") + "\", \"path\": \"" +
               std::to_string(part["id"].asInt64()) + "/slow.png\"}]}";
    };
    const size_t before = server.requestCount();
    broken->setIsOn(true);
    switchOn(broken);
    ASSERT_TRUE(server.waitForRequests(before + 1, 60000));
    EXPECT_FALSE(manager->shouldCancelDownloads());
    switchOn(broken, false);
    EXPECT_TRUE(manager->shouldCancelDownloads());
    EXPECT_FALSE(view->currentDownloadingMap());
    server.stop();
}

} // namespace

namespace {

// Switched off through the notification, as the screens do, a region is off in the store: the
// next start fetches nothing of it, while a region left on goes on by itself.
// A region that ends before all its parts were listed (its server stopped serving) misses the
// unlisted tiles too: the counts on screen are the store's against the whole region.
TEST_F(OfflineMaps, TheFailedCountIsEveryTileTheStoreLacks)
{
    platform->device().setFreeBytes(qint64(1) << 40);
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    for (const char* name : {"1", "2", "4", "5"})
        server.setReply(std::string("/t/") + name, {200, apptest::pngTile(name, 200)});
    server.setReply("/t/3", {500, "down"});
    QTemporaryDir temporary;
    manager = app::TLVDownloadManager::create(temporary.path().toStdString());
    view->setupDownloadManager(*manager);
    const Region region = newRegion(59, 10, 60, 11);
    region->setIsOn(true);
    tileCounts[region->getId()] = "[{\"tile-count\": 5}]";
    // Three parts: two files, then one the server refuses, then two never listed.
    listAnswer = [&](const Json::Value& part) {
        const int number = part.isMember("part") ? part["part"].asInt() : 1;
        const std::map<int, std::vector<std::string>> parts = {{1, {"1", "2"}}, {2, {"3"}}, {3, {"4", "5"}}};
        Json::Value answer(Json::objectValue);
        Json::Value& files = answer["permanent-cache-files"] = Json::Value(Json::arrayValue);
        for (const std::string& name : parts.at(number)) {
            Json::Value file(Json::objectValue);
            file["url"] = server.url("/t/" + name);
            file["path"] = std::to_string(region->getId()) + "/" + name;
            files.append(file);
        }
        if (number < 3)
            answer["next"]["part"] = number + 1;
        return compact(answer);
    };
    switchOn(region);
    ASSERT_TRUE(waitForPost(app::kNotificationOfflineFinishedDownload));
    EXPECT_EQ(field(region, "currentTileCount"), 2);
    EXPECT_EQ(field(region, "totalTileCount"), 5);
    EXPECT_EQ(region->failedTileCount(), 3);
    EXPECT_FALSE(region->isMapDownloaded());
    server.stop();
}

TEST_F(OfflineMaps, OffByTheNotificationStaysOffAcrossARestart)
{
    platform->device().setFreeBytes(qint64(1) << 40);
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply held(200, apptest::pngTile("held", 300));
    held.stall = true;
    QTemporaryDir temporary;
    manager = app::TLVDownloadManager::create(temporary.path().toStdString());
    view->setupDownloadManager(*manager);
    // Each region lists one file of its own name.
    std::map<qint64, std::string> names;
    listAnswer = [&](const Json::Value& part) {
        const std::string name = names[part["id"].asInt64()];
        return "{\"permanent-cache-files\": [{\"url\": \"" + server.url("/t/" + name) + "\", \"path\": \"" +
               std::to_string(part["id"].asInt64()) + "/" + name + "\"}]}";
    };
    const Region current = newRegion(59, 10, 60, 11), waiting = newRegion(58, 10, 59, 11),
                 left = newRegion(57, 10, 58, 11);
    for (const auto& [region, name] : {std::pair{current, "current"}, {waiting, "waiting"}, {left, "left"}}) {
        names[region->getId()] = name;
        server.setReply(std::string("/t/") + name, held);
        region->setIsOn(true);
        switchOn(region);
    }
    ASSERT_TRUE(server.waitForRequests(1, 60000));
    EXPECT_EQ(view->currentDownloadingMap(), current);
    switchOn(waiting, false);
    switchOn(current, false);
    // The left region is now the one downloading; the restart comes before it ends.
    EXPECT_EQ(view->currentDownloadingMap(), left);

    view.reset();
    manager.reset();
    server.releaseStalled();
    app::CoreDataManager::resetInstance();
    makeView();
    manager = app::TLVDownloadManager::create(temporary.path().toStdString());
    for (const Region& region : app::CoreDataManager::getInstance().getAllOfflineMapRecords())
        names[region->getId()] = region->id() == left->id() ? "left" : region->id() == waiting->id() ? "waiting" : "current";
    const std::vector<Region> stored = app::CoreDataManager::getInstance().getAllOfflineMapRecords();
    for (const Region& region : stored)
        EXPECT_EQ(region->isOn().value_or(false), region->id() == left->id()) << region->name().toStdString();
    server.setReply("/t/left", {200, apptest::pngTile("left", 300)});
    const size_t before = server.requestCount();
    view->setupDownloadManager(*manager);
    ASSERT_TRUE(waitForPost(app::kNotificationOfflineFinishedDownload));
    std::map<std::string, int> asked;
    const auto requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i)
        ++asked[requests[i].path];
    EXPECT_EQ(asked, (std::map<std::string, int>{{"/t/left", 1}}));
    server.stop();
}

} // namespace

namespace {

// A still map asks for no timer work: the display link draws what was asked, then sleeps; a
// redraw request from an engine thread wakes it for one more frame, and it sleeps again.
TEST_F(OfflineMaps, TheDisplayLinkSleepsOnAStillMapAndWakesForARedraw)
{
    view->show();
    const std::size_t before = platform->scheduler().scheduledCount();
    view->startDisplayLink();
    ASSERT_TRUE(view->displayLinkRunning());
    platform->scheduler().advance(16 * 4);
    EXPECT_EQ(engine.calls.filter("render ").size(), 1) << "the first frame";
    platform->scheduler().advance(16 * (MapViewController::kIdleTicksBeforeSleep + 2));
    EXPECT_FALSE(view->displayLinkRunning());
    EXPECT_EQ(platform->scheduler().scheduledCount(), before);
    engine.calls.clear();

    // As the engine's redraw request arrives: on another thread, through the view's receiver.
    std::thread engineThread([this] { view->render(view->compositeID()); });
    engineThread.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->displayLinkRunning(); }, 20000)) << "woken by the request";
    platform->scheduler().advance(16 * (MapViewController::kIdleTicksBeforeSleep + 4));
    EXPECT_EQ(engine.calls.filter("render ").size(), 1);
    EXPECT_FALSE(view->displayLinkRunning());

    // Paused (the window inactive), it sleeps whatever is asked; resuming wakes it for a frame.
    view->render(view->compositeID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->displayLinkRunning(); }, 20000));
    view->setPaused(true);
    platform->scheduler().advance(16 * (MapViewController::kIdleTicksBeforeSleep + 2));
    EXPECT_FALSE(view->displayLinkRunning());
    engine.calls.clear();
    view->setPaused(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->displayLinkRunning(); }, 20000)) << "woken by resuming";
    platform->scheduler().advance(16 * 2);
    EXPECT_EQ(engine.calls.filter("render ").size(), 1);
    view->stopDisplayLink();
}

// A map screen pushed over a still map: its view is made while the link sleeps, and its own
// first request wakes the link and draws it (the region picker stayed black in a window).
TEST_F(OfflineMaps, AMapViewMadeWhileTheLinkSleepsWakesItWithItsFirstRequest)
{
    view->show();
    view->startDisplayLink();
    platform->scheduler().advance(16 * (MapViewController::kIdleTicksBeforeSleep + 4));
    ASSERT_FALSE(view->displayLinkRunning());

    auto pushed = std::make_unique<MapViewController>(nullptr);
    pushed->resize(320, 436);
    pushed->loadViewIfNeeded();
    ASSERT_TRUE(pushed->setComposite(bundle.filePath("map.json")));
    pushed->show();
    engine.calls.clear();
    std::thread engineThread([&] { pushed->render(pushed->compositeID()); });
    engineThread.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->displayLinkRunning(); }, 20000)) << "woken by the new view";
    platform->scheduler().advance(16 * 2);
    EXPECT_EQ(engine.calls.filter(QString("render %1").arg(pushed->compositeID())).size(), 1)
        << engine.calls.filter("render ").size();
    view->stopDisplayLink();
}

} // namespace
