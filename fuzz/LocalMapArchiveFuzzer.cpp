// A local map archive's "configuration.json" as the local map service takes it: each input is
// the entry of an archive file (beside one tile entry), configured from as "configureUsingArchive"
// does, then, when the service takes it, the tiles of the first levels asked for (keys, corners,
// bounds, texture corners, requests) and one read back through the archive source.
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Foundation/FileSystem.h"
#include "Foundation/Vector.h"
#include "LocalMap/LocalMapServiceLayer.h"
#include "Platform/TileKey.h"
#include "Resource/Job.h"
#include "Resource/SourceArchiveFile.h"
#include "ScratchFolder.h"

#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// File names are appended to this directly, so the value has to end with its own separator.
std::string g_folder;
std::unique_ptr<Compositing::Composite> g_composite;
// Stays null when the scratch folder could not be made, and every input then returns at once.
LocalMap::LocalMapServiceLayer* g_service = nullptr;

// Builds the archive from nothing and returns true only if the table and both rows were written.
// After a failure the remaining steps are skipped, but the statement and the connection are still
// released.
bool writeArchive(const std::string& path, const uint8_t* data, size_t size)
{
    // Without this, the rows of the previous input would still be in the file, since the path is
    // the same each time.
    Foundation::FileSystem::removeFile(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must be closed
        // too.
        sqlite3_close(db);
        return false;
    }
    bool ok = Resource::SourceArchiveFile::createTable(db) == 1;
    sqlite3_stmt* insert = nullptr;
    // If the table was not created, the && skips the prepare and the statement stays null, which
    // sqlite3_finalize accepts.
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?1, ?2, 0, 0);", -1, &insert, nullptr) == SQLITE_OK;
    const std::pair<const char*, std::string> entries[] = {
        {"configuration.json", std::string(reinterpret_cast<const char*>(data), size)},
        {"ortho/0/0/256/256", "tile 0 0"}};
    for (const auto& entry : entries) {
        if (!ok)
            break;
        sqlite3_bind_text(insert, 1, entry.first, -1, SQLITE_STATIC);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, while the name above is a literal that
        // outlives the statement. An empty input is bound as a zero-length blob, not as NULL,
        // because the string's data pointer is never null.
        sqlite3_bind_blob(insert, 2, entry.second.data(), static_cast<int>(entry.second.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before the next entry can be bound to it.
        sqlite3_reset(insert);
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // An archive is written for every input.
    g_folder = scratchFolder("archive");
    if (g_folder.empty())
        return 0;
    if (!Convertion::Projection::find("EPSG:4326", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
    // Attached the way "createLayer" attaches a layer.
    g_composite.reset(new Compositing::Composite(5, 0));
    g_service = new LocalMap::LocalMapServiceLayer(12);
    g_service->setComposite(g_composite.get());
    g_service->setName("svc");
    g_composite->getAttachedLayers().push_back(g_service);
    g_composite->getLayers().push_back(g_service);
    g_service->registerCommands();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_service || size > (1u << 16))
        return 0;
    const std::string path = g_folder + "harbour.db";
    if (!writeArchive(path, data, size))
        return 0;
    Json::Value query(Json::objectValue);
    query["configureUsingArchive"]["archive"] = path;
    Json::Value results(Json::arrayValue);
    if (!g_service->execute(query, results))
        return 0;
    Resource::SourceArchiveFile source;
    // At most levels 0 to 3 are walked, however many the configuration claims. A negative maximum
    // skips the loop.
    const int32_t levels = std::min(g_service->getMaxLod(), 3);
    for (int32_t level = 0; level <= levels; ++level) {
        for (int32_t i = 0; i < 3; ++i) {
            Platform::TileKey key;
            // The three keys of a level start with (0, 0), (1, 0) and (2, 1).
            key.set(i, i / 2, level, 0);
            Foundation::Vector2d corners[4], texture[4], min, max;
            g_service->tileCorners(key, corners);
            // Takes the corners filled in by the call before, so the order of the two matters.
            g_service->textureCorners(corners, texture);
            g_service->tileBounds(key, min, max);
            Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
            g_service->getTileRequest(key, job->options);
            if (level == 0 && i == 0 && source.canLoad(job))
                source.load(job);
        }
        Platform::TileKey at;
        g_service->tileKeyForPosition(Foundation::Vector2d{g_service->placement.startX, g_service->placement.startY},
                                      level, at);
    }
    // Closed before the next input replaces the file at this path.
    source.close();
    return 0;
}
