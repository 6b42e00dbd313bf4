// Files per second of a 2,000-file offline region through the download manager (parts of 20
// files asked of its delegate, each file through a temporary file moved into place), against a
// plain curl multi loop fetching the same parts into the same folder (each path checked against
// the folder as the manager does), each part's 20 files at once and the next part once they are
// all in place; prints the ratio from interleaved rounds.
#include "Ratio.h"
#include "map/OfflineFileCheck.h"
#include "map/TLVDownloadManager.h"
#include "store/Records.h"
#include "support/LoopbackHttpServer.h"

#include <curl/curl.h>
#include <json/json.h>
#include <png.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kInFlight = 20;
// Tiles of noise, so they stay about 9 KB as PNG.
constexpr int kTileSide = 55;

// A PNG of kTileSide x kTileSide RGB noise.
std::string noiseTile()
{
    std::vector<uint8_t> pixels(static_cast<size_t>(kTileSide) * kTileSide * 3);
    uint32_t state = 12345;
    for (uint8_t& pixel : pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = static_cast<uint8_t>(state >> 24);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kTileSide;
    image.height = kTileSide;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}

std::string pathOf(int i)
{
    return "12/" + std::to_string(i / 100) + "/" + std::to_string(i % 100) + ".png";
}

struct Region : app::TLVDownloadManagerProtocol {
    testsupport::LoopbackHttpServer& server;
    std::string folder;
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;

    Region(testsupport::LoopbackHttpServer& server, std::string folder) : server(server), folder(std::move(folder)) {}

    // The engine's list of the files from `from` on, with the next part while files remain.
    std::string part(int from)
    {
        std::string text = "{\"permanent-cache-files\":[";
        const int end = std::min(kFiles, from + kInFlight);
        for (int i = from; i < end; ++i)
            text += (i > from ? "," : "") + std::string("{\"url\":\"") + server.url("/" + pathOf(i)) +
                    "\",\"path\":\"" + pathOf(i) + "\"}";
        text += "]";
        if (end < kFiles)
            text += ",\"next\":{\"from\":" + std::to_string(end) + "}";
        return text + "}";
    }

    void dowloadManagerFetchProgress(app::TLVDownloadManager*, const void*, const std::string&) override {}
    void dowloadManagerFetchError(app::TLVDownloadManager*, const platform::net::DownloadError&,
                                  const std::string&) override
    {
    }
    std::optional<std::string> downloadManagerGetMoreData(app::TLVDownloadManager*,
                                                          const std::optional<std::string>& next) override
    {
        if (!next)
            return std::nullopt;
        return part(std::stoi(next->substr(next->find(':') + 1)));
    }
    std::string downloadManagerGetDesiredDownloadPath(app::TLVDownloadManager*) override { return folder; }
    void downloadManagerFinishedDownloading(app::TLVDownloadManager*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        changed.notify_all();
    }
    void downloadManagerFailedWithError(app::TLVDownloadManager*, const platform::net::DownloadError& error) override
    {
        std::fprintf(stderr, "region failed: %s\n", error.description.c_str());
        downloadManagerFinishedDownloading(nullptr);
    }
};

struct Transfer {
    FILE* file = nullptr;
    std::string path;
    std::string temporary;
    std::string destination;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    return std::fwrite(data, 1, size * count, static_cast<Transfer*>(user)->file);
}

// The file's place in the folder, or empty when the listed path could write outside it: a
// relative path without "..", whose real place (links resolved) stays inside the real folder.
std::string checkedDestination(const std::string& folder, const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return {};
    for (const auto& component : fs::path(path))
        if (component == "..")
            return {};
    const fs::path base = fs::path(folder).lexically_normal();
    const fs::path place = (base / path).lexically_normal();
    std::error_code error;
    const std::string realBase = fs::weakly_canonical(base, error).string();
    const std::string realPlace = fs::weakly_canonical(place, error).string();
    const auto inside = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
    };
    if (error || !inside(place.string(), base.string()) || !inside(realPlace, realBase))
        return {};
    return place.string();
}

// The manager's content rule for a listed ".png": not empty, within the size limit, a PNG by its
// signature, of a size within the tile limit, and decoding whole.
bool plainPngKept(const std::string& file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0 || size > static_cast<uintmax_t>(app::kMaxOfflineFileBytes))
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    if (image.width < 1 || image.height < 1 || image.width > app::kMaxOfflineTileSide ||
        image.height > app::kMaxOfflineTileSide) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return decoded;
}

// The baseline follows the manager's hand-over rule: it reads each part's list as the manager
// does, fetches the part's files at once into files of the folder, and asks for the next part
// only when every file of this one is in place.
void plainMulti(Region& region, CURLM* multi)
{
    std::optional<std::string> text = region.part(0);
    while (text) {
        Json::Value root;
        std::istringstream stream(*text);
        Json::CharReaderBuilder reader;
        std::string errors;
        if (!Json::parseFromStream(reader, stream, &root, &errors))
            break;
        int running = 0;
        for (const Json::Value& file : root["permanent-cache-files"]) {
            // A path leaving the folder is dropped; a file already in place is not fetched again.
            const std::string destination = checkedDestination(region.folder, file["path"].asString());
            if (destination.empty() || fs::exists(destination))
                continue;
            auto* transfer = new Transfer();
            transfer->path = file["path"].asString();
            transfer->destination = destination;
            transfer->temporary = transfer->destination + ".part";
            fs::create_directories(fs::path(transfer->destination).parent_path());
            transfer->file = std::fopen(transfer->temporary.c_str(), "wb");
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, file["url"].asCString());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
            curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
            curl_multi_add_handle(multi, easy);
            ++running;
        }
        while (running > 0) {
            int active = 0;
            curl_multi_perform(multi, &active);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                std::fclose(transfer->file);
                // Kept only when it decodes as the picture its path names, and checked again
                // as the file lands: the folder may have changed meanwhile.
                if (plainPngKept(transfer->temporary) &&
                    transfer->destination == checkedDestination(region.folder, transfer->path))
                    fs::rename(transfer->temporary, transfer->destination);
                else
                    fs::remove(transfer->temporary);
                delete transfer;
                curl_multi_remove_handle(multi, message->easy_handle);
                curl_easy_cleanup(message->easy_handle);
                --running;
            }
            if (running > 0)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        const Json::Value& next = root["next"];
        text = next.isObject() ? region.part(next["from"].asInt()) : std::optional<std::string>();
    }
}

// One loopback server holding every tile. Each side has its own, so neither side's kept-alive
// connections hold serving threads, or meet the scheduler, while the other side's round runs.
std::unique_ptr<testsupport::LoopbackHttpServer> tileServer(const std::string& tile)
{
    auto server = std::make_unique<testsupport::LoopbackHttpServer>(5);
    server->setRecordLimit(0);
    // A side keeps at most kInFlight connections alive; twice that leaves room for ones the
    // client dropped while their threads still wait.
    server->setWorkers(2 * kInFlight);
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body = tile;
    for (int i = 0; i < kFiles; ++i)
        server->setReply("/" + pathOf(i), reply);
    if (!server->start())
        return nullptr;
    return server;
}

} // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string tile = noiseTile();
    if (tile.empty()) {
        std::fprintf(stderr, "cannot make the PNG tile\n");
        return 1;
    }
    const auto engineServer = tileServer(tile);
    const auto plainServer = tileServer(tile);
    if (!engineServer || !plainServer) {
        std::fprintf(stderr, "cannot start the loopback servers\n");
        return 1;
    }
    const std::string folder = (fs::temp_directory_path() / "gridal-offline-bench").string();
    auto region = std::make_shared<Region>(*engineServer, folder);
    Region plainRegion(*plainServer, folder);
    auto manager = app::TLVDownloadManager::create();
    manager->setDelegate(region);
    manager->setCurrentOfflineMap(std::make_shared<app::OfflineMapVO>());
    // Kept across rounds as the manager keeps its session, so both sides reuse their connections.
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kInFlight));

    const auto engineRound = [&] {
        fs::remove_all(folder);
        std::unique_lock<std::mutex> lock(region->mutex);
        const int before = region->finished;
        lock.unlock();
        manager->cancelDownloads();
        manager->downloadFromJSONString(region->part(0));
        lock.lock();
        region->changed.wait(lock, [&] { return region->finished > before; });
    };
    const auto plainRound = [&] {
        fs::remove_all(folder);
        plainMulti(plainRegion, multi);
    };
    // Both sides must keep every file.
    const auto keptFiles = [&] {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error))
            count += entry.is_regular_file() && entry.path().extension() == ".png";
        return count;
    };
    engineRound();
    const size_t engineKept = keptFiles();
    plainRound();
    const size_t plainKept = keptFiles();
    std::printf("files kept: manager %zu, curl multi %zu of %d\n", engineKept, plainKept, kFiles);
    if (engineKept != static_cast<size_t>(kFiles) || plainKept != static_cast<size_t>(kFiles)) {
        fs::remove_all(folder);
        curl_multi_cleanup(multi);
        return 1;
    }

    benchratio::header("offline region of 2,000 files, 20 at once");
    benchratio::compare("download manager vs curl multi", kFiles, engineRound, plainRound, benchratio::Timing::Wall, 15);
    fs::remove_all(folder);
    curl_multi_cleanup(multi);
    return 0;
}
