// The disk-cache source: which folder answers a job, where loads are stored, the
// permanent-cache operations, and the cache fed by another source through the manager.
#include "ResourceFakes.h"

#include "Foundation/FileSystem.h"
#include "Resource/DiskCache.h"
#include "Resource/SourceDiskCache.h"
#include "Threading/Clock.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

using namespace resourcetest;
using Foundation::FileSystem;
using Resource::CacheParameters;
using Resource::DiskCache;
using Resource::QueryOptions;
using Resource::SourceDiskCache;

namespace {

// Each test gets a temporary folder of its own. The source isn't opened in SetUp but by the test
// through openSource, so one test can close it and open another on the same folders, as a restart
// of the host would.
class SourceDiskCacheTest : public ::testing::Test {
protected:
    CacheParameters mainParameters() const
    {
        // The interval is one hour (3600000 ms), far longer than a test runs, so an index found on
        // disk was not written by the timer.
        CacheParameters p;
        p.folder = dir.path() + "/main/";
        p.flags = CacheParameters::FlagUsable;
        p.saveIntervalMs = 3600000;
        return p;
    }
    // Starts from the main parameters, so the two caches differ in folder and flags alone. Calling
    // it also creates the permanent folder, even for a caller that wants nothing but the salt; the
    // main folder is not created here.
    CacheParameters permanentParameters() const
    {
        CacheParameters p = mainParameters();
        p.folder = dir.path() + "/permanent/";
        p.flags = CacheParameters::FlagUsable | CacheParameters::FlagPermanent;
        FileSystem::createDirectory(p.folder);
        return p;
    }
    // reset() builds the new source before it deletes the old one. A test that reopens the folders
    // therefore closes or drops the old source first; otherwise two sources would have them open
    // at once.
    void openSource() { source.reset(new SourceDiskCache(mainParameters(), permanentParameters())); }

    // Content is only needed for a store. With empty content the job's data is left alone, which
    // is how the lookups call it.
    static SharedPtr<Job> job(const std::string& url, uint8_t flags = QueryOptions::FlagStoreInCache,
                              int32_t permanentId = 0, const std::string& content = "")
    {
        SharedPtr<Job> j(new Job());
        j->options.url = url;
        j->options.flags = flags;
        j->options.permanentCacheId = permanentId;
        if (!content.empty())
            j->data.assign(std::vector<uint8_t>(content.begin(), content.end()));
        return j;
    }
    // Loads the way a reused job would: the data already holds "old" and the read position is off
    // the start. A source that appended to the data, or forgot to rewind it, would show in the
    // text or in the position check.
    static std::string loaded(SourceDiskCache& source, const SharedPtr<Job>& j)
    {
        j->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
        j->data.seek(2, 0);
        if (!source.load(j))
            return "<miss>";
        EXPECT_EQ(0, j->data.tell());
        std::string out;
        j->data.copyTo(out);
        return out;
    }

    // Declared before the source, so it is destroyed after it: the folder still exists while the
    // source shuts down.
    testsupport::TempDir dir;
    std::unique_ptr<SourceDiskCache> source;
};

const uint8_t kPermanent = QueryOptions::FlagStoreInCache | QueryOptions::FlagPermanentCache;

} // namespace

TEST_F(SourceDiskCacheTest, StoresIntoTheMainCacheAndServesFromIt)
{
    openSource();
    EXPECT_TRUE(source->isCache());
    EXPECT_EQ("Disk cache", source->name());
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/1.png")));
    source->store(job("http://a.example.com/1.png", QueryOptions::FlagStoreInCache, 0, "tile"));
    // Stored under a.example.com and found under b.example.com: the first host label is not part
    // of the key, so mirrored tile servers share their entries.
    EXPECT_TRUE(source->canLoad(job("http://b.example.com/1.png")));
    EXPECT_EQ("tile", loaded(*source, job("http://b.example.com/1.png")));
    // Bit 2 asks for the permanent caches only.
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/1.png", QueryOptions::FlagSkipMainCache)));
    // The tile is in the main cache at this point; the flag alone turns the hit into a miss.
    EXPECT_EQ("<miss>", loaded(*source, job("http://a.example.com/1.png", QueryOptions::FlagSkipMainCache)));

    source->remove(job("http://a.example.com/1.png"));
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/1.png")));
}

TEST_F(SourceDiskCacheTest, PostsToOneAddressAreKeptApartByTheirBody)
{
    openSource();
    // All posts go to one URL, so the body is the only thing that can tell them apart.
    auto post = [](const std::string& body, const std::string& content = "") {
        SharedPtr<Job> j = job("http://wfs.example.com/wfs", QueryOptions::FlagStoreInCache, 0, content);
        j->options.body = body;
        return j;
    };
    source->store(post("<box>1</box>", "first"));
    EXPECT_EQ("first", loaded(*source, post("<box>1</box>")));
    EXPECT_FALSE(source->canLoad(post("<box>2</box>"))) << "another body is another request";
    // A request without a body is a third key, not a wildcard for the stored posts.
    EXPECT_FALSE(source->canLoad(job("http://wfs.example.com/wfs")));
    source->store(post("<box>2</box>", "second"));
    EXPECT_EQ("second", loaded(*source, post("<box>2</box>")));
    EXPECT_EQ("first", loaded(*source, post("<box>1</box>")));
    source->remove(post("<box>2</box>"));
    EXPECT_FALSE(source->canLoad(post("<box>2</box>")));
    // The removal took the second body's entry only.
    EXPECT_TRUE(source->canLoad(post("<box>1</box>")));
}

TEST_F(SourceDiskCacheTest, PermanentStoresGoToTheirNumberedFolderAndSurviveRestarts)
{
    openSource();
    source->store(job("http://a.example.com/p.png", kPermanent, 3, "offline"));
    // kPermanent holds the store flag too, yet the tile goes to folder 3 alone and the main cache
    // stays empty.
    EXPECT_EQ(0, source->mainCache()->fileCount());
    ASSERT_NE(nullptr, source->permanentCache(3));
    // The lookup names no id: its permanentCacheId is 0 and the tile lies in cache 3. The
    // permanent caches are searched whatever id the job carries.
    EXPECT_TRUE(source->canLoad(job("http://a.example.com/p.png", QueryOptions::FlagSkipMainCache)));
    source->saveIndex();
    EXPECT_TRUE(FileSystem::exists(dir.path() + "/permanent/3/.cache"));

    source->close();
    openSource();
    // No job has named id 3 to the new source, so it knows the cache from what the first one left
    // on disk.
    ASSERT_NE(nullptr, source->permanentCache(3));
    EXPECT_EQ("offline", loaded(*source, job("http://a.example.com/p.png", QueryOptions::FlagSkipMainCache)));
}

TEST_F(SourceDiskCacheTest, ATileServedFromElsewhereIsCopiedIntoTheRequestsPermanentCache)
{
    openSource();
    source->store(job("http://a.example.com/m.png", QueryOptions::FlagStoreInCache, 0, "from main"));
    // The load answers from the main cache and, because the job asks for permanent storage under
    // id 5, writes the bytes there as a side effect.
    EXPECT_EQ("from main", loaded(*source, job("http://a.example.com/m.png", kPermanent, 5)));
    ASSERT_NE(nullptr, source->permanentCache(5));
    EXPECT_EQ(1, source->permanentCache(5)->fileCount());

    // From permanent cache 5 into permanent cache 6, but not into 5 again.
    EXPECT_EQ("from main",
              loaded(*source, job("http://a.example.com/m.png", kPermanent | QueryOptions::FlagSkipMainCache, 6)));
    ASSERT_NE(nullptr, source->permanentCache(6));
    EXPECT_EQ(1, source->permanentCache(6)->fileCount());
}

TEST_F(SourceDiskCacheTest, PermanentSizesAndClearingSkipEmptySlots)
{
    openSource();
    source->store(job("http://a.example.com/1.png", kPermanent, 1, "12345"));
    source->store(job("http://a.example.com/2.png", kPermanent, 2, "123"));
    uint64_t bytes = 0, files = 0;
    EXPECT_TRUE(source->getPermanentCacheSize(1, bytes, files));
    EXPECT_EQ(5u, bytes);
    EXPECT_EQ(1u, files);

    // An unknown id has no cache; asking leaves an empty slot that every walk skips.
    bytes = files = 0;
    EXPECT_FALSE(source->getPermanentCacheSize(9, bytes, files));
    // The id -1 stands for all permanent caches together: 5 + 3 = 8 bytes in 2 files, with nothing
    // added for slot 9.
    EXPECT_TRUE(source->getPermanentCacheSize(-1, bytes, files));
    EXPECT_EQ(8u, bytes);
    EXPECT_EQ(2u, files);
    // This lookup and the save below go through the slots while number 9 is still empty.
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/x.png")));
    source->saveIndex();
    // Clearing the empty slot removes it; a second clear finds nothing.
    EXPECT_TRUE(source->clearPermanentCache(9));
    EXPECT_FALSE(source->clearPermanentCache(9));

    EXPECT_TRUE(source->clearPermanentCache(1));
    EXPECT_FALSE(FileSystem::exists(dir.path() + "/permanent/1"));
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/1.png")));
    EXPECT_TRUE(source->canLoad(job("http://a.example.com/2.png")));
    // With -1 every numbered folder goes, but their parent stays in place.
    EXPECT_TRUE(source->clearPermanentCache(-1));
    EXPECT_FALSE(FileSystem::exists(dir.path() + "/permanent/2"));
    EXPECT_TRUE(FileSystem::isDirectory(dir.path() + "/permanent"));
    bytes = files = 0;
    // Asking for the total succeeds even with no cache left; only a single unknown id returns
    // false.
    EXPECT_TRUE(source->getPermanentCacheSize(-1, bytes, files));
    EXPECT_EQ(0u, files);
}

TEST_F(SourceDiskCacheTest, RegisteredEntriesAreServedFromTheHostsFiles)
{
    openSource();
    QueryOptions tile;
    tile.url = "http://a.example.com/offline/7.png";
    tile.permanentCacheId = 4;
    int32_t id = 4;
    testsupport::StdoutCapture capture;
    EXPECT_TRUE(source->registerToPermanentCache(id, {tile}));
    // Registering an entry twice is no error: the second call returns true as well and only logs a
    // warning. The key in that warning has lost the scheme and the first host label.
    EXPECT_TRUE(source->registerToPermanentCache(id, {tile}));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: trying to register permanent cache file that already exists: "
                                "example.com/offline/7.png"));

    // The host downloads into the path the engine computes.
    std::string relative;
    // The path is relative to the permanent folder and depends on the salt, so it must be computed
    // with the same parameters the source was opened with; a different salt would put the file
    // where the source doesn't look.
    DiskCache::cacheFilePath(tile, permanentParameters().salt, relative);
    const std::string path = dir.path() + "/permanent/" + relative;
    FileSystem::createDirectories(path, 0);
    dir.write("permanent/" + relative, "host bytes");
    EXPECT_EQ("host bytes", loaded(*source, job(tile.url, QueryOptions::FlagSkipMainCache)));

    // The registration survives a restart.
    source.reset();
    openSource();
    EXPECT_TRUE(source->canLoad(job(tile.url)));
}

TEST_F(SourceDiskCacheTest, WithoutUsableFoldersNothingIsStoredOrServed)
{
    CacheParameters mainOff = mainParameters();
    mainOff.flags = 0;
    CacheParameters permanentOff = permanentParameters();
    // The permanent flag without the usable flag is not enough to open the cache.
    permanentOff.flags = CacheParameters::FlagPermanent;
    SourceDiskCache off(mainOff, permanentOff);
    EXPECT_EQ(nullptr, off.mainCache());
    off.store(job("http://a.example.com/1.png", kPermanent, 1, "x"));
    EXPECT_FALSE(off.canLoad(job("http://a.example.com/1.png")));
    // Only the main folder can be checked for absence, since permanentParameters() has already
    // created the other one.
    EXPECT_FALSE(FileSystem::exists(dir.path() + "/main"));
    // A host's files could never be found again: registering them is refused.
    QueryOptions tile;
    tile.url = "http://a.example.com/offline/7.png";
    int32_t id = 4;
    EXPECT_FALSE(off.registerToPermanentCache(id, {tile}));
    EXPECT_FALSE(off.preparePermanentCache(id));
}

TEST_F(SourceDiskCacheTest, CloseSavesTheMainIndex)
{
    openSource();
    source->store(job("http://a.example.com/1.png", QueryOptions::FlagStoreInCache, 0, "one"));
    source->close();
    EXPECT_EQ(nullptr, source->mainCache());
    // A closed source answers no instead of failing, though its main cache is gone.
    EXPECT_FALSE(source->canLoad(job("http://a.example.com/1.png")));
    openSource();
    // The test never calls saveIndex, so this hit rests on the index that close() wrote.
    EXPECT_EQ("one", loaded(*source, job("http://a.example.com/1.png")));
}

// The web stand-in loads once; the manager's cache link stores the bytes, and the
// next request for the URL is served from disk.
TEST_F(SourceDiskCacheTest, TheManagerStoresWebLoadsAndServesThemFromDisk)
{
    RedrawProbe probe;
    auto manager = std::make_unique<Resource::ResourceManager>(1, 2);
    SharedPtr<SourceDiskCache> cache(new SourceDiskCache(mainParameters(), permanentParameters()));
    SharedPtr<TableSource> web(new TableSource("Web", "http"));
    web->put("http://a.example.com/t.png", "TILE");
    // The cache is added before the web source, so it is asked first; the unchanged load count at
    // the end depends on this order.
    manager->addSyncSource(cache, 1);
    manager->addSyncSource(web, 2);
    manager->start();

    // Drives the manager until no job is left or 10 s have passed. It returns true only if the
    // handler ended active, so a failed load and a timeout both stop the test.
    auto pump = [&](const SharedPtr<RecordingHandler>& handler) {
        const int64_t end = Threading::getTimeMs() + 10000;
        while (Threading::getTimeMs() < end) {
            manager->update(1, false);
            if (!manager->hasJobs(-1))
                return handler->getState() == Handler::StateActive;
            probe.wait(20);
        }
        return false;
    };
    QueryOptions options;
    options.url = "http://a.example.com/t.png";
    SharedPtr<RecordingHandler> first(new RecordingHandler());
    manager->request(first, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
    ASSERT_TRUE(pump(first));
    EXPECT_EQ("TILE", first->lastData);
    EXPECT_EQ(1, web->loads.load());
    EXPECT_EQ(1, cache->mainCache()->fileCount());

    SharedPtr<RecordingHandler> second(new RecordingHandler());
    manager->request(second, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
    ASSERT_TRUE(pump(second));
    EXPECT_EQ("TILE", second->lastData);
    // Still one web load after two requests: the second answer came from the cache.
    EXPECT_EQ(1, web->loads.load());
    // Ends the manager while the handlers, the sources and the probe still exist. Left to the end
    // of the scope, the test's own handler and source pointers would go before it.
    manager.reset();
}
