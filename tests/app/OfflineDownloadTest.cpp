// The offline download manager against the loopback server: regions of several parts with
// failing, missing and present files, a move to the background session in the middle of a
// transfer, cancellation, the finish and failure reports, and listed paths that would leave the
// download folder. Run by the race checker too.
#include "PngTile.h"
#include "map/OfflineFileCheck.h"
#include "map/TLVDownloadManager.h"
#include "store/Records.h"
#include "support/CompressedBlobs.h"
#include "support/HostileReplies.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using app::TLVDownloadManager;
using platform::net::DownloadError;
using testsupport::LoopbackHttpServer;
namespace fs = std::filesystem;

namespace {

using Reply = LoopbackHttpServer::Reply;

Reply reply(int status, const std::string& body)
{
    Reply made;
    made.status = status;
    made.body = body;
    return made;
}

// A picture the manager keeps, of exactly `length` bytes, that differs per path.
std::string tile(const std::string& path, size_t length = 300)
{
    return apptest::pngTile(path, length);
}

// A picture already in the download folder from an earlier run.
std::string kept(const std::string& path)
{
    return tile("kept " + path, 400);
}

// Every file below the folder: relative path to content.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testsupport::TempDir::read(entry.path().string());
    }
    return files;
}

// Work for the test's main thread, as a delegate reaches the main thread.
struct MainQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;

    void post(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.push_back(std::move(call));
        changed.notify_all();
    }

    bool waitForWork()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return !work.empty(); });
    }

    bool runOne()
    {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !work.empty(); }))
                return false;
            call = std::move(work.front());
            work.pop_front();
        }
        call();
        return true;
    }
};

struct Finish {
    int downloaded;
    int found;
    int dropped;
    int64_t bytes;
};

class Delegate : public app::TLVDownloadManagerProtocol {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::string folder;
    // Answers of the engine: the part's JSON text to its list.
    std::map<std::string, std::string> lists;
    std::function<void(TLVDownloadManager*)> onFinish;
    // The answer when asked without a part (files failed after the last one); the map view
    // answers an empty list.
    std::optional<std::string> afterLastRound;

    std::vector<std::string> progress;
    std::vector<std::string> errorPaths;
    std::vector<std::optional<std::string>> asked;
    std::vector<DownloadError> failures;
    std::vector<Finish> finishes;
    // Why the files given up failed, read at each finish or failure.
    std::vector<std::map<app::OfflineTileFailure, int>> reasons;
    int backgroundHandlerCalls = 0;

    void dowloadManagerFetchProgress(TLVDownloadManager*, const void* progressValue, const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(nullptr, progressValue);
        progress.push_back(path);
    }

    void dowloadManagerFetchError(TLVDownloadManager*, const DownloadError&, const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errorPaths.push_back(path);
    }

    std::optional<std::string> downloadManagerGetMoreData(TLVDownloadManager*,
                                                          const std::optional<std::string>& part) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(part);
        changed.notify_all();
        if (part && lists.count(*part))
            return lists[*part];
        return part ? std::nullopt : afterLastRound;
    }

    std::string downloadManagerGetDesiredDownloadPath(TLVDownloadManager*) override { return folder; }

    void downloadManagerFinishedDownloading(TLVDownloadManager* manager) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishes.push_back({manager->currentTileDownloaded(), manager->currentTileFound(),
                                manager->currentTileDropped(), manager->actualMapSize()});
            reasons.push_back(manager->currentTileFailures());
            changed.notify_all();
        }
        if (onFinish)
            onFinish(manager);
    }

    void downloadManagerFailedWithError(TLVDownloadManager* manager, const DownloadError& error) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(error);
        reasons.push_back(manager->currentTileFailures());
        changed.notify_all();
    }

    // Waits until the region has finished or failed `count` times in all.
    bool waitForEnds(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return finishes.size() + failures.size() >= count; });
    }
};

class OfflineDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        delegate->folder = temp.path() + "/maps";
        manager = TLVDownloadManager::create(temp.path() + "/transfers");
        manager->setDelegate(delegate);
        manager->setCurrentOfflineMap(std::make_shared<app::OfflineMapVO>());
    }

    // An engine answer listing the paths (each served at "/<path>"), with a "next" part.
    std::string list(const std::vector<std::string>& paths, int next = 0)
    {
        std::string text = "{\"permanent-cache-files\":[";
        for (size_t i = 0; i < paths.size(); ++i)
            text += (i ? "," : "") + std::string("{\"url\":\"") + server.url("/" + paths[i]) + "\",\"path\":\"" +
                    paths[i] + "\"}";
        text += "]";
        if (next)
            text += ",\"next\":" + part(next);
        return text + "}";
    }

    static std::string part(int number) { return "{\"part\":" + std::to_string(number) + "}"; }

    // The region's lists, part 1 first; answers the first.
    std::string region(const std::vector<std::vector<std::string>>& parts)
    {
        for (size_t i = 1; i < parts.size(); ++i)
            delegate->lists[part(static_cast<int>(i + 1))] =
                list(parts[i], i + 1 < parts.size() ? static_cast<int>(i + 2) : 0);
        return list(parts.front(), parts.size() > 1 ? 2 : 0);
    }

    // The counter rises as transfers write; it stops where the server pauses.
    bool waitForBytes(int64_t bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager->receivedBytes() < bytes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return manager->receivedBytes() == bytes;
    }

    std::vector<LoopbackHttpServer::Received> requestsOf(const std::string& path)
    {
        std::vector<LoopbackHttpServer::Received> found;
        for (const auto& request : server.requests()) {
            if (request.path == "/" + path)
                found.push_back(request);
        }
        return found;
    }

    size_t requestsFor(const std::string& path)
    {
        size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == "/" + path;
        return count;
    }

    testsupport::TempDir temp;
    LoopbackHttpServer server;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<TLVDownloadManager> manager;
};

TEST_F(OfflineDownload, ThreePartRegionWithRetriesAMissingFileAndAMoveToTheBackground)
{
    std::map<std::string, std::string> good;
    for (const char* path : {"3/1/a.png", "3/1/b.png", "3/2/c.png", "4/1/d.png", "4/2/f.png", "5/1/h.png"}) {
        good[path] = tile(path);
        server.setReply(std::string("/") + path, reply(200, good[path]));
    }
    server.setReplies("/3/1/b.png", {reply(500, "oops"), reply(500, "oops"), reply(200, good["3/1/b.png"])});
    server.setReply("/4/1/e.png", reply(404, "gone"));
    // The big file stops after its first bytes until it has moved to the background session.
    good["5/2/g.png"] = tile("5/2/g.png", 300000);
    Reply start = reply(200, good["5/2/g.png"]);
    start.etag = "\"g1\"";
    start.stallAfterBytes = 100000;
    Reply rest = start;
    rest.stallAfterBytes = -1;
    server.setReplies("/5/2/g.png", {start, rest});
    int64_t storedBytes = 0;
    for (const auto& file : good)
        storedBytes += file.first == "5/2/g.png" ? 0 : static_cast<int64_t>(file.second.size());
    const int64_t otherBytes = storedBytes + 2 * 4 + 4 * 4; // the error pages are written too
    manager->setBackgroundHandler([this] {
        std::lock_guard<std::mutex> lock(delegate->mutex);
        ++delegate->backgroundHandlerCalls;
        delegate->changed.notify_all();
    });

    manager->downloadFromJSONString(region({{"3/1/a.png", "3/1/b.png", "3/2/c.png"},
                                            {"4/1/d.png", "4/1/e.png", "4/2/f.png"},
                                            {"5/2/g.png", "5/1/h.png"}}));
    // Every other file is in and the big one has sent what it sends before the pause.
    ASSERT_TRUE(waitForBytes(otherBytes + 100000));
    manager->switchState(true);
    ASSERT_TRUE(delegate->waitForEnds(1));

    std::unique_lock<std::mutex> lock(delegate->mutex);
    ASSERT_TRUE(delegate->failures.empty());
    ASSERT_EQ(1u, delegate->finishes.size());
    const Finish& finish = delegate->finishes.front();
    EXPECT_EQ(7, finish.downloaded);
    EXPECT_EQ(1, finish.dropped);
    EXPECT_EQ(0, finish.found);
    // The size is that of the tiles stored, not of the error pages that arrived.
    EXPECT_EQ(storedBytes + 300000, finish.bytes);
    EXPECT_EQ(std::multiset<std::string>({"3/1/a.png", "3/1/b.png", "3/2/c.png", "4/1/d.png", "4/2/f.png",
                                          "5/1/h.png", "5/2/g.png"}),
              std::multiset<std::string>(delegate->progress.begin(), delegate->progress.end()));
    EXPECT_EQ(std::vector<std::optional<std::string>>({part(2), part(3)}), delegate->asked);
    EXPECT_EQ(good, filesIn(delegate->folder));
    EXPECT_EQ(4u, requestsFor("4/1/e.png"));
    EXPECT_EQ(3u, requestsFor("3/1/b.png"));
    EXPECT_EQ(1, manager->state());

    std::vector<LoopbackHttpServer::Received> big = requestsOf("5/2/g.png");
    ASSERT_EQ(2u, big.size());
    EXPECT_EQ("bytes=100000-", big[1].header("Range"));
    EXPECT_EQ("\"g1\"", big[1].header("If-Range"));
    EXPECT_TRUE(delegate->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return delegate->backgroundHandlerCalls > 0; }));
    EXPECT_EQ(1, delegate->backgroundHandlerCalls);
}

TEST_F(OfflineDownload, MovesBackToTheForegroundWithWhatItHasWritten)
{
    const std::string body = tile("9/9/9.png", 300000);
    Reply first = reply(200, body);
    first.etag = "\"t\"";
    first.stallAfterBytes = 100000;
    Reply second = first;
    second.stallAfterBytes = 100000; // of the rest, so 200000 in all
    Reply third = first;
    third.stallAfterBytes = -1;
    server.setReplies("/9/9/9.png", {first, second, third});
    manager->downloadFromJSONString(list({"9/9/9.png"}));
    ASSERT_TRUE(waitForBytes(100000));
    manager->switchState(true);
    ASSERT_TRUE(waitForBytes(200000));
    manager->switchState(false);
    ASSERT_TRUE(delegate->waitForEnds(1));

    EXPECT_EQ(0, manager->state());
    EXPECT_EQ((std::map<std::string, std::string>{{"9/9/9.png", body}}), filesIn(delegate->folder));
    std::vector<LoopbackHttpServer::Received> asked = requestsOf("9/9/9.png");
    ASSERT_EQ(3u, asked.size());
    EXPECT_EQ("bytes=100000-", asked[1].header("Range"));
    EXPECT_EQ("bytes=200000-", asked[2].header("Range"));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(1, delegate->finishes[0].downloaded);
    EXPECT_EQ(300000, delegate->finishes[0].bytes);
}

TEST_F(OfflineDownload, RoundsSkipPresentFilesRetryFailuresAndDropUnsafePaths)
{
    struct Case {
        const char* name;
        std::map<std::string, std::vector<Reply>> replies; // others answer 200 with their tile
        std::vector<std::string> present;
        std::vector<std::vector<std::string>> parts;
        // Links in the download folder to a folder beside it.
        std::vector<std::string> linksOut;
        bool finishes;
        Finish expected; // bytes unchecked
        std::map<std::string, size_t> requests; // the paths asked of the server, and how often
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"a part already present asks for nothing", {}, {"1/x", "1/y"}, {{"1/x", "1/y"}, {"2/z"}}, {}, true,
         {1, 2, 0, 0}, {{"/2/z", 1}}, {"1/x", "1/y", "2/z"}},
        {"the last part already present", {}, {"1/x"}, {{"1/x"}}, {}, true, {0, 1, 0, 0}, {}, {"1/x"}},
        {"three failures then the file", {{"1/f", {reply(500, "e"), reply(500, "e"), reply(503, "e"), reply(200, tile("1/f"))}}},
         {}, {{"1/f", "1/g"}}, {}, true, {2, 0, 0, 0}, {{"/1/f", 4}, {"/1/g", 1}}, {"1/f", "1/g"}},
        {"four failures in the last part", {{"2/f", {reply(500, "e")}}}, {}, {{"1/g"}, {"2/f"}}, {}, false,
         {0, 0, 0, 0}, {{"/1/g", 1}, {"/2/f", 4}}, {"1/g"}},
        {"a missing file in a middle part", {{"2/m", {reply(404, "gone")}}}, {}, {{"1/g"}, {"2/m", "2/n"}, {"3/o"}},
         {}, true, {3, 0, 1, 0}, {{"/1/g", 1}, {"/2/m", 4}, {"/2/n", 1}, {"/3/o", 1}}, {"1/g", "2/n", "3/o"}},
        {"paths leaving the folder", {}, {}, {{"../up", "/abs", "a/../../b", "", "a/ok", "ok/..", "out/x"}}, {"out"},
         true, {1, 0, 6, 0}, {{"/a/ok", 1}}, {"a/ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        // As the map view does before each region.
        manager->cancelDownloads();
        delegate = std::make_shared<Delegate>();
        delegate->folder = folder.path() + "/maps";
        manager->setDelegate(delegate);
        for (const auto& paths : c.parts) {
            for (const auto& path : paths)
                server.setReply("/" + path, reply(200, tile(path)));
        }
        for (const auto& entry : c.replies)
            server.setReplies("/" + entry.first, entry.second);
        for (const auto& path : c.present) {
            fs::create_directories(fs::path(delegate->folder + "/" + path).parent_path());
            std::ofstream(delegate->folder + "/" + path) << kept(path);
        }
        fs::create_directories(folder.path() + "/elsewhere");
        for (const auto& link : c.linksOut) {
            fs::create_directories(delegate->folder);
            fs::create_directory_symlink(folder.path() + "/elsewhere", delegate->folder + "/" + link);
        }
        const size_t before = server.requestCount();
        manager->downloadFromJSONString(region(c.parts));
        ASSERT_TRUE(delegate->waitForEnds(1));

        std::lock_guard<std::mutex> lock(delegate->mutex);
        if (c.finishes) {
            ASSERT_EQ(1u, delegate->finishes.size());
            EXPECT_TRUE(delegate->failures.empty());
            EXPECT_EQ(c.expected.downloaded, delegate->finishes[0].downloaded);
            EXPECT_EQ(c.expected.found, delegate->finishes[0].found);
            EXPECT_EQ(c.expected.dropped, delegate->finishes[0].dropped);
        } else {
            // Asked for more without a part, and no list came: reported, not finished.
            ASSERT_EQ(1u, delegate->failures.size());
            EXPECT_TRUE(delegate->finishes.empty());
            EXPECT_EQ("empty json string", delegate->failures[0].domain);
            EXPECT_EQ(-1, delegate->failures[0].code);
            ASSERT_FALSE(delegate->asked.empty());
            EXPECT_EQ(std::nullopt, delegate->asked.back());
        }
        const std::vector<LoopbackHttpServer::Received> all = server.requests();
        std::map<std::string, size_t> asked;
        for (size_t i = before; i < all.size(); ++i)
            ++asked[all[i].path];
        EXPECT_EQ(c.requests, asked);
        std::set<std::string> files;
        for (const auto& file : filesIn(delegate->folder)) {
            files.insert(file.first);
            EXPECT_TRUE(file.second == kept(file.first) || file.second == tile(file.first))
                << file.first;
        }
        EXPECT_EQ(c.files, files);
        EXPECT_TRUE(fs::is_empty(folder.path() + "/elsewhere"));
        EXPECT_FALSE(fs::exists(folder.path() + "/up"));
        EXPECT_FALSE(fs::exists(folder.path() + "/b"));
    }
}

// A 2xx answer is kept only when it is what the path promises: an error page, an empty body, a
// picture too large, or a flood past the file limit fail like a missing file, and a region of
// which no file arrived fails rather than finishing.
TEST_F(OfflineDownload, WhatIsNoTileIsNotKeptAndARegionWithoutAnyFileFails)
{
    QImage wide(app::kMaxOfflineTileSide + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QByteArray widePng;
    QBuffer buffer(&widePng);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "PNG"));
    Reply flood;
    flood.generatedBytes = 40LL << 30;
    const std::map<std::string, Reply> bad = {
        {"1/page.png", reply(200, "<html>Service unavailable</html>")},
        {"1/empty.png", reply(200, "")},
        {"1/empty", reply(200, "")},
        {"1/wide.png", reply(200, widePng.toStdString())},
        {"1/cut.png", reply(200, tile("1/cut.png", 2000).substr(0, 1000))},
        {"1/flood.png", flood},
    };
    delegate->afterLastRound = "{\"permanent-cache-files\":[]}";
    std::vector<std::string> paths;
    for (const auto& [path, answer] : bad) {
        server.setReply("/" + path, answer);
        paths.push_back(path);
    }
    manager->downloadFromJSONString(list(paths));
    ASSERT_TRUE(delegate->waitForEnds(1));
    {
        std::lock_guard<std::mutex> lock(delegate->mutex);
        EXPECT_TRUE(delegate->finishes.empty());
        ASSERT_EQ(1u, delegate->failures.size());
        EXPECT_EQ(platform::net::kDownloadErrorCannotDecodeContentData, delegate->failures[0].code);
        // Each path failed in each of its four attempts, and none arrived.
        EXPECT_EQ(4 * paths.size(), delegate->errorPaths.size());
        EXPECT_TRUE(delegate->progress.empty());
    }
    EXPECT_TRUE(filesIn(delegate->folder).empty());
    for (const std::string& path : paths)
        EXPECT_EQ(4u, requestsFor(path)) << path;
    // The flood was cut at the file limit in each attempt, not fetched whole.
    EXPECT_TRUE(server.waitForGeneratedBodiesEnded(30000));
    EXPECT_LT(server.generatedBytesSent(), 4 * app::kMaxOfflineFileBytes + (64LL << 20));

    // Beside a good tile the broken one is dropped and the region finishes incomplete.
    server.setReply("/2/good.png", reply(200, tile("2/good.png")));
    manager->downloadFromJSONString(list({"2/good.png", "1/page.png"}));
    ASSERT_TRUE(delegate->waitForEnds(2));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(1, delegate->finishes[0].downloaded);
    EXPECT_EQ(1, delegate->finishes[0].dropped);
    EXPECT_EQ((std::map<std::string, std::string>{{"2/good.png", tile("2/good.png")}}), filesIn(delegate->folder));
}

TEST_F(OfflineDownload, UnreadableListsAreReportedAndOtherJsonIsIgnored)
{
    struct Case {
        std::optional<std::string> text;
        const char* domain; // nullptr: ignored
        int code;
    };
    const Case cases[] = {
        {std::nullopt, "empty json string", -1},
        {std::string("{\"permanent-cache-files\": ["), "json", 1},
        {std::string(100000, '['), "json", 1},
        {std::string("[{\"url\": \"x\", \"path\": \"y\"}]"), nullptr, 0},
        {std::string("5"), nullptr, 0},
    };
    server.setReply("/ok", reply(200, tile("ok")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text->substr(0, 40) : "none");
        delegate = std::make_shared<Delegate>();
        delegate->folder = temp.path() + "/maps";
        manager->setDelegate(delegate);
        manager->downloadFromJSONString(c.text);
        if (!c.domain) // the ignored list leaves the worker free for the next region
            manager->downloadFromJSONString(list({"ok"}));
        ASSERT_TRUE(delegate->waitForEnds(1));
        std::lock_guard<std::mutex> lock(delegate->mutex);
        if (c.domain) {
            ASSERT_EQ(1u, delegate->failures.size());
            EXPECT_EQ(c.domain, delegate->failures[0].domain);
            EXPECT_EQ(c.code, delegate->failures[0].code);
            EXPECT_TRUE(delegate->finishes.empty());
        } else {
            EXPECT_TRUE(delegate->failures.empty());
            EXPECT_EQ(1u, delegate->finishes.size());
        }
    }
}

TEST_F(OfflineDownload, AnArrivalReplacesAnOlderFileOfItsPath)
{
    Reply held = reply(200, tile("new tile"));
    held.stall = true;
    server.setReply("/7/7/7.png", held);
    manager->downloadFromJSONString(list({"7/7/7.png"}));
    ASSERT_TRUE(server.waitForRequests(1, 30000));
    fs::create_directories(delegate->folder + "/7/7");
    std::ofstream(delegate->folder + "/7/7/7.png") << "an older tile of the same place";
    server.releaseStalled();
    ASSERT_TRUE(delegate->waitForEnds(1));
    EXPECT_EQ(tile("new tile"), testsupport::TempDir::read(delegate->folder + "/7/7/7.png"));
}

TEST_F(OfflineDownload, CancelDuringAPartEndsTheRegionAtOnce)
{
    Reply held = reply(200, tile("late"));
    held.stall = true;
    server.setReply("/1/s", held);
    server.setReply("/1/t", held);
    server.setReply("/2/u", reply(200, tile("2/u")));
    server.setReply("/9/z", reply(200, tile("9/z")));
    manager->downloadFromJSONString(region({{"1/s", "1/t"}, {"2/u"}}));
    ASSERT_TRUE(server.waitForRequests(2, 30000));
    manager->cancelDownloads();
    EXPECT_EQ(0, manager->currentTileDownloaded());
    EXPECT_EQ(0, manager->actualMapSize());
    EXPECT_EQ(0, manager->currentTileDropped());
    server.releaseStalled();

    // A later region runs alone: nothing of the cancelled one comes after it.
    manager->downloadFromJSONString(list({"9/z"}));
    ASSERT_TRUE(delegate->waitForEnds(1));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(1, delegate->finishes[0].downloaded);
    EXPECT_TRUE(delegate->asked.empty());
    EXPECT_EQ(1u, requestsFor("1/s"));
    EXPECT_EQ(1u, requestsFor("1/t"));
    EXPECT_EQ(0u, requestsFor("2/u"));
    EXPECT_EQ((std::map<std::string, std::string>{{"9/z", tile("9/z")}}), filesIn(delegate->folder));
}

TEST_F(OfflineDownload, ARegionStartedFromTheFinishIsNotResetByItsCleanUp)
{
    server.setReply("/1/a", reply(200, tile("1/a", 600)));
    server.setReply("/2/b", reply(200, tile("2/b", 300)));
    server.setReply("/2/c", reply(200, tile("2/c", 250)));
    const std::string second = list({"2/b", "2/c"});
    delegate->onFinish = [second, started = false](TLVDownloadManager* manager) mutable {
        if (!started)
            manager->downloadFromJSONString(second);
        started = true;
    };
    manager->downloadFromJSONString(list({"1/a"}));
    ASSERT_TRUE(delegate->waitForEnds(2));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(2u, delegate->finishes.size());
    EXPECT_EQ(1, delegate->finishes[0].downloaded);
    EXPECT_EQ(600, delegate->finishes[0].bytes);
    EXPECT_EQ(2, delegate->finishes[1].downloaded);
    EXPECT_EQ(550, delegate->finishes[1].bytes);
}

TEST_F(OfflineDownload, CancelFromTheMainThreadWhileAWorkerWaitsForItDoesNotBlock)
{
    MainQueue mainQueue;
    manager->setMainThread([&mainQueue](std::function<void()> call) { mainQueue.post(std::move(call)); });
    server.setReply("/1/a", reply(200, tile("1/a")));
    server.setReply("/2/b", reply(200, tile("2/b")));
    server.setReply("/9/z", reply(200, tile("9/z")));
    manager->downloadFromJSONString(region({{"1/a"}, {"2/b"}}));
    // The arrival of the first part's one file, then the worker waits for the main thread to
    // ask for the next part; the main thread first cancels.
    ASSERT_TRUE(mainQueue.runOne());
    ASSERT_TRUE(mainQueue.waitForWork());
    manager->cancelDownloads();
    ASSERT_TRUE(mainQueue.runOne());
    manager->setMainThread(nullptr);
    manager->downloadFromJSONString(list({"9/z"}));
    ASSERT_TRUE(delegate->waitForEnds(1));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(std::vector<std::string>({"1/a", "9/z"}), delegate->progress);
    EXPECT_EQ(0u, requestsFor("2/b"));
    EXPECT_EQ((std::map<std::string, std::string>{{"1/a", tile("1/a")}, {"9/z", tile("9/z")}}), filesIn(delegate->folder));
}

TEST_F(OfflineDownload, FreedWhileItsWorkerWaitsForTheMainThreadNeitherWaitsForTheOther)
{
    MainQueue mainQueue;
    manager->setMainThread([&mainQueue](std::function<void()> call) { mainQueue.post(std::move(call)); });
    server.setReply("/1/a", reply(200, tile("1/a")));
    manager->downloadFromJSONString(list({"1/a"}));
    // The file's arrival, then the worker waits for the main thread to take the finish, while
    // the main thread frees the manager.
    ASSERT_TRUE(mainQueue.runOne());
    ASSERT_TRUE(mainQueue.waitForWork());
    const std::weak_ptr<TLVDownloadManager> watched = manager;
    std::promise<void> freed;
    std::future<void> returned = freed.get_future();
    std::thread owner([this, &freed] {
        manager.reset();
        freed.set_value();
    });
    const bool inTime = returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!inTime)
        mainQueue.runOne(); // lets the stuck pair go, so the test can end and fail
    owner.join();
    EXPECT_TRUE(inTime);
    // The session's report that ended the round holds the manager until it returns, so the
    // owner's reference may not have been the last: then the manager is still alive and may
    // take its finish. Once it is gone, the finish left in the queue refers to the worker's
    // stack and runs nothing.
    const bool gone = watched.expired();
    ASSERT_TRUE(mainQueue.runOne());
    std::lock_guard<std::mutex> lock(delegate->mutex);
    EXPECT_EQ(std::vector<std::string>({"1/a"}), delegate->progress);
    if (gone)
        EXPECT_TRUE(delegate->finishes.empty());
    else
        EXPECT_LE(delegate->finishes.size(), 1u);
}

} // namespace

namespace {

std::string encoded(const char* format, int side = 8)
{
    // Qt reads GIF but does not write it: a one-pixel picture made by hand.
    if (std::string(format) == "GIF")
        return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00"
                           "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                           43);
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

} // namespace

// The bytes decide: a picture is kept under a name of its own kind or a name of no kind (the
// engine's cache names), never under the name of another kind; what is no picture, a cut one or
// one too large to decode is refused under any name.
TEST(OfflineFileCheck, PicturesAreCheckedByWhatTheyAreNotByTheirName)
{
    testsupport::TempDir dir;
    const std::map<std::string, std::string> kinds = {
        {"png", encoded("PNG")}, {"jpeg", encoded("JPEG")}, {"gif", encoded("GIF")}, {"bmp", encoded("BMP")}};
    const std::map<std::string, std::string> names = {{"t.png", "png"},  {"t.PNG", "png"}, {"t.jpg", "jpeg"},
                                                      {"t.jpeg", "jpeg"}, {"t.gif", "gif"}, {"t.bmp", "bmp"},
                                                      {"3/4/5", ""},      {"ab12cd", ""},   {"t.pbf", ""},
                                                      // Addresses: the name of their path alone.
                                                      {"http://h/t/3/4/5.png?v=1", "png"},
                                                      {"https://h/t/5.JPG#top", "jpeg"},
                                                      {"http://h/tile?name=5.png", ""},
                                                      {"http://h/t/3/4/5", ""}};
    for (const auto& [kind, bytes] : kinds) {
        const std::string file = dir.path() + "/" + kind;
        std::ofstream(file, std::ios::binary) << bytes;
        for (const auto& [name, promised] : names) {
            const bool fits = promised.empty() || promised == kind;
            const app::OfflineFileVerdict verdict = app::offlineFileCheck(file, name);
            EXPECT_EQ(fits ? app::OfflineTileFailure::None : app::OfflineTileFailure::NotAPicture, verdict.failure)
                << kind << " as " << name << ": " << verdict.problem;
        }
    }
    const std::string png = apptest::pngTile("cut", 2000);
    const std::string jpeg = encoded("JPEG", 64);
    const struct {
        const char* name;
        std::string bytes;
        app::OfflineTileFailure failure;
    } bad[] = {
        {"garbage", std::string("\x13\x37 random bytes of no kind at all, repeated repeated repeated"),
         app::OfflineTileFailure::NotAPicture},
        {"a login page", "<!DOCTYPE html><html><body>Sign in to the marina Wi-Fi</body></html>",
         app::OfflineTileFailure::NotAPicture},
        {"empty", "", app::OfflineTileFailure::NotAPicture},
        {"half a PNG", png.substr(0, png.size() / 2), app::OfflineTileFailure::NotAPicture},
        {"a PNG without its end", png.substr(0, png.size() - 12), app::OfflineTileFailure::NotAPicture},
        {"half a JPEG", jpeg.substr(0, jpeg.size() / 2), app::OfflineTileFailure::NotAPicture},
        {"a 20000 x 20000 PNG", apptest::pngBomb(20000, 20000), app::OfflineTileFailure::TooLarge},
        {"one pixel too wide", apptest::pngBomb(app::kMaxOfflineTileSide + 1, 1), app::OfflineTileFailure::TooLarge},
        {"as wide as allowed", apptest::pngBomb(app::kMaxOfflineTileSide, 1), app::OfflineTileFailure::None},
    };
    for (const auto& c : bad) {
        const std::string file = dir.path() + "/bad";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        for (const char* name : {"1/2/3", "1/2/3.png"}) {
            const app::OfflineFileVerdict verdict = app::offlineFileCheck(file, name);
            EXPECT_EQ(c.failure, verdict.failure) << c.name << " as " << name << ": " << verdict.problem;
        }
    }
    // A GIF gives its size twice: its first picture (1 x 0 here, read as the size) may lie on a
    // screen (23297 x 1) far wider than a tile, and the screen is what decodes.
    const std::string file = dir.path() + "/wide-screen";
    std::ofstream(file, std::ios::binary) << std::string("GIF89a\x01\x5b\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,"
                                                         "\x00\x00\x00\x00\x01\x00\x00\x00\x00\x02\x02D\x01\x00;",
                                                         35);
    for (const char* name : {"1/2/3", "1/2/3.gif"}) {
        const app::OfflineFileVerdict verdict = app::offlineFileCheck(file, name);
        EXPECT_EQ(app::OfflineTileFailure::TooLarge, verdict.failure) << name << ": " << verdict.problem;
    }
}

// Every kind of answer that is no tile, under the names the engine lists (no extension), the
// hostile answers every service meets among them (an endless body, a redirect to itself, a coding
// we do not inflate, a damaged gzip body): none is kept, each is asked again in the retry rounds,
// and the region's failures say why. A broken file
// left by an earlier run is fetched again rather than counted as present.
TEST_F(OfflineDownload, AnswersThatAreNoTileFailWithTheirReasonUnderAnyName)
{
    manager = TLVDownloadManager::create(temp.path() + "/limited", {2, 1, 1});
    manager->setDelegate(delegate);
    manager->setCurrentOfflineMap(std::make_shared<app::OfflineMapVO>());
    const std::string png = tile("half", 4000);
    Reply huge;
    huge.generatedBytes = 20LL << 20;
    // Declares 2 GiB and drips: refused from its head, not when the time limit ends it.
    Reply declared;
    declared.generatedBytes = 2LL << 30;
    declared.dripIntervalMs = 200;
    const Reply drip = Reply::drip(1 << 20, 200);
    Reply silent = reply(200, tile("silent"));
    silent.stall = true;
    Reply endless;
    endless.generatedBytes = 40LL << 30;
    endless.chunked = true;
    const std::string damaged = testsupport::damagedGzip(tile("damaged", 3000));
    const std::map<std::string, std::pair<Reply, app::OfflineTileFailure>> answers = {
        {"7/1/garbage", {reply(200, std::string(1500, '\x5a')), app::OfflineTileFailure::NotAPicture}},
        {"7/1/html", {reply(200, "<html><body>Sign in to the marina Wi-Fi</body></html>"),
                      app::OfflineTileFailure::NotAPicture}},
        {"7/1/half", {reply(200, png.substr(0, png.size() / 2)), app::OfflineTileFailure::NotAPicture}},
        {"7/1/bomb", {reply(200, apptest::pngBomb(20000, 20000)), app::OfflineTileFailure::TooLarge}},
        {"7/1/error", {reply(500, "Internal Server Error"), app::OfflineTileFailure::Refused}},
        {"7/1/huge", {huge, app::OfflineTileFailure::TooLarge}},
        {"7/1/declared", {declared, app::OfflineTileFailure::TooLarge}},
        {"7/1/drip", {drip, app::OfflineTileFailure::TooSlow}},
        {"7/1/silent", {silent, app::OfflineTileFailure::TooSlow}},
        {"7/1/endless", {endless, app::OfflineTileFailure::TooLarge}},
        {"7/1/loop", {Reply(302, "", {{"Location", server.url("/7/1/loop")}}), app::OfflineTileFailure::Refused}},
        {"7/1/br", {Reply(200, std::string(1500, '\x1b'), {{"Content-Encoding", "br"}}), app::OfflineTileFailure::Damaged}},
        {"7/1/damaged", {Reply(200, damaged, {{"Content-Encoding", "gzip"}}), app::OfflineTileFailure::Damaged}},
    };
    std::vector<std::string> paths = {"7/1/good", "7/1/stale"};
    server.setReply("/7/1/good", reply(200, tile("7/1/good")));
    server.setReply("/7/1/stale", reply(200, tile("7/1/stale")));
    fs::create_directories(delegate->folder + "/7/1");
    std::ofstream(delegate->folder + "/7/1/stale") << "<html>left by an older run</html>";
    std::map<app::OfflineTileFailure, int> expected;
    for (const auto& [path, answer] : answers) {
        server.setReply("/" + path, answer.first);
        paths.push_back(path);
        ++expected[answer.second];
    }
    delegate->afterLastRound = "{\"permanent-cache-files\":[]}";
    manager->downloadFromJSONString(list(paths));
    ASSERT_TRUE(delegate->waitForEnds(1));
    {
        std::lock_guard<std::mutex> lock(delegate->mutex);
        ASSERT_EQ(1u, delegate->finishes.size());
        EXPECT_EQ(2, delegate->finishes[0].downloaded);
        EXPECT_EQ(0, delegate->finishes[0].found);
        EXPECT_EQ(static_cast<int>(answers.size()), delegate->finishes[0].dropped);
        EXPECT_EQ(expected, delegate->reasons[0]);
        // On the device are the two tiles stored, nothing of the answers refused.
        EXPECT_EQ(static_cast<int64_t>(tile("7/1/good").size() + tile("7/1/stale").size()),
                  delegate->finishes[0].bytes);
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"7/1/good", tile("7/1/good")}, {"7/1/stale", tile("7/1/stale")}}),
              filesIn(delegate->folder));
    // Asked in each of the four rounds; a redirect to itself is followed 16 times in each, as
    // every transfer follows redirects, and then fails.
    for (const auto& [path, answer] : answers)
        EXPECT_EQ(path == "7/1/loop" ? 4u * (1 + 16) : 4u, requestsFor(path)) << path;
    server.releaseStalled();
}

// The engine's stored names are hashes without an extension: the kind is the one the address
// names, so a JPEG served under a .png address is not kept, whatever name it would be stored by.
TEST_F(OfflineDownload, TheStoredTileIsCheckedAgainstTheKindItsAddressNames)
{
    const std::string jpeg = encoded("JPEG", 16);
    const struct {
        const char* address;
        const char* stored;
        std::string bytes;
        bool kept;
    } files[] = {
        {"/t/1.png?v=1", "9/a1b2c3", jpeg, false},
        {"/t/2.png?v=1", "9/d4e5f6", tile("9/d4e5f6"), true},
        {"/t/3", "9/a7b8c9", jpeg, true},
    };
    std::string text = "{\"permanent-cache-files\":[";
    for (const auto& f : files) {
        server.setReply(std::string(f.address).substr(0, std::string(f.address).find('?')), reply(200, f.bytes));
        text += std::string(&f == files ? "" : ",") + "{\"url\":\"" + server.url(f.address) + "\",\"path\":\"" +
                f.stored + "\"}";
    }
    delegate->afterLastRound = "{\"permanent-cache-files\":[]}";
    manager->downloadFromJSONString(text + "]}");
    ASSERT_TRUE(delegate->waitForEnds(1));
    std::map<std::string, std::string> kept;
    for (const auto& f : files)
        if (f.kept)
            kept[f.stored] = f.bytes;
    EXPECT_EQ(kept, filesIn(delegate->folder));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(1, delegate->finishes[0].dropped);
    EXPECT_EQ((std::map<app::OfflineTileFailure, int>{{app::OfflineTileFailure::NotAPicture, 1}}), delegate->reasons[0]);
}

// A region whose server answers nothing usable ends after its first part's rounds, with the
// reason, rather than going on part after part; a later part with files still goes on.
TEST_F(OfflineDownload, ARegionOfWhichNothingArrivesEndsAfterOnePart)
{
    for (const char* path : {"1/a", "1/b", "2/c", "3/d"})
        server.setReply(std::string("/") + path, reply(500, "down"));
    delegate->onFinish = nullptr;
    manager->downloadFromJSONString(region({{"1/a", "1/b"}, {"2/c"}, {"3/d"}}));
    ASSERT_TRUE(delegate->waitForEnds(1));
    {
        std::lock_guard<std::mutex> lock(delegate->mutex);
        ASSERT_EQ(1u, delegate->failures.size());
        EXPECT_TRUE(delegate->asked.empty()) << "no further part was listed";
        EXPECT_EQ((std::map<app::OfflineTileFailure, int>{{app::OfflineTileFailure::Refused, 2}}), delegate->reasons[0]);
    }
    EXPECT_EQ(4u, requestsFor("1/a"));
    EXPECT_EQ(0u, requestsFor("2/c"));

    // The first part arrives, the second does not: the region finishes with what it has.
    server.setReply("/1/a", reply(200, tile("1/a")));
    server.setReply("/1/b", reply(200, tile("1/b")));
    delegate = std::make_shared<Delegate>();
    delegate->folder = temp.path() + "/maps";
    manager->setDelegate(delegate);
    manager->downloadFromJSONString(region({{"1/a", "1/b"}, {"2/c"}, {"3/d"}}));
    ASSERT_TRUE(delegate->waitForEnds(1));
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(2, delegate->finishes[0].downloaded);
    EXPECT_EQ(1, delegate->finishes[0].dropped);
    EXPECT_EQ(std::vector<std::optional<std::string>>({part(2)}), delegate->asked);
    EXPECT_EQ(0u, requestsFor("3/d"));
}

// Tiles a server sends compressed are stored as the pictures they inflate to; a small body that
// inflates past the file limit fails as too large, and a cut one as damaged: neither leaves a file.
TEST_F(OfflineDownload, CompressedTilesAreStoredInflatedAndBadOnesFailWithTheirReason)
{
    const std::string gzipTile = tile("8/1/gzip", 3000);
    const std::string deflateTile = tile("8/1/deflate", 3000);
    const std::string cut = testsupport::deflateCoded(tile("8/1/cut", 3000));
    const struct {
        const char* path;
        std::string body;
        const char* coding;
    } answers[] = {
        {"8/1/gzip", testsupport::deflateCoded(gzipTile), "gzip"},
        {"8/1/deflate", testsupport::deflateCoded(deflateTile, 15), "deflate"},
        {"8/1/bomb", testsupport::deflateCoded(std::string(8 * app::kMaxOfflineFileBytes, '\0')), "gzip"},
        {"8/1/cut", cut.substr(0, cut.size() / 2), "gzip"},
    };
    std::vector<std::string> paths;
    for (const auto& answer : answers) {
        server.setReply(std::string("/") + answer.path, Reply(200, answer.body, {{"Content-Encoding", answer.coding}}));
        paths.push_back(answer.path);
    }
    delegate->afterLastRound = "{\"permanent-cache-files\":[]}";
    manager->downloadFromJSONString(list(paths));
    ASSERT_TRUE(delegate->waitForEnds(1));
    EXPECT_EQ((std::map<std::string, std::string>{{"8/1/gzip", gzipTile}, {"8/1/deflate", deflateTile}}),
              filesIn(delegate->folder));
    EXPECT_TRUE(filesIn(temp.path() + "/transfers").empty());
    std::lock_guard<std::mutex> lock(delegate->mutex);
    ASSERT_EQ(1u, delegate->finishes.size());
    EXPECT_EQ(2, delegate->finishes[0].downloaded);
    EXPECT_EQ(static_cast<int64_t>(gzipTile.size() + deflateTile.size()), delegate->finishes[0].bytes);
    EXPECT_EQ((std::map<app::OfflineTileFailure, int>{{app::OfflineTileFailure::TooLarge, 1},
                                                      {app::OfflineTileFailure::Damaged, 1}}),
              delegate->reasons[0]);
    EXPECT_STREQ("offlineFailureDamaged", app::offlineFailureKey(app::OfflineTileFailure::Damaged));
}
