// Local maps from archive files: the configuration entry, the registered archive name and the
// tile entries the requests address, placement values of the command, and archives that are
// missing, broken or point at things they must not.
#include "LocalMap/LocalMapServiceLayer.h"
#include "Map2D/TileServiceFixture.h"
#include "Resource/Job.h"
#include "Resource/SourceArchiveFile.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <filesystem>
#include <vector>

using LocalMap::LocalMapServiceLayer;
using Resource::SourceArchiveFile;

namespace {

// Builds small SQLite archives in a temporary directory, configures a local map service from them
// and reads tiles back through the archive source. The service takes its settings from the entry
// configuration.json and registers the archive under a short name. Its tile URLs carry that name,
// and the source uses it to find the file again. Commands can override placement values, and a
// refused archive must leave the earlier configuration working. Most tests reuse this
// configuration or a damaged copy of it.
const char* const kOrtho = R"({"name": "ortho", "projection": "EPSG:32633", "start-x": 500000, "start-y": 6600000,
    "scale-x": 0.5, "scale-y": -0.5, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 1000, "bitmap-y": 600,
    "tile-x": 256, "tile-y": 256})";

// An archive as a packer writes it: named entries, stored uncompressed.
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    // The table has to exist before the insert below is prepared, since SQLite resolves table
    // names while preparing.
    ASSERT_EQ(1, SourceArchiveFile::createTable(db));
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?1, ?2, 0, 0);", -1, &insert, nullptr));
    for (const auto& entry : entries) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bindings do not depend on how long
        // the entry lives.
        sqlite3_bind_text(insert, 1, entry.first.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, entry.second.data(), static_cast<int>(entry.second.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
        // A statement that has been stepped must be reset before new values can be bound; without
        // this the second entry would fail.
        sqlite3_reset(insert);
    }
    // Finalized before closing, because sqlite3_close refuses to close a connection that still has
    // statements.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

class LocalMapArchive : public testsupport::TileServiceFixture<LocalMapServiceLayer> {
protected:
    void TearDown() override
    {
        // Closes the source's connection while the temporary directory still exists; the directory
        // goes later, with the fixture's members.
        source.close();
        testsupport::TileServiceFixture<LocalMapServiceLayer>::TearDown();
    }

    std::string archive(const std::string& folder, const std::string& configuration,
                        const std::string& tileName = "ortho/0/0/256/256", const std::string& tile = "tile 0 0")
    {
        // The file name is the same in every folder, so archives made for different folders
        // compete for one registered name.
        const std::string path = dir.path() + "/" + folder;
        std::filesystem::create_directories(path);
        writeArchive(path + "/harbour.db", {{"configuration.json", configuration}, {tileName, tile}});
        return path + "/harbour.db";
    }

    bool configureFrom(const std::string& path, Json::Value* results = nullptr, const std::string& extra = "")
    {
        Json::Value params(Json::objectValue);
        params["archive"] = path;
        const Json::Value more = extra.empty() ? Json::Value(Json::objectValue) : testsupport::parseJson(extra);
        // Extra members become siblings of "archive" in the command, which is where placement
        // overrides are read from.
        for (const std::string& name : more.getMemberNames())
            params[name] = more[name];
        Json::Value query(Json::objectValue);
        query["configureUsingArchive"] = params;
        Json::Value out(Json::arrayValue);
        const bool ok = service->execute(query, out);
        if (results)
            *results = out;
        return ok;
    }

    // What the archive source answers for the URL of a tile of the service.
    std::string loadTile(int32_t x, int32_t y, int32_t level)
    {
        Platform::TileKey key;
        key.set(x, y, level, 0);
        Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
        // The service writes the URL into the job's own options, and the source then reads the
        // job. Nothing else passes between them, so a tile that arrives proves the registered name
        // leads to the right file.
        service->getTileRequest(key, job->options);
        if (!source.canLoad(job) || !source.load(job))
            return "<none> " + job->options.url;
        // The failure text includes the URL, so a failed comparison shows which entry was asked
        // for.
        std::string out;
        job->data.copyTo(out);
        return out;
    }

    testsupport::TempDir dir;
    SourceArchiveFile source;
};

std::string firstError(const Json::Value& results)
{
    // Takes the first record with an "error" member, in the order of the results. An empty string
    // means that none was reported.
    for (const Json::Value& answer : results) {
        for (const Json::Value& record : answer) {
            if (record.isObject() && record.isMember("error"))
                return record["error"].asString();
        }
    }
    return std::string();
}

} // namespace

TEST_F(LocalMapArchive, ConfigurationComesFromTheArchiveAndTilesFromItsEntries)
{
    const std::string path = archive("data/maps", kOrtho);
    ASSERT_TRUE(configureFrom(path));
    EXPECT_EQ("harbour.db", service->archiveName);
    EXPECT_EQ("archive://harbour.db/ortho", service->getName());
    EXPECT_EQ("EPSG:32633", service->projection->name);
    EXPECT_EQ(500000.0, service->placement.startX);
    EXPECT_EQ(-0.5, service->placement.scaleY);
    // At level 2 a tile pixel is a source pixel, 0.5 units wide. Tile (0, 0) thus covers source
    // pixels 0 to 256 both ways, which are the four numbers at the end of its entry name.
    EXPECT_EQ(2, service->getMaxLod());
    EXPECT_EQ(0.5, service->getMinResolution());

    Resource::QueryOptions request;
    Platform::TileKey key;
    key.set(0, 0, 2, 0);
    service->getTileRequest(key, request);
    EXPECT_EQ("archive://harbour.db/ortho/0/0/256/256", request.url);
    EXPECT_TRUE(request.dataRequest); // the host is still asked first
    EXPECT_EQ("tile 0 0", loadTile(0, 0, 2));

    // Releasing closes the connection; the archive opens again on the next read.
    service->releaseResources();
    EXPECT_EQ("tile 0 0", loadTile(0, 0, 2));
}

TEST_F(LocalMapArchive, PlacementValuesOfTheCommandWin)
{
    // "rotate-x" is a string here: it is passed over without failing the command, and the
    // archive's 0 stays.
    ASSERT_TRUE(configureFrom(archive("a", kOrtho), nullptr, R"({"start-x": 10, "scale-y": -0.25, "rotate-x": "x"})"));
    EXPECT_EQ(10.0, service->placement.startX);
    EXPECT_EQ(6600000.0, service->placement.startY);
    EXPECT_EQ(-0.25, service->placement.scaleY);
    EXPECT_EQ(0.0, service->placement.rotateX);
    EXPECT_EQ(10.0, service->maxExtent.min[0]);
    // The extent is computed from the merged values: 600 rows * 0.25 = 150 below the archive's
    // start-y, where the archive's own scale would give 300.
    EXPECT_EQ(6600000.0 - 150.0, service->maxExtent.min[1]);
}

TEST_F(LocalMapArchive, LocationsWithoutAFileNameAreRefusedBeforeAnyFileIsRead)
{
    for (const std::string& path : {std::string(), dir.path() + "/", std::string("maps/"), std::string("C:\\maps\\")}) {
        // The refusal is printed to standard output and not added to the results, so the output is
        // captured and the error text is expected to be empty.
        testsupport::StdoutCapture capture;
        Json::Value results;
        EXPECT_FALSE(configureFrom(path, &results)) << path;
        // The line is compared whole, function signature and wording included, so the text must
        // stay exactly as the service prints it.
        EXPECT_TRUE(capture.hasLine("(GridalSDK bool LocalMap::LocalMapServiceLayer::configureUsingArchive(const "
                                    "::Json::Value &, ::Json::Value &, ::Json::Value &)) Error: configureUsingArchive "
                                    ": invalid archive location : " + path +
                                    ". The location have to contains a file name."))
            << capture.text();
        EXPECT_EQ("", firstError(results)) << path;
    }
    // Both kinds of slash separate folders, and a bare name is returned as it is.
    EXPECT_EQ("harbour.db", LocalMapServiceLayer::archiveFileName("C:\\maps\\harbour.db"));
    EXPECT_EQ("harbour.db", LocalMapServiceLayer::archiveFileName("/data/maps/harbour.db"));
    EXPECT_EQ("harbour.db", LocalMapServiceLayer::archiveFileName("harbour.db"));
}

TEST_F(LocalMapArchive, ABadArchiveLeavesTheServiceAsItWas)
{
    // A working configuration comes first; the checks in the loop compare against it after each
    // refusal.
    ASSERT_TRUE(configureFrom(archive("good", kOrtho)));
    std::string withoutTileY = kOrtho;
    // 15 is the length of the removed text with its leading comma, so what remains is valid JSON
    // that merely lacks the key.
    withoutTileY.replace(withoutTileY.find(", \"tile-y\": 256"), 15, "");
    std::string badProjection = kOrtho;
    badProjection.replace(badProjection.find("EPSG:32633"), 10, "+proj=utm +zone=33 +init=/etc/passwd");
    const std::string notAnArchive = dir.write("plain.db", "this is no database");
    // A missing file, a file that is no database and a configuration that is no object share one
    // message: in each case there is no object to read settings from.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {archive("b", withoutTileY),
         "value \"tile-y\" not defined or not of type isNumeric. This value is mandatory for this function."},
        // Projection texts from an archive reach the registry only as authority codes.
        {archive("c", badProjection),
         "readConfig : unknown projection \"+proj=utm +zone=33 +init=/etc/passwd\": an archive names its projection "
         "by an authority code such as EPSG:32633."},
        {archive("d", "{\"name\": \"ortho\", \"projection\": [1]}"),
         "value \"projection\" not defined or not of type isString. This value is mandatory for this function."},
        {archive("e", "[1, 2, 3]"), "trying to read from an array instead of an object."},
        {archive("f", std::string(5000, '[')), "trying to read from an array instead of an object."},
        {dir.file("missing.db"), "trying to read from an array instead of an object."},
        {notAnArchive, "trying to read from an array instead of an object."},
        {archive("g", std::string(kOrtho).replace(std::string(kOrtho).find("\"tile-x\": 256"), 13, "\"tile-x\": 0")),
         "configureUsingArchive : \"tile-x\" and \"tile-y\" must be at least 1 (0, 256)."},
    };
    for (const auto& c : cases) {
        Json::Value results;
        EXPECT_FALSE(configureFrom(c.path, &results)) << c.path;
        EXPECT_EQ(c.error, firstError(results)) << c.path;
        EXPECT_EQ("archive://harbour.db/ortho", service->getName());
        EXPECT_EQ("harbour.db", service->archiveName);
        EXPECT_EQ(2, service->getMaxLod());
        EXPECT_EQ(500000.0, service->placement.startX);
        // Several refused archives are also called harbour.db. Reading the first archive's tile
        // shows that none of them took over the registered name.
        EXPECT_EQ("tile 0 0", loadTile(0, 0, 2));
    }
}

TEST_F(LocalMapArchive, TwoArchivesOfOneFileNameReadTheirOwnTiles)
{
    const std::string first = archive("north", kOrtho, "ortho/0/0/256/256", "north tile");
    const std::string second = archive("south", kOrtho, "ortho/0/0/256/256", "south tile");
    ASSERT_TRUE(configureFrom(first));
    EXPECT_EQ("archive://harbour.db/ortho", service->getName());

    // A second service beside the fixture's, set up by hand: it gets its composite and registers
    // its commands before it can execute one.
    LocalMapServiceLayer other(13);
    other.setComposite(composite.get());
    other.registerCommands();
    Json::Value query = testsupport::parseJson("{\"configureUsingArchive\": {\"archive\": \"" + second + "\"}}");
    Json::Value out(Json::arrayValue);
    ASSERT_TRUE(other.execute(query, out));
    // The plain name already belongs to the first file, so the second gets a suffix. Without it
    // both services would ask for the same URL and one would show the other's tiles.
    EXPECT_EQ("harbour.db~2", other.archiveName);
    EXPECT_EQ("archive://harbour.db~2/ortho", other.getName());

    EXPECT_EQ("north tile", loadTile(0, 0, 2));
    Platform::TileKey key;
    key.set(0, 0, 2, 0);
    // loadTile asks the fixture's service, so the same steps are written out for the second one.
    // The one source serves both names.
    Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
    other.getTileRequest(key, job->options);
    ASSERT_TRUE(source.canLoad(job));
    ASSERT_TRUE(source.load(job));
    std::string bytes;
    job->data.copyTo(bytes);
    EXPECT_EQ("south tile", bytes);

    // The same file again keeps its name.
    ASSERT_TRUE(configureFrom(first));
    EXPECT_EQ("harbour.db", service->archiveName);
}
