// Downloads the tile files of one offline region at a time. The delegate (the map view) hands
// it the engine's file lists part by part; the manager fetches each listed file into the
// download folder, skips files already there, retries failed files in rounds, counts files and
// bytes and tells the delegate when the region is done. Transfers run in a foreground session
// and move, with what they have written, to a second in-process background session and back.
//
// Threads: parts are read and rounds ended on the manager's own worker; the sessions report on
// their own threads; the map view calls in from the main thread. The table of running files,
// the retry list, the next part and the download path are guarded by one lock that is never
// held while the delegate or a session is called, so a worker waiting on the main thread inside
// the delegate never blocks the main thread's calls into the manager.
#pragma once
#include "map/OfflineFileCheck.h"
#include "platform/net/DownloadSession.h"
#include "shell/AppDelegate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Json {
class Value;
}

namespace app {

class OfflineMapVO;
class TLVDownloadManager;

// One file to fetch.
class TLVDownload {
public:
    TLVDownload(std::string url, std::string path) : url(std::move(url)), path(std::move(path)) {}

    std::string url;
    // Below the download folder; also the file's key in the manager's table.
    std::string path;
    std::shared_ptr<platform::net::DownloadTask> downloadTask;
    // Declared for completeness: resume data is handed over directly and never kept here.
    std::string resumeData;
    bool isDownloading = false;
    // Set once the arrived file is in its place; a transfer that ends without it failed.
    bool stored = false;
    // Why an arrived file was not kept (its content); "" otherwise.
    std::string rejected;
    OfflineTileFailure rejectedAs = OfflineTileFailure::None;
};

// How long a tile may take, and how often a region may fail before it stops.
struct TLVDownloadLimits {
    // Seconds one file may take as a whole, and without receiving a byte.
    long tileSeconds = 45;
    long stallSeconds = 20;
    // Parts in a row of which no file arrived in all their rounds: the region then ends with
    // what it has. A part's rounds are its first attempt and the retries.
    int fruitlessParts = 1;
};

// Called on the main thread when the manager has one (setMainThread), except the error and
// download-path calls, which may come from any of the manager's threads.
class TLVDownloadManagerProtocol {
public:
    virtual ~TLVDownloadManagerProtocol() = default;
    // A file arrived, before it is moved into place and counted; `progress` is always null.
    virtual void dowloadManagerFetchProgress(TLVDownloadManager* manager, const void* progress,
                                             const std::string& path) = 0;
    // A file failed (`path` empty when the transfer was no longer the manager's).
    virtual void dowloadManagerFetchError(TLVDownloadManager* manager, const platform::net::DownloadError& error,
                                          const std::string& path) = 0;
    // A part is done: the next part as JSON text (none: failed files remain after the last
    // part); the answer is the engine's list for it (none when it cannot be made).
    virtual std::optional<std::string> downloadManagerGetMoreData(TLVDownloadManager* manager,
                                                                  const std::optional<std::string>& part) = 0;
    // The folder to download into, asked the first time it is needed after a clean-up.
    virtual std::string downloadManagerGetDesiredDownloadPath(TLVDownloadManager* manager) = 0;
    // The region is complete: the counters are read here, before the clean-up resets them.
    virtual void downloadManagerFinishedDownloading(TLVDownloadManager* manager) = 0;
    // The region's download ended without a finish: a part could not be read, or no list came
    // for the files still failing after the last part.
    virtual void downloadManagerFailedWithError(TLVDownloadManager* manager,
                                                const platform::net::DownloadError& error) = 0;
};

// The application delegate moves it between its sessions and hands it the system's handler.
class TLVDownloadManager : public std::enable_shared_from_this<TLVDownloadManager>, public DownloadManagerLifecycle {
public:
    static constexpr int kMaxConcurrentDownloads = 20;
    static constexpr int kMaxRetryRounds = 3;
    static constexpr const char* kBackgroundSessionIdentifier = "org.gridal.boating.offline-downloads";

    // The one instance, made on first use.
    static TLVDownloadManager& sharedManager();
    // Stops and frees it (at shutdown, once nothing holds it any more).
    static void resetSharedManager();
    // A separate instance (tests, tools): `temporaryFolder` empty means the process's own.
    static std::shared_ptr<TLVDownloadManager> create(const std::string& temporaryFolder = std::string(),
                                                      const TLVDownloadLimits& limits = TLVDownloadLimits());
    // Cancels every transfer; nothing is reported afterwards.
    ~TLVDownloadManager() override;
    TLVDownloadManager(const TLVDownloadManager&) = delete;
    TLVDownloadManager& operator=(const TLVDownloadManager&) = delete;

    // Held weakly.
    void setDelegate(const std::shared_ptr<TLVDownloadManagerProtocol>& delegate);
    // Queues a call for the main thread, without waiting; the calling thread becomes the main
    // thread. The delegate's reports of arrived files, parts, the finish and failures, and the
    // background handler go through it, and the manager's thread waits for each; unset, they
    // run on the manager's threads. A wait ends unanswered when the manager is destroyed, so
    // an owner never waits for a thread that waits for the owner; a queued call then does nothing.
    void setMainThread(std::function<void(std::function<void()>)> post);

    // Starts a region with the engine's first list.
    void downloadFromJSONString(const std::optional<std::string>& text);
    // Ends the region at once: no retry round, next part or finish follows.
    void cancelDownloads();
    // true: running transfers move to the background session and new ones start there;
    // false: back to the foreground session.
    void switchState(bool background);
    // 1 background, 0 foreground.
    void switchState(int state) override { switchState(state == 1); }
    QString backgroundSessionIdentifier() const override { return kBackgroundSessionIdentifier; }

    int totalTileNumber() const;
    void setCurrentOfflineMap(std::shared_ptr<OfflineMapVO> region);
    std::shared_ptr<OfflineMapVO> currentOfflineMap() const;
    // Called once, on the main thread, when the background session has delivered everything.
    void setBackgroundHandler(std::function<void()> handler) override;

    // Counters of the current region.
    int currentTileDownloaded() const { return m_currentTileDownloaded.load(); }
    // Bytes of the region's tiles in the download folder: those stored by this run and those
    // found there; never the bytes of answers refused or cut off.
    int64_t actualMapSize() const { return m_actualMapSize.load(); }
    // Bytes the transfers of the current region have written, stored or not.
    int64_t receivedBytes() const { return m_receivedBytes.load(); }
    // Files listed that were already in the download folder (not fetched).
    int currentTileFound() const { return m_currentTileFound.load(); }
    // Files given up after the retry rounds, and entries refused for their path.
    int currentTileDropped() const { return m_currentTileDropped.load(); }
    // Why the files given up failed, most of them first; the kind of a region's failure.
    std::map<OfflineTileFailure, int> currentTileFailures() const;
    OfflineTileFailure mainFailure() const;
    // What a failure would be shown as, from the transport's or the check's error.
    static OfflineTileFailure failureOf(const platform::net::DownloadError& error);
    int state() const { return m_state.load(); }
    int maxConcurrentDownloads() const { return m_maxConcurrentDownloads; }
    void setMaxConcurrentDownloads(int value) { m_maxConcurrentDownloads = value; }
    bool shouldCancelDownloads() const { return m_shouldCancelDownloads.load(); }
    // Shown while a part's files transfer.
    bool networkActivityIndicatorVisible() const { return m_networkActivity.load(); }

    platform::net::DownloadSession& manager() { return *m_manager; }
    platform::net::DownloadSession& backgroundManager() { return *m_backgroundManager; }

private:
    struct Token {};

public:
    explicit TLVDownloadManager(Token, const std::string& temporaryFolder);

private:
    using Item = std::shared_ptr<TLVDownload>;
    using Entry = std::pair<std::string, std::string>; // url, path

    void setupURLSessionManager(const std::string& temporaryFolder, const TLVDownloadLimits& limits);
    // Under m_mutex: the failing files of the round count as given up, each with its reason.
    void dropFailedLocked(const std::vector<Entry>& failed);
    void post(uint64_t generation, std::function<void()> job);
    void runWorker();
    std::shared_ptr<TLVDownloadManagerProtocol> delegate() const;
    void onMainThread(const std::function<void()>& call);

    void deserializeAndDownload(uint64_t generation, const std::optional<std::string>& text);
    void donloadFromArray(uint64_t generation, const std::vector<Entry>& entries);
    // `destination`: the item's place as destinationURLForPath resolved it just before (empty
    // for none), so the check for a file already there resolves nothing again.
    void issueDownloadTaskFromDownloadItem(const Item& item, const std::string& destination);
    std::string handleTaskFinished(platform::net::DownloadTask& task, const std::string& location);
    void handleTaskCompletion(platform::net::DownloadTask& task,
                              const std::optional<platform::net::DownloadError>& error);
    void downloadFinished(const Item& item);
    void handleError(const platform::net::DownloadError& error, const std::string& path, const std::string& url);
    void handleError(uint64_t generation, const platform::net::DownloadError& error);
    void checkTasksAndFinishIfNeeded();
    void endRound(uint64_t generation);
    bool downloadInProgress() const;
    std::optional<std::string> nextDownloadPart();
    void cleanupDownloadData();
    Item downloadForTask(const platform::net::DownloadTask& task) const;
    std::string destinationURLForPath(const std::string& path);
    // Whether a file is already at a destination that destinationURLForPath gave (empty: none).
    bool fileDownloadedForPathComponent(const std::string& destination);
    bool moveFileFromPath(const std::string& from, const std::string& to);
    static int64_t storedSize(const std::string& path);
    void switchToForegroundSession();
    void switchToBackgroundSession();
    void moveTasks(platform::net::DownloadSession& from, platform::net::DownloadSession& to);
    void restoreDownload(const platform::net::DownloadTask& old, const std::string& resumeData,
                         platform::net::DownloadSession& session);
    void showNetworkActivityIndicator(bool visible);
    std::string downloadPath();
    void backgroundEventsDelivered();

    std::weak_ptr<TLVDownloadManagerProtocol> m_delegate;
    std::function<void(std::function<void()>)> m_mainThread;
    std::thread::id m_mainThreadId;
    // Shared with the calls queued for the main thread, which may outlive the manager.
    struct MainGate {
        std::mutex mutex;
        std::condition_variable answered;
        bool closed = false;
    };
    std::shared_ptr<MainGate> m_mainGate = std::make_shared<MainGate>();
    std::unique_ptr<platform::net::DownloadSession> m_manager;
    std::unique_ptr<platform::net::DownloadSession> m_backgroundManager;
    std::atomic<int> m_state{0};
    std::atomic<int> m_currentTileDownloaded{0};
    std::atomic<int64_t> m_actualMapSize{0};
    std::atomic<int64_t> m_receivedBytes{0};
    std::atomic<int> m_currentTileFound{0};
    std::atomic<int> m_currentTileDropped{0};
    std::atomic<bool> m_shouldCancelDownloads{false};
    std::atomic<bool> m_networkActivity{false};
    int m_maxConcurrentDownloads = kMaxConcurrentDownloads;
    // Moves on with every new region and every cancel: work of an older region is dropped.
    std::atomic<uint64_t> m_generation{0};

    mutable std::mutex m_mutex;
    // Under m_mutex.
    std::map<std::string, Item> m_downloadTasks;
    std::vector<Entry> m_retryDownloads;
    int m_retryCount = 0;
    std::optional<std::string> m_nextPart;
    std::string m_downloadPath;
    std::shared_ptr<OfflineMapVO> m_currentOfflineMap;
    std::function<void()> m_backgroundHandler;
    // A list is being issued, or its round has ended: completions do not end it (again).
    bool m_issuing = false;
    bool m_roundEnded = true;
    // Of the running round: files that arrived or were there, and files that failed.
    int m_roundArrivals = 0;
    int m_roundFailures = 0;
    // Of the running part, over its rounds; parts in a row of which nothing arrived.
    int m_partArrivals = 0;
    int m_partFailures = 0;
    int m_fruitlessParts = 0;
    int m_fruitlessPartLimit = TLVDownloadLimits().fruitlessParts;
    // The last failure of each failing path, and the failures of the files given up.
    std::map<std::string, OfflineTileFailure> m_lastFailure;
    std::map<OfflineTileFailure, int> m_failures;

    // The manager's own serial worker.
    std::mutex m_workMutex;
    std::condition_variable m_workChanged;
    std::deque<std::pair<uint64_t, std::function<void()>>> m_work;
    bool m_stopping = false;
    std::thread m_worker;
};

// The "path" of a listed file is refused when it could leave the download folder: empty,
// absolute, or with a ".." component.
bool isSafeRelativeDownloadPath(const std::string& path);

} // namespace app
