// The offline download manager: parts of the engine's file list read on the manager's worker,
// one transfer per missing file, retry rounds per part, and the region's finish.
#include "TLVDownloadManager.h"

#include "map/OfflineFileCheck.h"
#include "store/Records.h"

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace app {

namespace fs = std::filesystem;
using platform::net::DownloadError;
using platform::net::DownloadSession;
using platform::net::DownloadSessionConfiguration;
using platform::net::DownloadTask;

namespace {

DownloadError makeError(const std::string& domain, int code, const std::string& description)
{
    DownloadError error;
    error.domain = domain;
    error.code = code;
    error.description = description;
    return error;
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// Lexically below `folder` (both absolute and normal): no component climbs out of it.
bool isBelow(const fs::path& place, const fs::path& folder)
{
    auto inner = place.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty())
            continue;
        if (inner == place.end() || *inner != *outer)
            return false;
    }
    return inner != place.end();
}

} // namespace

bool isSafeRelativeDownloadPath(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    for (const auto& component : fs::path(path)) {
        if (component == "..")
            return false;
    }
    return true;
}

namespace {
std::mutex g_sharedMutex;
// Never destroyed with the static objects, when sessions may still report: the application
// releases it in its shutdown, before the platform it uses.
std::shared_ptr<TLVDownloadManager>* g_shared = new std::shared_ptr<TLVDownloadManager>();
} // namespace

TLVDownloadManager& TLVDownloadManager::sharedManager()
{
    const std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!*g_shared)
        *g_shared = create();
    return **g_shared;
}

void TLVDownloadManager::resetSharedManager()
{
    std::shared_ptr<TLVDownloadManager> old;
    {
        const std::lock_guard<std::mutex> lock(g_sharedMutex);
        old = std::move(*g_shared);
    }
}

std::shared_ptr<TLVDownloadManager> TLVDownloadManager::create(const std::string& temporaryFolder,
                                                               const TLVDownloadLimits& limits)
{
    auto made = std::make_shared<TLVDownloadManager>(Token(), temporaryFolder);
    made->setupURLSessionManager(temporaryFolder, limits);
    return made;
}

TLVDownloadManager::TLVDownloadManager(Token, const std::string&)
{
    m_worker = std::thread([this] { runWorker(); });
}

TLVDownloadManager::~TLVDownloadManager()
{
    {
        std::lock_guard<std::mutex> lock(m_mainGate->mutex);
        m_mainGate->closed = true;
    }
    m_mainGate->answered.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_stopping = true;
        m_work.clear();
    }
    m_workChanged.notify_all();
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
    // The sessions go with their transfers; their reports find no manager any more.
    m_backgroundManager.reset();
    m_manager.reset();
}

void TLVDownloadManager::setupURLSessionManager(const std::string& temporaryFolder, const TLVDownloadLimits& limits)
{
    m_fruitlessPartLimit = std::max(1, limits.fruitlessParts);
    DownloadSessionConfiguration foreground;
    foreground.identifier = "foreground";
    // A tile is small: one that takes minutes, or stops sending, is given up and asked again.
    foreground.resourceTimeoutSeconds = std::max(1L, limits.tileSeconds);
    foreground.requestTimeoutSeconds = std::max(1L, limits.stallSeconds);
    foreground.maxConnectionsPerHost = 20;
    // A file past the limit is cut off as it arrives, not written whole and then refused.
    foreground.maxFileBytes = kMaxOfflineFileBytes;
    if (!temporaryFolder.empty())
        foreground.temporaryFolder = temporaryFolder;
    // Resume data names files of the shared folder, so transfers move between the two sessions.
    DownloadSessionConfiguration background = foreground;
    background.identifier = kBackgroundSessionIdentifier;
    background.background = true;
    background.maxConnectionsPerHost = 0;
    m_manager = std::make_unique<DownloadSession>(foreground);
    m_backgroundManager = std::make_unique<DownloadSession>(background);

    std::weak_ptr<TLVDownloadManager> weak = weak_from_this();
    for (DownloadSession* session : {m_manager.get(), m_backgroundManager.get()}) {
        session->setFinishedDownloading([weak](DownloadSession&, DownloadTask& task, const std::string& location) {
            auto self = weak.lock();
            return self ? self->handleTaskFinished(task, location) : location;
        });
        session->setCompleted([weak](DownloadSession&, DownloadTask& task, const std::optional<DownloadError>& error) {
            if (auto self = weak.lock())
                self->handleTaskCompletion(task, error);
        });
        session->setWroteData([weak](DownloadSession&, DownloadTask&, int64_t written, int64_t, int64_t) {
            if (auto self = weak.lock())
                self->m_receivedBytes += written;
        });
    }
    m_backgroundManager->setEventsDelivered([weak](DownloadSession&) {
        if (auto self = weak.lock())
            self->backgroundEventsDelivered();
    });
}

void TLVDownloadManager::setDelegate(const std::shared_ptr<TLVDownloadManagerProtocol>& delegate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = delegate;
}

std::shared_ptr<TLVDownloadManagerProtocol> TLVDownloadManager::delegate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void TLVDownloadManager::setMainThread(std::function<void(std::function<void()>)> post)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainThread = std::move(post);
    m_mainThreadId = std::this_thread::get_id();
}

void TLVDownloadManager::onMainThread(const std::function<void()>& call)
{
    std::function<void(std::function<void()>)> post;
    std::thread::id mainThreadId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        post = m_mainThread;
        mainThreadId = m_mainThreadId;
    }
    if (!post || std::this_thread::get_id() == mainThreadId) {
        call();
        return;
    }
    // The call refers to this thread's stack: it runs only while this thread still waits.
    const std::shared_ptr<MainGate> gate = m_mainGate;
    const auto done = std::make_shared<bool>(false);
    post([gate, done, call] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->closed)
            call();
        *done = true;
        gate->answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->answered.wait(lock, [&] { return *done || gate->closed; });
}

void TLVDownloadManager::setCurrentOfflineMap(std::shared_ptr<OfflineMapVO> region)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentOfflineMap = std::move(region);
}

std::shared_ptr<OfflineMapVO> TLVDownloadManager::currentOfflineMap() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentOfflineMap;
}

int TLVDownloadManager::totalTileNumber() const
{
    std::shared_ptr<OfflineMapVO> region = currentOfflineMap();
    return region ? static_cast<int>(region->count("estimatedTileCount").value_or(0)) : 0;
}

void TLVDownloadManager::setBackgroundHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backgroundHandler = std::move(handler);
}

// ---- the worker ----

void TLVDownloadManager::post(uint64_t generation, std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        if (m_stopping)
            return;
        m_work.emplace_back(generation, std::move(job));
    }
    m_workChanged.notify_one();
}

void TLVDownloadManager::runWorker()
{
    for (;;) {
        std::pair<uint64_t, std::function<void()>> job;
        {
            std::unique_lock<std::mutex> lock(m_workMutex);
            m_workChanged.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_work.front());
            m_work.pop_front();
        }
        if (job.first == m_generation.load())
            job.second();
    }
}

// ---- regions and parts ----

void TLVDownloadManager::downloadFromJSONString(const std::optional<std::string>& text)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = ++m_generation;
        // Completions of an older region end no round of this one.
        m_roundEnded = true;
        m_partArrivals = 0;
        m_partFailures = 0;
        m_fruitlessParts = 0;
        m_lastFailure.clear();
        m_failures.clear();
    }
    m_currentTileDownloaded = 0;
    m_actualMapSize = 0;
    m_receivedBytes = 0;
    m_currentTileFound = 0;
    m_currentTileDropped = 0;
    m_shouldCancelDownloads = false;
    post(generation, [this, generation, text] { deserializeAndDownload(generation, text); });
}

void TLVDownloadManager::cancelDownloads()
{
    m_shouldCancelDownloads = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
    }
    cleanupDownloadData();
}

void TLVDownloadManager::deserializeAndDownload(uint64_t generation, const std::optional<std::string>& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retryCount = 0;
        m_retryDownloads.clear();
    }
    if (!text) {
        handleError(generation, makeError("empty json string", -1, "no file list"));
        return;
    }
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        Json::CharReaderBuilder builder;
        std::istringstream stream(*text);
        parsed = Json::parseFromStream(builder, stream, &root, &errors);
    } catch (const std::exception& error) {
        errors = error.what();
    }
    if (!parsed) {
        handleError(generation, makeError("json", 1, errors.empty() ? "unreadable file list" : errors));
        return;
    }
    if (!root.isObject())
        return;
    const Json::Value& next = root["next"];
    std::optional<std::string> part;
    if (!next.isNull()) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        part = Json::writeString(writer, next);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextPart = part;
    }
    std::vector<Entry> entries;
    const Json::Value& files = root["permanent-cache-files"];
    if (files.isArray()) {
        for (const Json::Value& file : files) {
            Entry entry;
            if (file.isObject() && file["url"].isString() && file["path"].isString())
                entry = {file["url"].asString(), file["path"].asString()};
            entries.push_back(std::move(entry));
        }
    }
    donloadFromArray(generation, entries);
}

void TLVDownloadManager::donloadFromArray(uint64_t generation, const std::vector<Entry>& entries)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation.load())
            return;
        m_issuing = true;
        m_roundEnded = false;
        m_roundArrivals = 0;
        m_roundFailures = 0;
    }
    for (const Entry& entry : entries) {
        if (m_shouldCancelDownloads.load() || generation != m_generation.load())
            break;
        // An entry that could write outside the download folder is never fetched.
        const std::string destination = entry.first.empty() || !isSafeRelativeDownloadPath(entry.second)
                                            ? std::string()
                                            : destinationURLForPath(entry.second);
        if (destination.empty()) {
            ++m_currentTileDropped;
            continue;
        }
        issueDownloadTaskFromDownloadItem(std::make_shared<TLVDownload>(entry.first, entry.second), destination);
    }
    bool empty = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation.load())
            return;
        m_issuing = false;
        empty = m_downloadTasks.empty();
    }
    if (!empty)
        showNetworkActivityIndicator(true);
    // Transfers that ended while the list was issued left the round to this call.
    checkTasksAndFinishIfNeeded();
}

void TLVDownloadManager::issueDownloadTaskFromDownloadItem(const Item& item, const std::string& destination)
{
    if (fileDownloadedForPathComponent(destination)) {
        // A file of an earlier run counts only when it is a picture; otherwise it is fetched again.
        if (offlineFileCheck(destination, item->path).failure == OfflineTileFailure::None) {
            ++m_currentTileFound;
            m_actualMapSize += storedSize(destination);
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_roundArrivals;
            return;
        }
        std::error_code ignored;
        fs::remove(destination, ignored);
    }
    const uint64_t generation = m_generation.load();
    DownloadSession& session = m_state.load() == 1 ? *m_backgroundManager : *m_manager;
    std::shared_ptr<DownloadTask> task = session.downloadTask(item->url);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shouldCancelDownloads.load() && generation == m_generation.load()) {
            item->downloadTask = task;
            item->isDownloading = true;
            m_downloadTasks[item->path] = item;
        } else {
            task.reset();
        }
    }
    if (task)
        task->resume();
}

// ---- session reports ----

TLVDownloadManager::Item TLVDownloadManager::downloadForTask(const DownloadTask& task) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_downloadTasks) {
        if (entry.second->downloadTask && entry.second->downloadTask->taskIdentifier() == task.taskIdentifier())
            return entry.second;
    }
    return nullptr;
}

std::string TLVDownloadManager::handleTaskFinished(DownloadTask& task, const std::string& location)
{
    Item item = downloadForTask(task);
    // An error page is no tile: it stays at its temporary place, which the session removes.
    if (!item || !isSuccess(task.statusCode()))
        return location;
    // Only what the engine can read back is kept; the rest fails like a missing file. The kind
    // is the one the address names: the stored path is a name without an extension.
    const OfflineFileVerdict verdict = offlineFileCheck(location, item->url);
    if (verdict.failure != OfflineTileFailure::None) {
        std::lock_guard<std::mutex> lock(m_mutex);
        item->rejected = verdict.problem;
        item->rejectedAs = verdict.failure;
        return location;
    }
    const std::string destination = destinationURLForPath(item->path);
    const int64_t size = storedSize(location);
    if (destination.empty() || !moveFileFromPath(location, destination))
        return location;
    // The size on the device is what is stored: not the bytes of answers refused or cut off.
    m_actualMapSize += size;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item->stored = true;
    }
    // Told once the tile is in place: a program that ends on the news keeps the file.
    if (auto listener = delegate())
        onMainThread([&] { listener->dowloadManagerFetchProgress(this, nullptr, item->path); });
    return destination;
}

void TLVDownloadManager::handleTaskCompletion(DownloadTask& task, const std::optional<DownloadError>& error)
{
    Item item = downloadForTask(task);
    if (error) {
        // A transfer moved to the other session, or dropped by a clean-up, is no failed file.
        if (!item && error->code == platform::net::kDownloadErrorCancelled)
            return;
        handleError(*error, item ? item->path : std::string(), item ? item->url : std::string());
        return;
    }
    if (!item)
        return;
    bool stored = false;
    std::string rejected;
    OfflineTileFailure rejectedAs = OfflineTileFailure::None;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stored = item->stored;
        rejected.swap(item->rejected);
        rejectedAs = item->rejectedAs;
    }
    if (!stored) {
        const int status = task.statusCode();
        const int code = rejectedAs == OfflineTileFailure::TooLarge   ? platform::net::kDownloadErrorDataLengthExceedsMaximum
                         : rejectedAs == OfflineTileFailure::NotStored ? platform::net::kDownloadErrorCannotWriteToFile
                                                                       : platform::net::kDownloadErrorCannotDecodeContentData;
        handleError(!isSuccess(status) ? makeError("http", status, "HTTP status " + std::to_string(status))
                    : !rejected.empty()
                        ? makeError("file", code, rejected)
                        : makeError("file", platform::net::kDownloadErrorCannotWriteToFile, "cannot move the file into place"),
                    item->path, item->url);
        return;
    }
    downloadFinished(item);
}

void TLVDownloadManager::downloadFinished(const Item& item)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_downloadTasks.find(item->path);
        if (found == m_downloadTasks.end() || found->second != item)
            return;
        m_downloadTasks.erase(found);
        ++m_roundArrivals;
        m_lastFailure.erase(item->path);
    }
    ++m_currentTileDownloaded;
    checkTasksAndFinishIfNeeded();
}

void TLVDownloadManager::handleError(const DownloadError& error, const std::string& path, const std::string& url)
{
    if (!path.empty() && !url.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_downloadTasks.find(path);
        if (found != m_downloadTasks.end()) {
            m_downloadTasks.erase(found);
            m_retryDownloads.emplace_back(url, path);
            m_lastFailure[path] = failureOf(error);
            ++m_roundFailures;
        }
    }
    if (auto listener = delegate())
        listener->dowloadManagerFetchError(this, error, path);
    checkTasksAndFinishIfNeeded();
}

void TLVDownloadManager::handleError(uint64_t generation, const DownloadError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation.load())
            return;
        m_nextPart.reset();
    }
    m_currentTileDownloaded = 0;
    if (auto listener = delegate())
        onMainThread([&] { listener->downloadManagerFailedWithError(this, error); });
}

// ---- rounds ----

bool TLVDownloadManager::downloadInProgress() const
{
    for (const auto& entry : m_downloadTasks) {
        if (entry.second->isDownloading)
            return true;
    }
    return false;
}

void TLVDownloadManager::checkTasksAndFinishIfNeeded()
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_issuing || m_roundEnded || downloadInProgress())
            return;
        // Once a round: later reports of the same round find it ended.
        m_roundEnded = true;
        generation = m_generation.load();
    }
    post(generation, [this, generation] { endRound(generation); });
}

void TLVDownloadManager::endRound(uint64_t generation)
{
    if (m_shouldCancelDownloads.load())
        return;
    std::vector<Entry> retry;
    std::optional<std::string> part;
    size_t failed = 0;
    bool hopeless = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation.load())
            return;
        m_partArrivals += m_roundArrivals;
        m_partFailures += m_roundFailures;
        if (!m_retryDownloads.empty() && m_retryCount < kMaxRetryRounds) {
            ++m_retryCount;
            retry.swap(m_retryDownloads);
        } else {
            // Parts in a row of which no file arrived in all their rounds: the server does not
            // serve this region now, and it stops rather than going on part after part.
            if (m_partFailures > 0 && m_partArrivals == 0)
                ++m_fruitlessParts;
            else if (m_partArrivals > 0)
                m_fruitlessParts = 0;
            m_partArrivals = 0;
            m_partFailures = 0;
            // The last part's failures go the usual way: the delegate is asked without a part.
            hopeless = m_fruitlessParts >= m_fruitlessPartLimit && m_nextPart.has_value();
            part = hopeless ? std::nullopt : m_nextPart;
            failed = m_retryDownloads.size();
            dropFailedLocked(m_retryDownloads);
            m_retryDownloads.clear();
        }
    }
    if (!retry.empty()) {
        donloadFromArray(generation, retry);
        return;
    }
    // Files still failing after the last round are given up.
    m_currentTileDropped += static_cast<int>(failed);
    auto listener = delegate();
    // A hopeless region ends now, with what it has: the rest of its parts is not listed.
    if (!hopeless && (part || failed > 0)) {
        // The main thread may be busy here: nothing of the manager is held while it is waited for.
        std::optional<std::string> answer;
        if (listener)
            onMainThread([&] { answer = listener->downloadManagerGetMoreData(this, part); });
        if (generation != m_generation.load() || m_shouldCancelDownloads.load())
            return;
        deserializeAndDownload(generation, answer);
        return;
    }
    if (!currentOfflineMap())
        return;
    // A region of which not one file arrived has failed, whatever the rounds said.
    if (m_currentTileDownloaded == 0 && m_currentTileFound == 0 && m_currentTileDropped > 0) {
        const DownloadError error = makeError("file", platform::net::kDownloadErrorCannotDecodeContentData,
                                              "none of the region's " + std::to_string(m_currentTileDropped.load()) +
                                                  " files arrived");
        if (listener)
            onMainThread([&] { listener->downloadManagerFailedWithError(this, error); });
        if (generation == m_generation.load())
            cleanupDownloadData();
        return;
    }
    // One unit: the delegate reads the counters, then they are reset. A region the delegate
    // starts meanwhile has its work queued behind this job, so the clean-up cannot touch it.
    if (listener)
        onMainThread([&] { listener->downloadManagerFinishedDownloading(this); });
    cleanupDownloadData();
}

void TLVDownloadManager::dropFailedLocked(const std::vector<Entry>& failed)
{
    for (const Entry& entry : failed) {
        auto found = m_lastFailure.find(entry.second);
        ++m_failures[found != m_lastFailure.end() ? found->second : OfflineTileFailure::Refused];
        if (found != m_lastFailure.end())
            m_lastFailure.erase(found);
    }
}

std::map<OfflineTileFailure, int> TLVDownloadManager::currentTileFailures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

OfflineTileFailure TLVDownloadManager::mainFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    OfflineTileFailure most = OfflineTileFailure::None;
    int count = 0;
    for (const auto& [failure, times] : m_failures) {
        if (times > count) {
            most = failure;
            count = times;
        }
    }
    return most;
}

OfflineTileFailure TLVDownloadManager::failureOf(const DownloadError& error)
{
    if (error.domain == "http")
        return OfflineTileFailure::Refused;
    switch (error.code) {
    case platform::net::kDownloadErrorTimedOut:
        return OfflineTileFailure::TooSlow;
    case platform::net::kDownloadErrorDataLengthExceedsMaximum:
        return OfflineTileFailure::TooLarge;
    case platform::net::kDownloadErrorCannotDecodeContentData:
        // The transport's: a compressed body that did not inflate; the check's: no picture.
        return error.domain == "url" ? OfflineTileFailure::Damaged : OfflineTileFailure::NotAPicture;
    case platform::net::kDownloadErrorCannotWriteToFile:
        return OfflineTileFailure::NotStored;
    default:
        return OfflineTileFailure::Refused;
    }
}

std::optional<std::string> TLVDownloadManager::nextDownloadPart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextPart;
}

void TLVDownloadManager::cleanupDownloadData()
{
    std::vector<std::shared_ptr<DownloadTask>> running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retryCount = 0;
        m_nextPart.reset();
        m_downloadPath.clear();
        for (auto& entry : m_downloadTasks) {
            entry.second->isDownloading = false;
            if (entry.second->downloadTask)
                running.push_back(entry.second->downloadTask);
        }
        m_downloadTasks.clear();
        m_retryDownloads.clear();
        m_issuing = false;
        m_roundEnded = true;
        m_roundArrivals = 0;
        m_roundFailures = 0;
        m_partArrivals = 0;
        m_partFailures = 0;
        m_fruitlessParts = 0;
        m_lastFailure.clear();
        m_failures.clear();
    }
    m_actualMapSize = 0;
    m_receivedBytes = 0;
    m_currentTileDownloaded = 0;
    m_currentTileFound = 0;
    m_currentTileDropped = 0;
    showNetworkActivityIndicator(false);
    for (const auto& task : running)
        task->cancel();
}

// ---- files ----

std::string TLVDownloadManager::downloadPath()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_downloadPath.empty())
            return m_downloadPath;
    }
    auto listener = delegate();
    const std::string asked = listener ? listener->downloadManagerGetDesiredDownloadPath(this) : std::string();
    if (asked.empty())
        return std::string();
    std::error_code ignored;
    const std::string folder = fs::absolute(asked, ignored).lexically_normal().string();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downloadPath = folder;
    return m_downloadPath;
}

std::string TLVDownloadManager::destinationURLForPath(const std::string& path)
{
    const std::string folder = downloadPath();
    if (folder.empty() || !isSafeRelativeDownloadPath(path))
        return std::string();
    const fs::path base = fs::path(folder).lexically_normal();
    const fs::path place = (base / path).lexically_normal();
    // Also through links already in the folder: the real place stays inside the real folder.
    std::error_code error;
    const fs::path realBase = fs::weakly_canonical(base, error);
    const fs::path realPlace = fs::weakly_canonical(place, error);
    if (!isBelow(place, base) || error || !isBelow(realPlace, realBase))
        return std::string();
    return place.string();
}

bool TLVDownloadManager::fileDownloadedForPathComponent(const std::string& destination)
{
    std::error_code ignored;
    return !destination.empty() && fs::exists(destination, ignored);
}

int64_t TLVDownloadManager::storedSize(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

bool TLVDownloadManager::moveFileFromPath(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::create_directories(fs::path(to).parent_path(), error);
    fs::remove(to, error);
    error.clear();
    fs::rename(from, to, error);
    if (!error)
        return true;
    // Another file system: copy, then remove the temporary file.
    error.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    fs::remove(from, error);
    return true;
}

// ---- sessions ----

void TLVDownloadManager::switchState(bool background)
{
    if (background)
        switchToBackgroundSession();
    else
        switchToForegroundSession();
}

void TLVDownloadManager::switchToBackgroundSession()
{
    m_state = 1;
    moveTasks(*m_manager, *m_backgroundManager);
}

void TLVDownloadManager::switchToForegroundSession()
{
    m_state = 0;
    moveTasks(*m_backgroundManager, *m_manager);
}

void TLVDownloadManager::moveTasks(DownloadSession& from, DownloadSession& to)
{
    std::weak_ptr<TLVDownloadManager> weak = weak_from_this();
    for (const std::shared_ptr<DownloadTask>& task : from.downloadTasks()) {
        DownloadSession* target = &to;
        task->cancelByProducingResumeData([weak, task, target](const std::string& resumeData) {
            if (auto self = weak.lock())
                self->restoreDownload(*task, resumeData, *target);
        });
    }
}

void TLVDownloadManager::restoreDownload(const DownloadTask& old, const std::string& resumeData,
                                         DownloadSession& session)
{
    Item item = downloadForTask(old);
    if (!item) {
        Entry first;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_retryDownloads.empty())
                return;
            first = m_retryDownloads.front();
            m_retryDownloads.erase(m_retryDownloads.begin());
        }
        issueDownloadTaskFromDownloadItem(std::make_shared<TLVDownload>(first.first, first.second),
                                          destinationURLForPath(first.second));
        return;
    }
    std::shared_ptr<DownloadTask> task;
    if (!resumeData.empty())
        task = session.downloadTaskWithResumeData(resumeData);
    if (!task)
        task = session.downloadTask(item->url);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_downloadTasks.find(item->path);
        if (found == m_downloadTasks.end() || found->second != item)
            return;
        item->downloadTask = task;
    }
    task->resume();
}

void TLVDownloadManager::backgroundEventsDelivered()
{
    if (m_shouldCancelDownloads.load())
        return;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Called once: the handler is taken, not copied.
        handler.swap(m_backgroundHandler);
    }
    if (!handler)
        return;
    onMainThread([&] {
        if (!m_shouldCancelDownloads.load())
            handler();
    });
}

void TLVDownloadManager::showNetworkActivityIndicator(bool visible)
{
    // The platform has no status-bar indicator; the state is kept for the screens.
    m_networkActivity = visible;
}

} // namespace app
