// Archive files: addresses, aliases, stored and compressed entries, broken files and
// names that would change a query if they were pasted into it.
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Resource/SourceArchiveFile.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

using Foundation::SharedPtr;
using Resource::Job;
using Resource::QueryOptions;
using Resource::SourceArchiveFile;

namespace {

struct Row {
    std::string name;
    std::string data;
    int compression;
    int64_t uncompressedSize;
};

std::string deflated(const std::string& text)
{
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(length);
    return out;
}

// Builds an archive the way an external packer would.
void writeArchive(const std::string& path, const std::vector<Row>& rows)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    ASSERT_EQ(1, SourceArchiveFile::createTable(db));
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?1, ?2, ?3, ?4);", -1, &insert, nullptr));
    for (const Row& row : rows) {
        sqlite3_bind_text(insert, 1, row.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, row.data.data(), static_cast<int>(row.data.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, row.compression);
        sqlite3_bind_int64(insert, 4, row.uncompressedSize);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mapsPath = dir.file("maps.sqlite");
        const std::string tile = "PNG tile 12/34/56";
        writeArchive(mapsPath, {
                                   {"12/34/56.png", deflated(tile), 1, static_cast<int64_t>(tile.size())},
                                   {"stored.bin", "as is", 1, 5},
                                   {"plain.txt", "plain", 0, 0},
                                   {"it's.png", "quoted", 0, 0},
                                   {"broken.z", "not zlib at all", 1, 100},
                                   {"huge.z", deflated("x"), 1, int64_t(1) << 40},
                                   {"short.z", deflated(tile), 1, static_cast<int64_t>(tile.size()) + 40},
                                   {"long.z", deflated(tile), 1, static_cast<int64_t>(tile.size()) - 1},
                               });
    }
    void TearDown() override { source.close(); }

    // The bytes the source loads for the URL, or "<refused>" / "<failed>".
    std::string loadUrl(const std::string& url)
    {
        SharedPtr<Job> job(new Job());
        job->options.url = url;
        if (!source.canLoad(job))
            return "<refused>";
        if (!source.load(job))
            return "<failed>";
        EXPECT_EQ(0, job->options.flags & QueryOptions::FlagStoreInCache) << url;
        EXPECT_EQ(0, job->data.tell());
        std::string out;
        job->data.copyTo(out);
        return out;
    }

    testsupport::TempDir dir;
    std::string mapsPath;
    SourceArchiveFile source;
};

} // namespace

TEST(ArchiveAtExit, ArchiveRegisteredAfterTheManagerStartedClosesCleanly)
{
    // A fresh process, so the registry is first used after the manager exists and static
    // destruction would meet it first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    const std::string path = dir.file("late.sqlite");
    writeArchive(path, {{"a.txt", "A", 0, 0}});
    EXPECT_EXIT(
        {
            // The child made a folder of its own on its way here, which exit would leave behind
            // (it skips the test's locals): removed at exit, after the archive has closed.
            static std::string childFolder;
            childFolder = dir.path();
            std::atexit([] { std::filesystem::remove_all(childFolder); });
            Resource::ResourceManager::create(1, 2);
            SharedPtr<Resource::ISource> archive(new SourceArchiveFile());
            Resource::ResourceManager::instance()->addSyncSource(archive, 1);
            Resource::ResourceManager::instance()->start();
            SourceArchiveFile::registerArchive("late", path);
            SharedPtr<Job> job(new Job());
            job->options.url = "archive://late/a.txt";
            if (!archive->canLoad(job) || !archive->load(job))
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ArchiveTest, AddressesNameAnArchiveAndAnEntry)
{
    SourceArchiveFile::registerArchive("maps", mapsPath);
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"archive://maps/12/34/56.png", "PNG tile 12/34/56"},
        {"archive://maps//12/34/56.png", "PNG tile 12/34/56"},
        {"archive://maps/12/34/56.png/", "PNG tile 12/34/56"},
        {"archive:///maps/12//34/56.png", "PNG tile 12/34/56"},
        {"archive://maps", "<refused>"},
        {"archive://maps/", "<refused>"},
        {"archive://maps/12/34/57.png", "<refused>"},
        {"http://maps/12/34/56.png", "<refused>"},
        // Stored entries: no compression, or a size equal to the stored length.
        {"archive://maps/plain.txt", "plain"},
        {"archive://maps/stored.bin", "as is"},
        // A quote is part of the name, never of the query.
        {"archive://maps/it's.png", "quoted"},
        {"archive://maps/x' OR '1'='1", "<refused>"},
        // Damaged entries fail the load: zlib cannot inflate them, they claim an absurd size,
        // or they inflate to fewer or more bytes than they claim (never padded with zeros).
        {"archive://maps/broken.z", "<failed>"},
        {"archive://maps/huge.z", "<failed>"},
        {"archive://maps/short.z", "<failed>"},
        {"archive://maps/long.z", "<failed>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, loadUrl(c.url)) << c.url;
}

TEST_F(ArchiveTest, AliasesMapUrlPrefixesAndTheFirstInTextOrderWins)
{
    const std::string otherPath = dir.file("other.sqlite");
    writeArchive(otherPath, {{"example.com/12/34/56.png", "other", 0, 0}});
    SourceArchiveFile::registerArchive("maps", mapsPath);
    SourceArchiveFile::registerArchive("other", otherPath);

    testsupport::StdoutCapture capture;
    SourceArchiveFile::registerAlias("http://tiles.example.com/", "archive://maps/");
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Registered alias 'http://tiles.example.com/' for archive "
                                "'archive://maps/'"));
    EXPECT_EQ("PNG tile 12/34/56", loadUrl("http://tiles.example.com/12/34/56.png"));
    // Tiles the archive does not hold fall through to the next source.
    EXPECT_EQ("<refused>", loadUrl("http://tiles.example.com/1/1/1.png"));

    // "http://tiles." sorts before "http://tiles.example.com/".
    SourceArchiveFile::registerAlias("http://tiles.", "archive://other/");
    EXPECT_EQ("other", loadUrl("http://tiles.example.com/12/34/56.png"));
}

TEST_F(ArchiveTest, ReregisteringAndClosingAnArchiveReopensTheFile)
{
    testsupport::StdoutCapture capture;
    SourceArchiveFile::registerArchive("maps", mapsPath);
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Registered archive file '" + mapsPath + "' with name 'maps'"));
    EXPECT_EQ("plain", loadUrl("archive://maps/plain.txt"));

    const std::string newer = dir.file("newer.sqlite");
    writeArchive(newer, {{"plain.txt", "newer", 0, 0}});
    SourceArchiveFile::registerArchive("maps", newer);
    EXPECT_EQ("newer", loadUrl("archive://maps/plain.txt"));

    // Closing keeps the registration; the next use opens the file again.
    SourceArchiveFile::closeArchive("maps");
    unlink(newer.c_str());
    writeArchive(newer, {{"plain.txt", "rewritten", 0, 0}});
    EXPECT_EQ("rewritten", loadUrl("archive://maps/plain.txt"));
    SourceArchiveFile::closeArchive("unknown");

    // The source's close forgets every registration.
    source.close();
    EXPECT_EQ("<refused>", loadUrl("archive://maps/plain.txt"));
}

TEST_F(ArchiveTest, UnregisteredReferencesOpenTheFileReadOnlyAndWarnOnce)
{
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    dir.write("garbage.db", std::string(2048, 'g'));

    testsupport::StdoutCapture capture;
    EXPECT_EQ("plain", loadUrl("archive://maps.sqlite/plain.txt"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("<refused>", loadUrl("archive://missing.db/a.png"));
        EXPECT_EQ("<refused>", loadUrl("archive://garbage.db/a.png"));
    }
    const std::vector<std::string> lines = capture.lines();
    for (const char* name : {"missing.db", "garbage.db"}) {
        const std::string warning = std::string("(GridalSDK) Warning: Warning, unable to open archive file ") + name +
                                    ", the archive source will be unavailable.";
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), warning)) << name;
    }
    // Nothing was created or changed by looking.
    EXPECT_FALSE(testsupport::TempDir::read(dir.file("missing.db")).size());
    EXPECT_EQ(-1, access(dir.file("missing.db").c_str(), F_OK));
    EXPECT_EQ(std::string(2048, 'g'), testsupport::TempDir::read(dir.file("garbage.db")));
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(ArchiveTest, DatabaseOperationsOnAConnection)
{
    sqlite3* connection = nullptr;
    const std::string path = dir.file("new.sqlite");
    // Creating is explicit; the new archive has the table and no entries.
    ASSERT_EQ(1, SourceArchiveFile::openDatabase(connection, path, true));
    EXPECT_EQ(1, SourceArchiveFile::openDatabase(connection, path, true));
    EXPECT_EQ(0, SourceArchiveFile::exists(connection, "configuration.json"));
    std::vector<uint8_t> out{1, 2};
    EXPECT_EQ(0, SourceArchiveFile::readEntry(connection, "configuration.json", out));
    sqlite3_close(connection);

    connection = nullptr;
    ASSERT_EQ(1, SourceArchiveFile::openDatabase(connection, mapsPath, false));
    EXPECT_EQ(1, SourceArchiveFile::exists(connection, "12/34/56.png"));
    ASSERT_EQ(1, SourceArchiveFile::readEntry(connection, "12/34/56.png", out));
    EXPECT_EQ("PNG tile 12/34/56", std::string(out.begin(), out.end()));
    // A read-only connection cannot change the archive.
    EXPECT_NE(SQLITE_OK, sqlite3_exec(connection, "DELETE FROM files;", nullptr, nullptr, nullptr));
    sqlite3_close(connection);

    connection = nullptr;
    EXPECT_EQ(0, SourceArchiveFile::openDatabase(connection, dir.file("absent.sqlite"), false));
    EXPECT_EQ(nullptr, connection);
}
